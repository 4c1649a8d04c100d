// The updater's decisions and the controller's can-check mirror, over a fake
// transport whose answers the test releases.
#include "app/update/SoftwareUpdateController.h"
#include "app/update/UpdateTransport.h"
#include "app/update/Updater.h"
#include "platform/MainTimer.h"
#include "platform/MemoryUserDefaults.h"
#include "support/TempDir.h"
#include "support/update/Ed25519TestKey.h"
#include "support/update/RecordingUpdateDriver.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kel::update {
namespace {

using namespace std::chrono_literals;

// Holds each request until the test answers it.
class FakeTransport final : public UpdateTransport {
public:
    // Records the URL and keeps only the latest callback, to be called later by answerFeed.
    void fetchFeed(const std::string& url, FeedCallback done) override
    {
        feedRequests.push_back(url);
        pendingFeed = std::move(done);
    }
    // Keeps the request for inspection and holds both callbacks. The test calls pendingProgress
    // directly to simulate progress reports.
    void download(DownloadRequest request, ProgressCallback progress, DownloadCallback done) override
    {
        downloads.push_back(request);
        pendingProgress = std::move(progress);
        pendingDownload = std::move(done);
    }
    void cancel() override { ++cancels; }

    // std::exchange empties the pending callback before calling it, so each answer consumes
    // exactly one request.
    void answerFeed(Result<std::string> bytes) { std::exchange(pendingFeed, nullptr)(std::move(bytes)); }
    void answerDownload(DownloadOutcome outcome) { std::exchange(pendingDownload, nullptr)(std::move(outcome)); }

