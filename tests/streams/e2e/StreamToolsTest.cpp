// The tools over prefixes laid out by tools/kel-stream-prefix.sh:
// kel-streams-status (also from the build tree, without a runtime) and
// kel-headless streaming the composed canvas to the test runtimes.
#include "e2e/ChildProcess.h"
#include "e2e/E2EHelpers.h"
#include "support/E131PacketBuilder.h"
#include "support/FileText.h"
#include "support/TempDir.h"
#include "support/UdpSender.h"

#include <QImage>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

namespace kel::test {
namespace {

// Both paths are compile-time macros, so the tools and the prefix script are always found relative
// to the tree this test was built from.
const std::filesystem::path kBuildDir = KEL_BUILD_DIR;
const std::filesystem::path kSourceDir = KEL_SOURCE_DIR;

// Outcome of one finished child: its exit code (-1 when the wait gives no value) and whatever it
// wrote to standard output and standard error.
struct Run {
    int code = -1;
    std::string output;
    std::string errors;
};

// Runs a program to the end. It drains lines until readLine yields nothing, with each read bounded
// by kHangGuard, and only then waits for the exit code, so the text collected is all the child
// printed before it exited.
Run run(const std::string& program, const std::vector<std::string>& arguments)
{
    ChildProcess child(program, arguments);
    while (child.readLine(kHangGuard)) {
    }
    Run result;
    result.code = child.wait(kHangGuard).value_or(-1);
    result.output = child.output();
    result.errors = child.errors();
    return result;
}

// The script learns where the build tree is from KEL_BUILD_DIR in the environment, and the setenv
// also stays in this process for later children. The bundle argument is "ok", "none", or anything
// else to test refusal.
Run layOutPrefix(const std::filesystem::path& dir, const std::string& bundle)
{
    setenv("KEL_BUILD_DIR", kBuildDir.c_str(), 1);
    return run("/bin/bash", {(kSourceDir / "tools/kel-stream-prefix.sh").string(), dir.string(), bundle});
}

// Skip guard: if the dynamic loader can open any of these files, the expectations about missing
// runtimes would not hold. The handle is closed at once, because only whether dlopen succeeded
// matters.
bool realRuntimeInstalled()
{
    for (const char* candidate : {"/usr/local/lib/libndi.so", "/usr/local/lib/libndi.so.6", "libndi.so.6", "libomt.so"}) {
        if (void* handle = dlopen(candidate, RTLD_NOW | RTLD_LOCAL)) {
            dlclose(handle);
            return true;
        }
    }
    return false;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Run straight from the build tree there is no runtime beside the tool, so both loads fail and
// both source lists read unavailable; "--seconds 0" asks for no discovery wait. Each malformed
// argument set must give exit code 2 and the usage line on standard error.
TEST(StreamTools, StatusInTheBuildTreeSaysBothRuntimesAreMissing)
{
    if (realRuntimeInstalled())
        GTEST_SKIP() << "a real runtime is installed on this machine";
    const auto status = run((kBuildDir / "bin/kel-streams-status").string(), {"--seconds", "0"});
    EXPECT_EQ(status.code, 0) << status.errors;
    EXPECT_TRUE(contains(status.output, "NDI runtime: NDI runtime load failed: libndi.so.6: ")) << status.output;
    EXPECT_TRUE(contains(status.output, "OMT runtime: OMT runtime load failed: libomt.so: ")) << status.output;
    EXPECT_TRUE(contains(status.output, "\nNDI sources: unavailable\nOMT sources: unavailable\n")) << status.output;

    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--seconds"}, {"--seconds", "-1"}, {"--seconds", "3x"}, {"--verbose"}}) {
        const auto refused = run((kBuildDir / "bin/kel-streams-status").string(), bad);
        EXPECT_EQ(refused.code, 2) << bad.front();
        EXPECT_TRUE(contains(refused.errors, "usage: kel-streams-status")) << refused.errors;
    }
}

TEST(StreamTools, StatusInAPrefixListsTheSeededSourcesSorted)
{
    TempDir temp;
    const auto prefix = temp / "prefix";
    const auto laidOut = layOutPrefix(prefix, "ok");
    ASSERT_EQ(laidOut.code, 0) << laidOut.errors;
    // canonical resolves the temporary path so it matches the absolute path the tool prints after
    // "Loaded ... from".
    const auto lib = std::filesystem::canonical(prefix / "lib/kelvarin");
    // Laying out the prefix creates the recording folder, but it stays empty until a frame is
    // sent.
    EXPECT_TRUE(std::filesystem::is_directory(lib / "fake-record"));
    EXPECT_TRUE(std::filesystem::is_empty(lib / "fake-record"));

    const auto status = run((prefix / "bin/kel-streams-status").string(), {"--seconds", "1"});
    EXPECT_EQ(status.code, 0) << status.errors;
    // The expected order puts "camhost" before "STAGE-PC" and "Cam 2" before "Stage", so the
    // listing is sorted without regard to case rather than byte by byte. No loopback entries
    // appear because the status tool creates no sender.
    EXPECT_EQ(status.output, "NDI runtime: Loaded NDI runtime from " + (lib / "libndi.so").string() +
                                 "\n"
                                 "OMT runtime: Loaded OMT runtime from " +
                                 (lib / "libomt.so").string() +
                                 "\n"
                                 "NDI sources (2):\n"
                                 "  camhost (Cam 2)   10.0.0.22:5961\n"
                                 "  STAGE-PC (Main)   10.0.0.21:5961\n"
                                 "OMT sources (2):\n"
                                 "  Cam 2   10.0.0.6:6400 (Cam 2)\n"
                                 "  Stage   10.0.0.5:6400 (Stage)\n");
}

// Three cases. A non-empty target is refused with code 2 and its contents are left alone. An
// unknown bundle prints usage and creates nothing. The "none" bundle still lays out the tools and
// seed files.
TEST(StreamTools, ThePrefixScriptRefusesBadUsageAndAFolderInUse)
{
    TempDir temp;
    std::filesystem::create_directories(temp / "used");
    std::filesystem::create_directories(temp / "used/keep");
    const auto inUse = layOutPrefix(temp / "used", "ok");
    EXPECT_EQ(inUse.code, 2);
    EXPECT_TRUE(contains(inUse.errors, "is not empty")) << inUse.errors;
    EXPECT_TRUE(std::filesystem::is_empty(temp / "used/keep"));

    const auto badBundle = layOutPrefix(temp / "fresh", "bogus");
    EXPECT_EQ(badBundle.code, 2);
    EXPECT_TRUE(contains(badBundle.errors, "usage:")) << badBundle.errors;
    EXPECT_FALSE(std::filesystem::exists(temp / "fresh"));

    // The `none` layout: the folders and seeds, no runtime.
    const auto none = layOutPrefix(temp / "none", "none");
    ASSERT_EQ(none.code, 0) << none.errors;
    EXPECT_TRUE(std::filesystem::exists(temp / "none/bin/kel-headless"));
    EXPECT_TRUE(std::filesystem::exists(temp / "none/lib/kelvarin/fake-ndi-sources.txt"));
    EXPECT_FALSE(std::filesystem::exists(temp / "none/lib/kelvarin/libndi.so"));
}

// The bound port from kel-headless's first line.
std::optional<std::uint16_t> listeningPort(ChildProcess& tool)
{
    // Only the first line is read. If it is missing within kHangGuard or does not match the whole
    // pattern, the port is nullopt. With "--port 0" this is the only way to learn the port the
    // system chose.
    const auto line = tool.readLine(kHangGuard);
    std::smatch match;
    static const std::regex pattern(R"(^listening on 127\.0\.0\.1:(\d+), .*)");
    if (!line || !std::regex_match(*line, match, pattern))
        return std::nullopt;
    return static_cast<std::uint16_t>(std::stoi(match[1]));
}

// Master intensity, layer 1 intensity and layer 1 slot, by unicast to universe 1.
bool sendRedLayer(std::uint16_t port)
{
    E131PacketBuilder packet;
    // Sequence 1 is the first packet the tool sees from this sender. Channels 1 and 31 go to full
    // and channel 35 to 1.
    packet.universe(1).sequence(1).level(1, 255).level(31, 255).level(35, 1);
    UdpSender sender;
    // The result only says whether the datagram went out; whether the tool acted on it is checked
    // through its log line.
    return sender.send(packet.build(), "127.0.0.1", port);
}

std::vector<std::string> headlessArguments(const std::filesystem::path& slotFile)
{
    // Port 0 lets the system pick a free port, which is read back by listeningPort. The 64x36
    // canvas is the size the sent.log and PPM checks expect, and slot 1 maps to the red picture
    // file.
    return {"--bind", "127.0.0.1", "--port", "0", "--canvas", "64x36", "--slot", "1=" + slotFile.string(),
            "--ndi-out", "on", "--omt-out", "on"};
}

std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    // The search restarts one character after each hit, so overlapping matches count too; for
    // example "aa" in "aaa" counts 2.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(StreamTools, HeadlessSendsTheComposedCanvasToBothRuntimes)
{
    TempDir temp;
    writeSolidPng(temp / "red.png", 16, 16, 255, 0, 0);
    const auto prefix = temp / "prefix";
    ASSERT_EQ(layOutPrefix(prefix, "ok").code, 0);
    const auto record = prefix / "lib/kelvarin/fake-record";

    ChildProcess tool((prefix / "bin/kel-headless").string(), headlessArguments(temp / "red.png"));
    const auto port = listeningPort(tool);
    ASSERT_TRUE(port) << tool.output();
    ASSERT_TRUE(sendRedLayer(*port));
    // The library-select line shows the DMX packet was applied before the test starts polling the
    // record files.
    ASSERT_TRUE(tool.waitForLine("l1.librarySelect 0 -> 1", kHangGuard)) << tool.output();

    // The test runtime writes its newest frame at most once a second.
    EXPECT_TRUE(waitUntil([&] {
        // The condition holds only once sent.log has both an NDI and an OMT line at 64x36 and
        // 30/1, and the NDI picture has the canvas size with a red centre. A file that is not
        // there yet, or a failed load, just means waiting longer.
        const auto log = readFileText(record / "sent.log");
        if (!contains(log, "ndi 64x36 30/1 frames ") || !contains(log, "omt 64x36 30/1 frames "))
            return false;
        QImage picture;
        if (!picture.load(QString::fromStdString((record / "ndi-last.ppm").string()), "PPM"))
            return false;
        const QColor centre = picture.pixelColor(picture.width() / 2, picture.height() / 2);
        return picture.size() == QSize(64, 36) && near({centre.red(), centre.green(), centre.blue()}, {255, 0, 0});
    })) << readFileText(record / "sent.log");

    // SIGTERM must end the tool with exit code 0 and no "[error]" lines, and the output must
    // report both streams as on.
    tool.signal(SIGTERM);
    EXPECT_EQ(tool.wait(kHangGuard), 0);
    EXPECT_FALSE(contains(tool.errors(), "[error]")) << tool.errors();
    EXPECT_TRUE(contains(tool.output(), "NDI output: on\nOMT output: on\n")) << tool.output();
}

TEST(StreamTools, HeadlessWithoutARuntimeSwitchesTheOutputOffAndSaysWhy)
{
    if (realRuntimeInstalled())
        GTEST_SKIP() << "a real runtime is installed on this machine";
    TempDir temp;
    writeSolidPng(temp / "red.png", 16, 16, 255, 0, 0);
    const auto prefix = temp / "prefix";
    ASSERT_EQ(layOutPrefix(prefix, "none").code, 0);

    // The "none" prefix has no libndi.so, so asking for NDI output makes the load fail and the
    // tool switches the output off.
    ChildProcess tool((prefix / "bin/kel-headless").string(),
                      {"--bind", "127.0.0.1", "--port", "0", "--canvas", "64x36", "--ndi-out", "on"});
    ASSERT_TRUE(listeningPort(tool)) << tool.output();
    ASSERT_TRUE(tool.waitForLine("NDI output: off", kHangGuard)) << tool.output();
    // The pattern fixes the order: a timestamped status line carrying the load error, directly
    // followed by the timestamped "off" line. A timestamp is digits, a dot, three digits and two
    // spaces.
    const std::regex statusThenOff(R"(\d+\.\d{3}  NDI output status: NDI runtime load failed: libndi\.so\.6: [^\n]+\n)"
                                   R"(\d+\.\d{3}  NDI output: off\n)");
    EXPECT_TRUE(std::regex_search(tool.output(), statusThenOff)) << tool.output();

    tool.signal(SIGTERM);
    EXPECT_EQ(tool.wait(kHangGuard), 0);
    // Exactly one error line is allowed, and it must be the CanvasStreamTap report that NDI output
    // is unavailable.
    EXPECT_EQ(countOf(tool.errors(), "[error]"), 1u) << tool.errors();
    EXPECT_TRUE(contains(tool.errors(), "[error] [Kelvarin/CanvasStreamTap] NDI output unavailable: NDI runtime load failed: "))
        << tool.errors();
    // This untimestamped pair puts "off" before the status line, which is the reverse of the
    // timestamped lines checked above.
    EXPECT_TRUE(contains(tool.output(), "NDI output: off\nNDI output status: NDI runtime load failed: "))
        << tool.output();
}

}  // namespace
}  // namespace kel::test
