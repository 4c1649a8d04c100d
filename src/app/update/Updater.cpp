/*
 * Drives update checks and downloads on the main thread. Updater is a thin shell over a shared
 * State holding the dependencies, the busy flag and the release found by the last check. onMain
 * wraps transport callbacks so they are posted to the main executor and dropped once the State is
 * gone. A check fetches and parses the feed and compares versions. A newer release is either shown
 * to the user or, for an automatic check with automatic downloads on, downloaded at once.
 */
#include "app/update/Updater.h"

#include "app/update/UpdateDownloadName.h"
#include "app/update/UpdateTransport.h"
#include "app/update/UpdateUserDriver.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <QStandardPaths>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace kel::update {

namespace {

constexpr const char* kChecksKey = "automaticallyChecksForUpdates";
constexpr const char* kDownloadsKey = "automaticallyDownloadsUpdates";
constexpr const char* kLastCheckKey = "lastUpdateCheckTime";
// Seconds in one day: 24 * 60 * 60 = 86400, the least time between automatic checks.
constexpr double kCheckInterval = 24 * 60 * 60;

const std::shared_ptr<spdlog::logger>& log()
{
    static const auto logger = kel::logger("SoftwareUpdate");
    return logger;
}

// A Boolean, or a number 0 or 1, as preferences read them; anything else false.
bool readFlag(const UserDefaults& defaults, const char* key)
{
    const auto value = defaults.object(key);
    if (!value)
        return false;
    // An integer 2 or a real 0.5 reads as false, like a missing key.
    switch (value->kind()) {
    case DefaultsValue::Kind::boolean:
        return value->as<bool>();
    case DefaultsValue::Kind::integer:
        return value->as<std::int64_t>() == 1;
    case DefaultsValue::Kind::real:
        return value->as<double>() == 1.0;
    default:
        return false;
    }
}

double secondsSinceEpoch(std::chrono::system_clock::time_point time)
{
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

}  // namespace

struct Updater::State : std::enable_shared_from_this<Updater::State> {
    // canCheck starts true only when a feed location exists; setBusy keeps it false without one.
    State(Dependencies& d)
        : defaults(d.defaults)
        , mainExecutor(std::move(d.mainExecutor))
        , feed(std::move(d.feed))
        , currentVersion(std::move(d.currentVersion))
        , downloadFolder(std::move(d.downloadFolder))
        , transport(std::move(d.transport))
        , userDriver(d.userDriver)
        , clock(std::move(d.clock))
        , canCheck(feed.has_value())
    {
        // Tests may pass a clock; without one the system clock is used.
        if (!clock)
            clock = [] { return std::chrono::system_clock::now(); };
    }

    UserDefaults& defaults;
    std::shared_ptr<MainExecutor> mainExecutor;
    std::optional<UpdateFeedLocation> feed;
    SoftwareVersion currentVersion;
    std::filesystem::path downloadFolder;
    std::shared_ptr<UpdateTransport> transport;
    UpdateUserDriver* userDriver;
    std::function<std::chrono::system_clock::time_point()> clock;

    Observable<bool> canCheck;
    bool busy = false;
    // The running download was cancelled: its late progress reports would
    // bring back the dialog the user closed.
    bool cancelling = false;
    std::optional<UpdateInfo> available;  // the newer release of the last check

    void setBusy(bool value)
    {
        busy = value;
        // canCheck is set only on change, so its observers hear each real transition once.
        const bool can = feed.has_value() && !busy;
        if (can != canCheck.get())
            canCheck.set(can);
    }

    // Wraps a transport callback: delivered on the main thread while the
    // updater lives.
    template <typename Arg>
    std::function<void(Arg)> onMain(std::function<void(State&, Arg)> handler)
    {
        // The weak pointer makes a late callback find the State gone and do nothing. The handler
        // runs only through the main executor.
        std::weak_ptr<State> weak = weak_from_this();
        auto executor = mainExecutor;
        return [weak, executor, handler = std::move(handler)](Arg value) {
            executor->post([weak, handler, value = std::move(value)]() mutable {
                if (auto state = weak.lock())
                    handler(*state, std::move(value));
            });
        };
    }