    std::vector<std::string> feedRequests;
    std::vector<DownloadRequest> downloads;
    FeedCallback pendingFeed;
    ProgressCallback pendingProgress;
    DownloadCallback pendingDownload;
    int cancels = 0;
};

struct UpdaterFixture {
    test::Ed25519TestKey key;
    test::TempDir downloads;
    MemoryUserDefaults defaults;
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    test::RecordingUpdateDriver driver;
    // A fixed instant that the updater reads through the clock function in dependencies; tests
    // move time by changing it.
    std::chrono::system_clock::time_point now{std::chrono::seconds(1'800'000'000)};

    // The running version is 1.2.0. With withFeed false the feed location stays empty, which turns
    // checking off.
    Updater::Dependencies dependencies(bool withFeed = true)
    {
        std::optional<UpdateFeedLocation> feed;
        if (withFeed)
            feed = UpdateFeedLocation{"https://127.0.0.1:1/feed.json", key.publicKey()};
        return {defaults, executor, feed, *SoftwareVersion::parse("1.2.0"), downloads.path(), transport, &driver,
                [this] { return now; }};
    }

    // Builds a feed for version whose hash and signature cover the bytes "x" under the fixture's
    // key. The download URL ends in a file name that carries the version.
    std::string feed(const std::string& version)
    {
        return nlohmann::json{{"version", version},
                              {"releaseNotes", "notes"},
                              {"downloadURL", "https://127.0.0.1:1/Kelvarin-Server-" + version + ".tar.gz"},
                              {"sha256", test::sha256Hex("x")},
                              {"signature", key.signBase64("x")}}
            .dump();
    }
};

TEST(UpdaterTest, UserCheckReportsEachOutcomeThroughTheExecutor)
{
    struct Case {
        const char* name;
        std::function<Result<std::string>(UpdaterFixture&)> answer;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"up to date", [](UpdaterFixture& f) { return f.feed("1.2.0.0"); }, "upToDate 1.2.0"},
        {"newer", [](UpdaterFixture& f) { return f.feed("1.10.0"); },
         "available 1.10.0 over 1.2.0 notes=notes url=https://127.0.0.1:1/Kelvarin-Server-1.10.0.tar.gz"},
        {"older", [](UpdaterFixture& f) { return f.feed("1.1.9"); }, "upToDate 1.2.0"},
        {"invalid", [](UpdaterFixture&) { return std::string("[]"); },
         "failure Kelvarin could not check for updates. | The update feed is not valid: it is not a JSON object."},
        {"unreachable", [](UpdaterFixture&) { return Result<std::string>(Error{"The update feed could not be reached: x."}); },
         "failure Kelvarin could not check for updates. | The update feed could not be reached: x."},
    };
    for (const Case& c : cases) {
        UpdaterFixture f;
        Updater updater(f.dependencies());
        EXPECT_TRUE(updater.canCheckForUpdates().get());
        updater.checkForUpdates();
        // The second call sends no request while the first is pending, and can-check stays false
        // until the outcome is delivered.
        updater.checkForUpdates();  // refused while the first runs
        EXPECT_EQ(f.transport->feedRequests.size(), 1u) << c.name;
        EXPECT_FALSE(updater.canCheckForUpdates().get()) << c.name;
        f.transport->answerFeed(c.answer(f));
        // The answer has arrived, but the driver hears nothing until the executor runs its queued
        // work.
        EXPECT_TRUE(f.driver.calls.empty()) << c.name << ": only through the executor";
        f.executor->drain();
        EXPECT_EQ(f.driver.calls, std::vector<std::string>{c.shown}) << c.name;
        EXPECT_TRUE(updater.canCheckForUpdates().get()) << c.name;
    }
}

TEST(UpdaterTest, DownloadGoesToThePartFileAndReportsTheOutcome)
{
    UpdaterFixture f;
    Updater updater(f.dependencies());
    updater.checkForUpdates();
    f.transport->answerFeed(f.feed("1.3.0"));
    f.executor->drain();
    updater.downloadUpdate();
    ASSERT_EQ(f.transport->downloads.size(), 1u);
    const auto& request = f.transport->downloads[0];
    // The part file is named from the file name in the download URL plus ".part", inside the
    // downloads folder.
    EXPECT_EQ(request.partFile, f.downloads / "Kelvarin-Server-1.3.0.tar.gz.part");
    EXPECT_EQ(request.publicKey, f.key.publicKey());
    EXPECT_FALSE(updater.canCheckForUpdates().get());
    // A user download reports progress once before any byte arrives, which opens the progress
    // display.
    EXPECT_EQ(f.driver.progressReports, 1);
    f.transport->pendingProgress(5, 10);
    f.executor->drain();
    EXPECT_EQ(f.driver.lastProgress, std::make_pair(std::int64_t{5}, std::int64_t{10}));

    // A failed outcome with a message is shown as a failure naming the version, and checking
    // becomes possible again.
    f.transport->answerDownload({false, {}, "The downloaded file's signature is not valid; the file was deleted."});
    f.executor->drain();
    EXPECT_EQ(f.driver.calls.back(), "failure The download of Kelvarin Server 1.3.0 failed. | The downloaded file's "
                                     "signature is not valid; the file was deleted.");
    EXPECT_TRUE(updater.canCheckForUpdates().get());

    updater.downloadUpdate();
    // Progress sent before the cancel but drained after it is dropped, and so is later progress
    // and the outcome. The cancel itself reaches the transport once.
    f.transport->pendingProgress(1, 10);  // sent before the cancel, delivered after it
    updater.cancelDownload();
    EXPECT_EQ(f.transport->cancels, 1);
    const int reports = f.driver.progressReports;
    f.transport->pendingProgress(2, 10);
    f.executor->drain();
    EXPECT_EQ(f.driver.progressReports, reports) << "progress after a cancel would open the closed dialog again";
    const auto shown = f.driver.calls.size();
    f.transport->answerDownload({true, {}, {}});
    f.executor->drain();
    EXPECT_EQ(f.driver.calls.size(), shown) << "a cancelled download shows nothing";
    EXPECT_TRUE(updater.canCheckForUpdates().get());
}

TEST(UpdaterTest, AutomaticCheckFollowsTheFlagAndTheLastCheckTime)
{
    // Matches the fixture's clock. Last-check times are stored as seconds in a double.
    const double now = 1'800'000'000;
    struct Case {
        const char* name;
        bool flag;
        std::optional<double> lastCheck;
        bool requests;
    };
    // A check starts only when the flag is on and the last check is missing, a day or more old (25
    // hours yes, 2 hours no), or in the future.
    const std::vector<Case> cases = {
        {"flag off", false, std::nullopt, false},       {"2 hours ago", true, now - 2 * 3600, false},
        {"25 hours ago", true, now - 25 * 3600, true},  {"in the future", true, now + 3600, true},
        {"never", true, std::nullopt, true},
    };
    for (const Case& c : cases) {
        UpdaterFixture f;
        f.defaults.set("automaticallyChecksForUpdates", c.flag);
        if (c.lastCheck)
            f.defaults.set("lastUpdateCheckTime", *c.lastCheck);
        Updater updater(f.dependencies());
        updater.startAutomaticCheckIfDue();
        EXPECT_EQ(f.transport->feedRequests.size(), c.requests ? 1u : 0u) << c.name;
        if (c.requests) {
            // Starting the check stores the current time before any answer arrives.
            EXPECT_EQ(f.defaults.object("lastUpdateCheckTime"), DefaultsValue(now)) << c.name;
            f.transport->answerFeed(f.feed("1.2.0"));
            f.executor->drain();
            EXPECT_TRUE(f.driver.calls.empty()) << c.name << ": up to date shows no dialog";
        }
    }
}

TEST(UpdaterTest, AutomaticDownloadNeedsNoUserAndAFailureOffersTheRelease)
{
    for (const bool fails : {false, true}) {
        UpdaterFixture f;
        f.defaults.set("automaticallyChecksForUpdates", true);
        // The download flag stored as the integer 1 counts as on.
        f.defaults.set("automaticallyDownloadsUpdates", 1);
        Updater updater(f.dependencies());
        updater.startAutomaticCheckIfDue();
        f.transport->answerFeed(f.feed("2.0"));
        f.executor->drain();
        ASSERT_EQ(f.transport->downloads.size(), 1u);
        // An automatic download runs without a progress display.
        EXPECT_EQ(f.driver.progressReports, 0) << "no dialog while an automatic download runs";
        if (fails)
            f.transport->answerDownload({false, {}, "The download is larger than 4 GiB."});
        else
            f.transport->answerDownload({false, f.downloads / "K.tar.gz", {}});
        f.executor->drain();
        ASSERT_EQ(f.driver.calls.size(), 1u);
        // On success the driver gets the downloaded file. On failure it offers the release with
        // the error appended.
        EXPECT_EQ(f.driver.calls[0], fails ? "available 2.0 over 1.2.0 notes=notes "
                                             "url=https://127.0.0.1:1/Kelvarin-Server-2.0.tar.gz "
                                             "failure=The download is larger than 4 GiB."
                                           : "downloaded 2.0 " + (f.downloads / "K.tar.gz").string());
    }
}

TEST(UpdaterTest, FlagsReadLikePreferencesAndStoreOnlyChanges)
{
    UpdaterFixture f;
    Updater updater(f.dependencies(false));
    EXPECT_FALSE(updater.automaticallyChecksForUpdates());
    // A string does not read as true, while the number 1.0 does.
    f.defaults.set("automaticallyChecksForUpdates", "yes");
    EXPECT_FALSE(updater.automaticallyChecksForUpdates());
    f.defaults.set("automaticallyChecksForUpdates", 1.0);
    EXPECT_TRUE(updater.automaticallyChecksForUpdates());
    f.defaults.clearRecord();
    updater.setAutomaticallyDownloadsUpdates(true);
    // Setting the same value a second time stores nothing more.
    updater.setAutomaticallyDownloadsUpdates(true);
    EXPECT_EQ(f.defaults.writes().size(), 1u);
    EXPECT_TRUE(updater.automaticallyDownloadsUpdates());
    EXPECT_FALSE(updater.canCheckForUpdates().get()) << "no feed, no checks";
    updater.checkForUpdates();
    EXPECT_TRUE(f.transport->feedRequests.empty());
}

TEST(SoftwareUpdateControllerTest, MirrorsTheUpdaterOnlyThroughTheExecutor)
{
    // The fixture lives on the heap so the controller can be destroyed first while the fixture's
    // executor keeps its queued work.
    auto f = std::make_unique<UpdaterFixture>();
    // The check itself is never answered.
    auto controller = std::make_unique<SoftwareUpdateController>(
        UpdaterController::Dependencies{f->dependencies(), {}});
    // The mirror starts from the updater's value without waiting for the executor.
    EXPECT_TRUE(controller->canCheckForUpdates().get()) << "set from the updater when made";
    f->executor->drain();
    Updater& updater = controller->updaterController().updater();
    updater.canCheckForUpdates().set(false);  // as a running check does
    // Changes in the updater reach the mirror only once the executor is drained.
    EXPECT_TRUE(controller->canCheckForUpdates().get());
    f->executor->drain();
    EXPECT_FALSE(controller->canCheckForUpdates().get());
    updater.canCheckForUpdates().set(true);
    // The controller is destroyed with a report still queued, and draining afterwards must not
    // reach it.
    controller.reset();
    EXPECT_NO_THROW(f->executor->drain()) << "a late report after destruction changes nothing";
}

TEST(SoftwareUpdateControllerTest, ChecksAgainEachDayWhileItRuns)
{
    UpdaterFixture f;
    f.defaults.set("automaticallyChecksForUpdates", true);
    ManualMainTimer timer;
    // With the flag on, making the controller starts a check at once.
    UpdaterController controller(UpdaterController::Dependencies{f.dependencies(), {}, &timer});
    ASSERT_EQ(f.transport->feedRequests.size(), 1u) << "the check at launch";
    const auto answerUpToDate = [&] {
        f.transport->answerFeed(f.feed("1.2.0"));
        f.executor->drain();
    };
    answerUpToDate();

    // pass advances both the updater's clock and the main timer, so timer ticks see the new time.
    const auto pass = [&](std::chrono::hours hours) {
        f.now += hours;
        timer.advance(hours);
    };
    // After 23 hours no check is due; at 24 hours the timer sends the second request.
    pass(23h);
    EXPECT_EQ(f.transport->feedRequests.size(), 1u);
    pass(1h);
    EXPECT_EQ(f.transport->feedRequests.size(), 2u) << "a day after the last check";
    answerUpToDate();

    // A day later a user's check is still running: the due check waits for it.
    pass(23h);
    // The user's check is request 3. At the 24-hour mark the due check is held back while it runs,
    // and it is sent on the timer tick after the answer.
    controller.checkForUpdates();
    ASSERT_EQ(f.transport->feedRequests.size(), 3u);
    pass(1h);
    EXPECT_EQ(f.transport->feedRequests.size(), 3u);
    answerUpToDate();
    pass(1h);
    EXPECT_EQ(f.transport->feedRequests.size(), 4u);
    answerUpToDate();

    // Switched off, it stays quiet.
    controller.updater().setAutomaticallyChecksForUpdates(false);
    // With the flag off, no request goes out over three days.
    pass(72h);
    EXPECT_EQ(f.transport->feedRequests.size(), 4u);
}

TEST(SoftwareUpdateControllerTest, WithoutAFeedNothingCanBeChecked)
{
    UpdaterFixture f;
    SoftwareUpdateController controller(UpdaterController::Dependencies{f.dependencies(false), {}});
    // With no feed, the mirror reads false once the executor has delivered the updater's value.
    f.executor->drain();
    EXPECT_FALSE(controller.canCheckForUpdates().get());
}

}  // namespace
}  // namespace kel::update
