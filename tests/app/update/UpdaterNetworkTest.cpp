// The real updater and network worker against HTTPS on 127.0.0.1.
#include "app/update/UpdateNetworkWorker.h"
#include "app/update/UpdaterController.h"
#include "platform/MemoryUserDefaults.h"
#include "support/TempDir.h"
#include "support/update/Ed25519TestKey.h"
#include "support/update/LocalHttpsServer.h"
#include "support/update/RecordingUpdateDriver.h"

#include <QCoreApplication>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace kel::update {
namespace {

using namespace std::chrono_literals;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names are sorted so that comparing them with expected lists does not depend on the order the
// directory lists them in.
std::vector<std::string> folderEntries(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One self-contained environment per case: a local HTTPS server, a signing key, a temporary
// downloads folder, in-memory defaults, a recording driver, and an executor that the test drains
// by hand.
struct NetworkFixture {
    test::LocalHttpsServer server;
    test::Ed25519TestKey key;
    test::TempDir downloads;
    MemoryUserDefaults defaults;
    // Work posted to this executor runs only when waitFor drains it.
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    test::RecordingUpdateDriver driver;
    // A fixed instant that the controller's clock function always returns, so every run sees the
    // same time.
    std::chrono::system_clock::time_point now{std::chrono::seconds(1'800'000'000)};
    UpdateNetworkWorker::Options network;
    std::unique_ptr<UpdaterController> controller;
    // This is kept apart from `downloads` so that a test can point it elsewhere before make(), as
    // AnUnusableFolderIsReported does.
    std::filesystem::path downloadFolder = downloads.path();

    // Adds the local server's certificate to what the worker trusts. The stranger server in
    // AnUntrustedCertificateFailsTheCheck has no such entry, and its check fails.
    NetworkFixture() { network.extraCaCertificates = {server.certificatePem()}; }

    // Builds a new controller for installed version 1.2.0 and destroys any previous one. When no
    // location is given, the feed is this server's /feed.json under the test key. Set network
    // options and downloadFolder before calling this.
    UpdaterController& make(std::optional<UpdateFeedLocation> feed = std::nullopt)
    {
        if (!feed)
            feed = UpdateFeedLocation{server.url("/feed.json"), key.publicKey()};
        controller = std::make_unique<UpdaterController>(UpdaterController::Dependencies{
            {defaults, executor, feed, *SoftwareVersion::parse("1.2.0"), downloadFolder, nullptr, &driver,
             [this] { return now; }},
            network});
        return *controller;
    }

    // Processes events (the server and the executor) until `done`, with a
    // generous hang guard.
    bool waitFor(const std::function<bool()>& done)
    {
        // Sixty seconds of wall time; a test that reaches it fails instead of hanging.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // Both pumps are needed. The server answers through Qt events, and the controller's
            // results come back through the executor's queue.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            executor->drain();
        }
        return true;
    }

    bool checkSettles()
    {
        // Settled means the driver has received at least one call and checks are allowed again, so
        // no check or download is still running.
        return waitFor([this] { return !driver.calls.empty() && controller->updater().canCheckForUpdates().get(); });
    }

    // Serves the content at /file and returns a valid feed that points there, with a matching
    // checksum and signature. Callers may change fields before passing the feed to serveFeed.
    nlohmann::json feedFor(const std::string& version, const std::string& file, const std::string& content)
    {
        server.set("/" + file, {200, content, {}, {}});
        return {{"version", version},
                {"releaseNotes", "What is new"},
                {"downloadURL", server.url("/" + file)},
                {"sha256", test::sha256Hex(content)},
                {"signature", key.signBase64(content)}};
    }

    void serveFeed(const nlohmann::json& feed) { server.set("/feed.json", {200, feed.dump(), {}, {}}); }
};

// Every failed check starts with this text; the reason follows the bar.
const std::string kCheckFailed = "failure Kelvarin could not check for updates. | ";

TEST(UpdaterNetworkTest, ChecksReportEachOutcome)
{
    struct Case {
        const char* name;
        std::function<void(NetworkFixture&)> serve;
        std::string shown;  // a prefix of the driver's line
    };
    // Each case sets up one answer at /feed.json and expects a single driver line beginning with
    // the given text. In "newer", 1.10.0 ranks above 1.2.0 as numbers. "404" serves nothing at
    // all. The redirect points to plain http on the same port and must end as unreachable.
    const std::vector<Case> cases = {
        {"same version", [](NetworkFixture& f) { f.serveFeed(f.feedFor("1.2.0", "k.tgz", "x")); }, "upToDate 1.2.0"},
        {"newer", [](NetworkFixture& f) { f.serveFeed(f.feedFor("1.10.0", "k.tgz", "x")); },
         "available 1.10.0 over 1.2.0 notes=What is new url=https://127.0.0.1:"},
        {"not JSON", [](NetworkFixture& f) { f.server.set("/feed.json", {200, "<html>", {}, {}}); },
         kCheckFailed + "The update feed is not valid: it is not a JSON object."},
        {"no version",
         [](NetworkFixture& f) {
             auto feed = f.feedFor("1.3", "k.tgz", "x");
             feed.erase("version");
             f.serveFeed(feed);
         },
         kCheckFailed + "The update feed is not valid: \"version\" is missing or not a version number."},
        {"http download",
         [](NetworkFixture& f) {
             auto feed = f.feedFor("1.3", "k.tgz", "x");
             feed["downloadURL"] = "http://127.0.0.1/k.tgz";
             f.serveFeed(feed);
         },
         kCheckFailed + "The update feed is not valid: \"downloadURL\" must be an https URL."},
        {"2 MiB",
         [](NetworkFixture& f) {
             auto feed = f.feedFor("1.3", "k.tgz", "x");
             feed["releaseNotes"] = std::string(2 * 1024 * 1024, 'n');
             f.serveFeed(feed);
         },
         kCheckFailed + "The update feed is not valid: it is larger than 1 MiB."},
        {"404", [](NetworkFixture&) {}, kCheckFailed + "The update feed answered with HTTP status 404."},
        {"redirect to http",
         [](NetworkFixture& f) { f.server.redirect("/feed.json", "http://127.0.0.1:" + std::to_string(f.server.port()) + "/x"); },
         kCheckFailed + "The update feed could not be reached: "},
    };
    for (const Case& c : cases) {
        NetworkFixture f;
        c.serve(f);
        f.make().checkForUpdates();
        ASSERT_TRUE(f.checkSettles()) << c.name;
        ASSERT_EQ(f.driver.calls.size(), 1u) << c.name;
        // rfind with position 0 is a starts-with check; text after the expected prefix, such as
        // the server's port, may vary.
        EXPECT_EQ(f.driver.calls[0].rfind(c.shown, 0), 0u) << c.name << ": " << f.driver.calls[0];
    }
}

TEST(UpdaterNetworkTest, AClosedPortIsUnreachable)
{
    NetworkFixture f;
    // Listening on port 0 gets a free port from the system. Closing the server right away leaves
    // that port with nothing listening.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const int closedPort = probe.serverPort();
    probe.close();
    f.make(UpdateFeedLocation{"https://127.0.0.1:" + std::to_string(closedPort) + "/feed.json", f.key.publicKey()})
        .checkForUpdates();
    ASSERT_TRUE(f.checkSettles());
    EXPECT_EQ(f.driver.calls[0].rfind(kCheckFailed + "The update feed could not be reached: ", 0), 0u)
        << f.driver.calls[0];
}

TEST(UpdaterNetworkTest, AnUntrustedCertificateFailsTheCheck)
{
    NetworkFixture f;
    test::LocalHttpsServer stranger;  // a certificate the updater does not trust
    stranger.set("/feed.json", {200, f.feedFor("2.0", "k.tgz", "x").dump(), {}, {}});
    f.make(UpdateFeedLocation{stranger.url("/feed.json"), f.key.publicKey()}).checkForUpdates();
    ASSERT_TRUE(f.checkSettles());
    EXPECT_EQ(f.driver.calls[0].rfind(kCheckFailed + "The update feed could not be reached: ", 0), 0u)
        << f.driver.calls[0];
}

// Checks, then downloads what the check found; returns once it settled.
void checkAndDownload(NetworkFixture& f, bool reachesTheNetwork = true)
{
    // The check has to settle first so that the controller holds the release to download. Clearing
    // the calls then leaves only the download's outcome.
    f.controller->updater().checkForUpdates();
    ASSERT_TRUE(f.checkSettles());
    f.driver.calls.clear();
    f.controller->updater().downloadUpdate();
    // Pass false when the download fails before any request is made. In that case checks may
    // already be allowed again, so the busy state is not asserted.
    if (reachesTheNetwork) {
        EXPECT_FALSE(f.controller->updater().canCheckForUpdates().get()) << "not while a download runs";
    }
    ASSERT_TRUE(f.checkSettles());
}

TEST(UpdaterNetworkTest, AVerifiedDownloadLandsInTheFolderNeverExecutable)
{
    NetworkFixture f;
    // Large enough that the transfer reports progress at least once, which is checked below.
    const std::string content(300'000, 'k');
    f.serveFeed(f.feedFor("1.3.0", "Kelvarin-Server-1.3.0.tar.gz", content));
    f.make();
    checkAndDownload(f);
    const auto file = f.downloads / "Kelvarin-Server-1.3.0.tar.gz";
    EXPECT_EQ(f.driver.calls, std::vector<std::string>{"downloaded 1.3.0 " + file.string()});
    EXPECT_EQ(readFile(file), content);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // Not executable by owner, group or others.
    EXPECT_EQ(info.st_mode & 0111, 0u);
    // Only the final file remains: no part file and no copy.
    EXPECT_EQ(folderEntries(f.downloads.path()), std::vector<std::string>{"Kelvarin-Server-1.3.0.tar.gz"});
    EXPECT_GT(f.driver.progressReports, 0);

    // Again: the identical file is reused; a different one gets a new name.
    f.driver.calls.clear();
    checkAndDownload(f);
    EXPECT_EQ(f.driver.calls, std::vector<std::string>{"downloaded 1.3.0 " + file.string()});
    // Overwriting the placed file means the next download of the same content no longer matches
    // it, so the download must take the "(2)" name.
    std::ofstream(file) << "another file";
    f.driver.calls.clear();
    checkAndDownload(f);
    EXPECT_EQ(f.driver.calls,
              std::vector<std::string>{"downloaded 1.3.0 " + (f.downloads / "Kelvarin-Server-1.3.0.tar (2).gz").string()});
}

TEST(UpdaterNetworkTest, ABadDownloadLeavesNoFile)
{
    const std::string failed = "failure The download of Kelvarin Server 1.3.0 failed. | ";
    struct Case {
        const char* name;
        std::function<void(NetworkFixture&)> serve;
        std::string reason;
    };
    // "checksum mismatch" serves bytes other than those the feed describes. "signed by another
    // key" has a foreign key sign the right bytes. The "one byte changed" case passes the SHA-256
    // check but fails the signature, showing that both checks run. The cap case and the short
    // response fail during transfer.
    const std::vector<Case> cases = {
        {"checksum mismatch",
         [](NetworkFixture& f) {
             auto feed = f.feedFor("1.3.0", "k.tgz", "good");
             f.server.set("/k.tgz", {200, "evil", {}, {}});
             f.serveFeed(feed);
         },
         "The downloaded file did not match its published SHA-256 checksum and was deleted."},
        {"signed by another key",
         [](NetworkFixture& f) {
             test::Ed25519TestKey other;
             auto feed = f.feedFor("1.3.0", "k.tgz", "good");
             feed["signature"] = other.signBase64("good");
             f.serveFeed(feed);
         },
         "The downloaded file's signature is not valid; the file was deleted."},
        {"one byte changed, checksum recomputed",
         [](NetworkFixture& f) {
             auto feed = f.feedFor("1.3.0", "k.tgz", "good");
             f.server.set("/k.tgz", {200, "goof", {}, {}});
             feed["sha256"] = test::sha256Hex("goof");
             f.serveFeed(feed);
         },
         "The downloaded file's signature is not valid; the file was deleted."},
        {"over the cap",
         [](NetworkFixture& f) {
             // Set before make(), because the controller takes the network options when it is
             // built.
             f.network.downloadCap = 1000;
             f.serveFeed(f.feedFor("1.3.0", "k.tgz", std::string(5000, 'x')));
         },
         "The download is larger than 1000 bytes."},
        {"cut short",
         [](NetworkFixture& f) {
             auto feed = f.feedFor("1.3.0", "k.tgz", "good");
             f.server.set("/k.tgz", {200, "go", {}, 4});
             f.serveFeed(feed);
         },
         "The download could not be reached: "},
        {"404",
         [](NetworkFixture& f) {
             auto feed = f.feedFor("1.3.0", "k.tgz", "good");
             feed["downloadURL"] = f.server.url("/missing.tgz");
             f.serveFeed(feed);
         },
         "The download answered with HTTP status 404."},
    };
    for (const Case& c : cases) {
        NetworkFixture f;
        c.serve(f);
        f.make();
        checkAndDownload(f);
        ASSERT_EQ(f.driver.calls.size(), 1u) << c.name;
        EXPECT_EQ(f.driver.calls[0].rfind(failed + c.reason, 0), 0u) << c.name << ": " << f.driver.calls[0];
        // A failed download leaves nothing in the folder, not even its part file.
        EXPECT_TRUE(folderEntries(f.downloads.path()).empty()) << c.name;
    }
}

TEST(UpdaterNetworkTest, AnUnusableFolderIsReported)
{
    NetworkFixture f;
    f.serveFeed(f.feedFor("1.3.0", "k.tgz", "good"));
    // A folder inside a regular file cannot be made, not even by root.
    std::ofstream(f.downloads / "file") << "x";
    // Creating a folder under a regular file fails with ENOTDIR, which the expected message below
    // relies on.
    f.downloadFolder = f.downloads / "file" / "Downloads";
    f.make();
    checkAndDownload(f, false);
    ASSERT_EQ(f.driver.calls.size(), 1u);
    // The system's own words for the cause, in the user's language.
    EXPECT_EQ(f.driver.calls[0], std::string("failure The download of Kelvarin Server 1.3.0 failed. | The download "
                                             "could not be saved: ") +
                                     std::strerror(ENOTDIR) + ".");
}

TEST(UpdaterNetworkTest, CancelAndShutdownDeleteThePartFile)
{
    for (const bool shutdown : {false, true}) {
        NetworkFixture f;
        auto feed = f.feedFor("1.3.0", "k.tgz", "good");
        // This response never completes, so the download stays in progress until it is cancelled
        // or shut down.
        f.server.set("/k.tgz", {200, "partial", {}, std::size_t{1'000'000}, true});  // never completes
        f.serveFeed(feed);
        f.make().checkForUpdates();
        ASSERT_TRUE(f.checkSettles());
        f.controller->updater().downloadUpdate();
        // Waiting for the part file makes sure the download is already writing when it is
        // interrupted.
        ASSERT_TRUE(f.waitFor([&] { return std::filesystem::exists(f.downloads / "k.tgz.part"); }));
        if (shutdown) {
            f.controller.reset();  // joins the worker's thread
        } else {
            f.controller->updater().cancelDownload();
            // The cancel is asynchronous, so the test waits until checks are allowed again before
            // it looks at the folder.
            ASSERT_TRUE(f.waitFor([&] { return f.controller->updater().canCheckForUpdates().get(); }));
        }
        EXPECT_TRUE(folderEntries(f.downloads.path()).empty()) << (shutdown ? "shutdown" : "cancel");
    }
}

TEST(UpdaterNetworkTest, AutomaticCheckDownloadsWithoutTheUser)
{
    NetworkFixture f;
    // With both settings on, constructing the controller starts a check and downloads what it
    // finds without any user action.
    f.defaults.set("automaticallyChecksForUpdates", true);
    f.defaults.set("automaticallyDownloadsUpdates", true);
    f.serveFeed(f.feedFor("2.0", "k.tgz", "content"));
    f.make();  // the controller starts the automatic check
    ASSERT_TRUE(f.checkSettles());
    // The only driver call is the finished download: no "available" line is shown first.
    EXPECT_EQ(f.driver.calls, std::vector<std::string>{"downloaded 2.0 " + (f.downloads / "k.tgz").string()});
    // An automatic download reports no progress to the driver.
    EXPECT_EQ(f.driver.progressReports, 0);
    // Exactly one feed request was made, the one from the automatic check at construction.
    EXPECT_EQ(f.server.requestCount("/feed.json"), 1);
}

}  // namespace
}  // namespace kel::update