    void check(bool userInitiated)
    {
        // A check requested while busy is dropped, not queued.
        if (!feed || busy || !transport)
            return;
        setBusy(true);
        transport->fetchFeed(feed->feedURL, onMain<Result<std::string>>([userInitiated](State& s, Result<std::string> r) {
                                 s.feedArrived(userInitiated, std::move(r));
                             }));
    }

    void feedArrived(bool userInitiated, Result<std::string> bytes)
    {
        std::optional<std::string> reason;
        std::optional<UpdateInfo> info;
        if (!bytes) {
            reason = bytes.error().message;
        } else {
            auto parsed = UpdateFeed::parse(*bytes);
            if (parsed)
                info = std::move(parsed.value());
            else
                reason = "The update feed is not valid: " + parsed.error().message + ".";
        }
        if (reason) {
            setBusy(false);
            if (userInitiated && userDriver)
                userDriver->showFailure("Kelvarin could not check for updates.", *reason);
            else
                log()->warn("The automatic update check failed: {}", *reason);
            return;
        }
        // Only a strictly newer version counts; an equal or older one clears the remembered
        // release.
        if (!(info->version > currentVersion)) {
            available.reset();
            setBusy(false);
            if (userInitiated && userDriver)
                userDriver->showUpToDate(currentVersion);
            else
                log()->info("Kelvarin Server {} is up to date", currentVersion.text());
            return;
        }
        available = *info;
        // Here busy stays set and the download starts directly. A user's own check always ends in
        // the dialog.
        if (!userInitiated && readFlag(defaults, kDownloadsKey)) {
            startDownload(false);
            return;
        }
        setBusy(false);
        if (userDriver)
            userDriver->showUpdateAvailable(*info, currentVersion, std::nullopt);
    }

    std::filesystem::path folder() const
    {
        if (!downloadFolder.empty())
            return downloadFolder;
        // With no configured folder, the platform's Downloads location is used. If that is empty
        // too, startDownload reports a failure.
        return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString();
    }

    void startDownload(bool userInitiated)
    {
        if (!available || !transport || !feed)
            return;
        setBusy(true);
        cancelling = false;
        const UpdateInfo info = *available;
        const std::filesystem::path target = folder();
        std::string failure;
        if (target.empty()) {
            failure = "no download folder";
        } else if (::mkdir(target.c_str(), 0700) != 0 && errno != EEXIST) {
            failure = std::strerror(errno);
        }
        if (!failure.empty()) {
            // Folder errors go through downloadFinished like transport failures, so busy is
            // cleared and the user told in the same way.
            downloadFinished(userInitiated, info, {false, {}, "The download could not be saved: " + failure + "."});
            return;
        }
        UpdateTransport::DownloadRequest request;
        request.url = info.downloadURL;
        request.partFile = target / (updateDownloadName(info.downloadURL, info.version.text()) + ".part");
        request.expectedSha256 = info.sha256;
        request.signature = info.signature;
        request.publicKey = feed->publicKey;
        // A user download opens the progress dialog at once with an unknown total.
        if (userInitiated && userDriver)
            userDriver->showDownloadProgress(0, -1);
        UpdateTransport::ProgressCallback progress = [](std::int64_t, std::int64_t) {};
        // Progress is forwarded only for user downloads; automatic ones pass a callback that does
        // nothing.
        if (userInitiated) {
            auto onMainProgress = onMain<std::pair<std::int64_t, std::int64_t>>(
                [](State& s, std::pair<std::int64_t, std::int64_t> p) {
                    // Reports arriving after the finish or a cancel are dropped, so a closed
                    // dialog stays closed.
                    if (s.busy && !s.cancelling && s.userDriver)
                        s.userDriver->showDownloadProgress(p.first, p.second);
                });
            progress = [onMainProgress](std::int64_t received, std::int64_t total) {
                onMainProgress({received, total});
            };
        }
        transport->download(std::move(request), std::move(progress),
                            onMain<UpdateTransport::DownloadOutcome>(
                                [userInitiated, info](State& s, UpdateTransport::DownloadOutcome outcome) {
                                    s.downloadFinished(userInitiated, info, std::move(outcome));
                                }));
    }

    void downloadFinished(bool userInitiated, const UpdateInfo& info, UpdateTransport::DownloadOutcome outcome)
    {
        setBusy(false);
        // A cancel only logs, since the user closed the dialog themselves.
        if (outcome.cancelled) {
            log()->info("The download of Kelvarin Server {} was cancelled", info.version.text());
            return;
        }
        if (outcome.failure.empty()) {
            log()->info("Kelvarin Server {} was downloaded and verified: {}", info.version.text(),
                        outcome.file.string());
            if (userDriver) {
                userDriver->dismissDownloadProgress();
                userDriver->showDownloaded(info, outcome.file);
            }
            return;
        }
        log()->warn("The download of Kelvarin Server {} failed: {}", info.version.text(), outcome.failure);
        if (!userDriver)
            return;
        userDriver->dismissDownloadProgress();
        // A user download's failure shows an error. An automatic one offers the release again,
        // together with the reason.
        if (userInitiated)
            userDriver->showFailure("The download of Kelvarin Server " + info.version.text() + " failed.",
                                    outcome.failure);
        else
            userDriver->showUpdateAvailable(info, currentVersion, outcome.failure);
    }
};

Updater::Updater(Dependencies dependencies)
    : m_state(std::make_shared<State>(dependencies))
{
}

Updater::~Updater()
{
    // Pending callbacks need no cancel: after destruction their weak pointer no longer locks.
    if (m_state->busy && m_state->transport)
        m_state->transport->cancel();
}

Observable<bool>& Updater::canCheckForUpdates()
{
    return m_state->canCheck;
}

void Updater::checkForUpdates()
{
    m_state->check(true);
}

void Updater::startAutomaticCheckIfDue()
{
    State& s = *m_state;
    // While a check or a download runs, the next call tries again.
    if (!s.feed || s.busy || !readFlag(s.defaults, kChecksKey))
        return;
    const double now = secondsSinceEpoch(s.clock());
    const auto last = s.defaults.object(kLastCheckKey);
    std::optional<double> lastTime;
    // The stored time may be a real or an integer number of seconds; any other kind counts as no
    // previous check.
    if (last && last->is<double>())
        lastTime = last->as<double>();
    else if (last && last->is<std::int64_t>())
        lastTime = static_cast<double>(last->as<std::int64_t>());
    // A time in the future means the clock was moved back: check anyway.
    if (lastTime && std::isfinite(*lastTime) && *lastTime <= now && now - *lastTime < kCheckInterval)
        return;
    // Stored before the check starts, so a failed check also waits a full day.
    s.defaults.set(kLastCheckKey, now);
    s.check(false);
}

void Updater::downloadUpdate()
{
    if (m_state->busy)
        return;
    m_state->startDownload(true);
}

void Updater::cancelDownload()
{
    if (m_state->busy && m_state->transport) {
        // Set before the cancel so that progress reports already queued are dropped.
        m_state->cancelling = true;
        m_state->transport->cancel();
    }
}

bool Updater::automaticallyChecksForUpdates() const
{
    return readFlag(m_state->defaults, kChecksKey);
}

void Updater::setAutomaticallyChecksForUpdates(bool on)
{
    const auto stored = m_state->defaults.object(kChecksKey);
    // Writes only when the key is missing or its value differs, sparing a needless store.
    if (!stored || !(*stored == DefaultsValue(on)))
        m_state->defaults.set(kChecksKey, on);
}

bool Updater::automaticallyDownloadsUpdates() const
{
    return readFlag(m_state->defaults, kDownloadsKey);
}

void Updater::setAutomaticallyDownloadsUpdates(bool on)
{
    const auto stored = m_state->defaults.object(kDownloadsKey);
    if (!stored || !(*stored == DefaultsValue(on)))
        m_state->defaults.set(kDownloadsKey, on);
}

const SoftwareVersion& Updater::currentVersion() const
{
    return m_state->currentVersion;
}

std::filesystem::path Updater::downloadFolder() const
{
    return m_state->folder();
}

}  // namespace kel::update
