// The built kel-headless tool, driven over loopback sACN by our own packets
// and by an independent sender.
#include "control/ControlStateCodec.h"
#include "e2e/ChildProcess.h"
#include "e2e/E2EHelpers.h"
#include "support/E131PacketBuilder.h"
#include "support/FileText.h"
#include "support/TempDir.h"
#include "support/UdpSender.h"
#include "support/video/VideoFixtureWriter.h"

#include <QImage>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace kel::test {
namespace {

using namespace std::chrono_literals;

const std::string kTool = KEL_HEADLESS_PATH;
const std::filesystem::path kNpmPeers = std::filesystem::path(KEL_BUILD_DIR) / "npm-peers";
const std::filesystem::path kSendLevels = std::filesystem::path(KEL_SOURCE_DIR) / "tests/e2e/sacn-sender/send-levels.js";

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// The bound port from the tool's first line.
std::optional<std::uint16_t> listeningPort(ChildProcess& tool)
{
    const auto line = tool.readLine(kHangGuard);
    if (!line)
        return std::nullopt;
    std::smatch match;
    static const std::regex pattern(R"(^listening on 127\.0\.0\.1:(\d+), universes \[1\], diagnostics \[1, 2, 3, 4, 5\], )"
                                    R"(personality 8standard, mode singleUniverse, start address 1$)");
    if (!std::regex_match(*line, match, pattern))
        return std::nullopt;
    return static_cast<std::uint16_t>(std::stoi(match[1]));
}

std::optional<std::array<int, 3>> pngCentre(const std::filesystem::path& path, QSize* size = nullptr)
{
    QImage image;
    if (!image.load(QString::fromStdString(path.string()), "PNG"))
        return std::nullopt;
    if (size)
        *size = image.size();
    const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
    return std::array<int, 3>{centre.red(), centre.green(), centre.blue()};
}

// Universe 1 by unicast, every packet with all levels so far and the next
// sequence number.
class LevelSender {
public:
    explicit LevelSender(std::uint16_t port)
        : m_port(port)
    {
    }
    bool send(const std::map<std::size_t, std::uint8_t>& slots)
    {
        for (const auto& [slot, value] : slots)
            m_levels[slot] = value;
        E131PacketBuilder packet;
        packet.universe(1).sequence(m_sequence++);
        for (const auto& [slot, value] : m_levels)
            packet.level(slot, value);
        return m_sender.send(packet.build(), "127.0.0.1", m_port);
    }

private:
    std::uint16_t m_port;
    UdpSender m_sender;
    std::map<std::size_t, std::uint8_t> m_levels;
    std::uint8_t m_sequence = 1;
};

class KelHeadlessTest : public ::testing::Test {
protected:
    void SetUp() override { writeSolidPng(m_dir / "red.png", 16, 16, 255, 0, 0); }

    std::vector<std::string> smokeArguments()
    {
        return {"--bind", "127.0.0.1", "--port", "0", "--canvas", "64x36", "--slot", "1=" + (m_dir / "red.png").string(),
                "--png", (m_dir / "out.png").string()};
    }

    // Waits until the PNG shows `colour` in its centre.
    bool pngShows(const std::array<int, 3>& colour)
    {
        return waitUntil([&] {
            const auto centre = pngCentre(m_dir / "out.png");
            return centre && near(*centre, colour);
        });
    }

    TempDir m_dir;
};

TEST_F(KelHeadlessTest, ConsoleValuesArePrintedAndTheFrameWritten)
{
    ChildProcess tool(kTool, smokeArguments());
    const auto port = listeningPort(tool);
    ASSERT_TRUE(port) << tool.output();
    LevelSender sender(*port);
    ASSERT_TRUE(sender.send({{1, 255}, {31, 255}, {35, 1}}));
    ASSERT_TRUE(tool.waitForLine("l1.intensity 0 -> 255", kHangGuard)) << tool.output();
    ASSERT_TRUE(pngShows({255, 0, 0}));

    tool.signal(SIGTERM);
    EXPECT_EQ(tool.wait(kHangGuard), 0) << tool.errors();
    EXPECT_NE(tool.output().find("--- report"), std::string::npos);
    EXPECT_NE(tool.output().find("l1: source image"), std::string::npos) << tool.output();
    // Beside the smoothed figures, the frames counted since the start.
    static const std::regex engineLine(R"(engine  fps [0-9.]+  compose [0-9.]+ ms  present [0-9.]+ ms  tier \w+  )"
                                       R"(delivered (\d+) frames? in [0-9]+\.[0-9] s, longest gap \d+ ms\n)");
    const std::string output = tool.output();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(output, match, engineLine)) << output;
    EXPECT_GT(std::stoull(match[1]), 0u);
    QSize size;
    const auto centre = pngCentre(m_dir / "out.png", &size);
    ASSERT_TRUE(centre);
    EXPECT_EQ(size, QSize(64, 36));
    EXPECT_TRUE(near(*centre, {255, 0, 0}));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "out.png.tmp"));
}

TEST_F(KelHeadlessTest, BadArgumentsExitWithTwo)
{
    writeFileText(m_dir / "notes.txt", "hello");
    const std::vector<std::vector<std::string>> cases{
        {"--bogus"},
        {"--port"},
        {"--port", "70000"},
        {"--canvas", "64by36"},
        {"--canvas", "8x8"},
        {"--personality", "9bit"},
        {"--slot", "0=" + (m_dir / "red.png").string()},
        {"--slot", "256=" + (m_dir / "red.png").string()},
        {"--slot", "1=" + (m_dir / "missing.png").string()},
        {"--slot", "1=" + (m_dir / "notes.txt").string()},
        {"--report-every", "-1"},
        {"--set", "l1.nothing=1"},
        {"--set", "layer1.intensity=1"},
        {"--set", "l1.intensity=65536"},
        {"--set", "l1.intensity=-1"},
        {"--set", "l1.intensity"},
        {"--ndi-out", "yes"},
        {"--omt-out"},
        {"--tap-png", (m_dir / "tap.png").string(), "--omt-out", "on"},
        // A data folder that cannot be made: a file is in the way.
        {"--data-dir", (m_dir / "notes.txt").string()},
        {"--data-dir", (m_dir / "notes.txt" / "data").string()},
        {"--data-dir", ""},
    };
    for (const auto& arguments : cases) {
        ChildProcess tool(kTool, arguments);
        EXPECT_EQ(tool.wait(kHangGuard), 2) << arguments[0];
        EXPECT_FALSE(tool.errors().empty()) << arguments[0];
    }
}

// A slot file that cannot be used is named for what it is, on one line.
TEST_F(KelHeadlessTest, ASlotFileThatCannotBeUsedIsNamedForWhatItIs)
{
    ASSERT_EQ(::mkfifo((m_dir / "pipe.png").c_str(), 0600), 0);
    std::filesystem::create_directory(m_dir / "folder.png");
    const std::string longName = std::string(300, 'n') + ".png";
    const struct {
        std::filesystem::path file;
        std::string message;
    } cases[] = {
        {m_dir / "missing.png", "no such file: " + (m_dir / "missing.png").string()},
        {m_dir / "pipe.png", "not a regular file: " + (m_dir / "pipe.png").string()},
        {m_dir / "folder.png", "not a regular file: " + (m_dir / "folder.png").string()},
        {m_dir / longName, "name too long: " + (m_dir / longName).string()},
        {m_dir / "two\nlines.png", "no such file: " + (m_dir / "two\\nlines.png").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ChildProcess tool(kTool, {"--slot", "9=" + c.file.string()});
        EXPECT_EQ(tool.wait(kHangGuard), 2);
        EXPECT_EQ(tool.errors().substr(0, tool.errors().find("\n\nusage:")), "kel-headless: " + c.message);
    }
}

// The library and the control state each found as a FIFO at start: each is
// renamed aside (opening it would wait for a writer), the run saves normally,
// and its slot and values are there after a restart. (The tool keeps its
// preferences in memory.)
TEST_F(KelHeadlessTest, UnreadableStoreFilesAreSetAsideAndTheRunSurvivesARestart)
{
    const auto data = m_dir / "data";
    const auto folder = data / "Kelvarin";
    std::filesystem::create_directories(folder);
    const std::vector<std::string> stores{"library_slots.json", "control_state.json"};
    for (const auto& name : stores)
        ASSERT_EQ(::mkfifo((folder / name).c_str(), 0600), 0);

    const std::vector<std::string> common{"--bind", "127.0.0.1", "--port", "0", "--canvas", "64x36",
                                          "--retain", "--data-dir", data.string()};
    auto first = common;
    first.insert(first.end(), {"--slot", "9=" + (m_dir / "red.png").string(), "--set", "l1.intensity=200"});
    {
        ChildProcess tool(kTool, first);
        ASSERT_TRUE(listeningPort(tool)) << tool.output();
        ASSERT_TRUE(tool.waitForLine("l1      intensity=200 ", kHangGuard)) << tool.output();
        tool.signal(SIGTERM);
        EXPECT_EQ(tool.wait(kHangGuard), 0) << tool.errors();
        for (const auto& name : {"library", "control-state"})
            EXPECT_NE(tool.errors().find(std::string("The ") + name + " file could not be read at start; moved it "
                                                                      "aside to " + folder.string()),
                      std::string::npos)
                << name << "\n" << tool.errors();
    }
    for (const auto& name : stores) {
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / name)) << name;
        int fifos = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            fifos += entry.path().filename().string().starts_with(name + ".unreadable-") && entry.is_fifo();
        EXPECT_EQ(fifos, 1) << name;
    }

    ChildProcess restarted(kTool, common);
    ASSERT_TRUE(listeningPort(restarted)) << restarted.output();
    // The values it starts with: the retained intensity.
    EXPECT_TRUE(restarted.waitForLine("l1      intensity=200 ", kHangGuard)) << restarted.output();
    restarted.signal(SIGTERM);
    EXPECT_EQ(restarted.wait(kHangGuard), 0) << restarted.errors();
    EXPECT_EQ(restarted.errors().find("Could not"), std::string::npos) << restarted.errors();
    // The restart restored slot 9: its own save would have dropped it
    // otherwise.
    const auto library = nlohmann::json::parse(readFileText(folder / "library_slots.json"));
    EXPECT_TRUE(std::ranges::any_of(library, [&](const nlohmann::json& record) {
        return record.at("index") == 9 && record.at("path") == (m_dir / "red.png").string();
    })) << library.dump();
}

std::vector<std::filesystem::path> filesUnder(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        files.push_back(entry.path());
    return files;
}

// A relative --data-dir is the folder under the working folder: the core's
// folders take only absolute paths and would otherwise fall back to the
// user's own data folder.
TEST_F(KelHeadlessTest, ARelativeDataFolderLiesInTheWorkingFolder)
{
    const auto work = m_dir / "work";
    const auto home = m_dir / "home";
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(home);
    // env changes folder and environment, then becomes the tool.
    ChildProcess tool("/usr/bin/env", {"--chdir", work.string(), "--unset", "XDG_DATA_HOME", "--unset", "XDG_CONFIG_HOME",
                                       "HOME=" + home.string(), kTool, "--bind", "127.0.0.1", "--port", "0",
                                       "--data-dir", "rel/", "--slot", "1=" + (m_dir / "red.png").string()});
    ASSERT_TRUE(listeningPort(tool)) << tool.output() << tool.errors();
    const auto line = tool.readLine(kHangGuard);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "data folder " + (work / "rel").string());
    tool.signal(SIGTERM);
    EXPECT_EQ(tool.wait(kHangGuard), 0) << tool.errors();
    const std::string library = readFileText(work / "rel" / "Kelvarin" / "library_slots.json");
    EXPECT_NE(library.find("red.png"), std::string::npos) << library;
    EXPECT_TRUE(filesUnder(home).empty());
    for (const auto& file : filesUnder(work))
        EXPECT_TRUE(file.string().starts_with((work / "rel").string())) << file;
}

// Whether a running process blocks and whether it catches a signal, from
// /proc/PID/status; none once it has gone.
struct SignalState {
    bool blocked = false;
    bool caught = false;
};

std::optional<SignalState> signalState(int pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::uint64_t bit = std::uint64_t{1} << (signal - 1);
    std::optional<SignalState> state;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigBlk:") || line.starts_with("SigCgt:")) {
            state = state.value_or(SignalState{});
            const bool set = (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
            (line.starts_with("SigBlk:") ? state->blocked : state->caught) = set;
        }
    }
    return state;
}

// A quit signal sent while the tool starts, before its handler is in place
// (its libraries alone take a few tenths of a second to load), ends the run as
// a later one does, once the start is done: with the report and exit code 0.
TEST_F(KelHeadlessTest, SigtermBeforeTheQuitHandlerIsInPlaceEndsWithTheReport)
{
    ChildProcess tool(kTool, {"--bind", "127.0.0.1", "--port", "0"});
    bool sent = false;
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (!sent && std::chrono::steady_clock::now() < deadline) {
        const auto state = signalState(tool.pid(), SIGTERM);
        ASSERT_TRUE(state) << "the tool ended early: " << tool.errors();
        ASSERT_FALSE(state->caught && !state->blocked) << "its handler came before SIGTERM was ever held";
        if (state->blocked && !state->caught) {
            tool.signal(SIGTERM);
            sent = true;
        }
    }
    ASSERT_TRUE(sent);
    EXPECT_EQ(tool.wait(kHangGuard), 0) << tool.errors();
    EXPECT_NE(tool.output().find("listening on 127.0.0.1:"), std::string::npos) << tool.output();
    EXPECT_NE(tool.output().find("--- report"), std::string::npos);
}

std::optional<QImage> loadPng(const std::filesystem::path& path)
{
    QImage image;
    if (!image.load(QString::fromStdString(path.string()), "PNG"))
        return std::nullopt;
    return image.convertToFormat(QImage::Format_RGB32);
}

std::array<int, 3> rgbOf(const QImage& image, int x, int y)
{
    const QColor colour = image.pixelColor(x, y);
    return {colour.red(), colour.green(), colour.blue()};
}

// Bright pixels (the slide's white title) in the middle third of the image.
int brightPixelsInTheMiddle(const QImage& image)
{
    int bright = 0;
    for (int y = image.height() / 3; y < image.height() * 2 / 3; ++y) {
        for (int x = image.width() / 4; x < image.width() * 3 / 4; ++x) {
            const auto rgb = rgbOf(image, x, y);
            if (rgb[0] > 200 && rgb[1] > 200 && rgb[2] > 200)
                ++bright;
        }
    }
    return bright;
}

// Slots 254 and 255 hold the built-in slides in a fresh data folder; --set
// shows one without a console.
TEST_F(KelHeadlessTest, TheBuiltInSlidesShowWithoutAConsole)
{
    struct Case {
        int slot;
        std::function<bool(const QImage&)> shows;
    };
    const std::vector<Case> cases{
        {254,
         [](const QImage& image) {
             return near(rgbOf(image, 2, 2), {0x1E, 0x23, 0x2B}, 3) && brightPixelsInTheMiddle(image) > 20;
         }},
        {255, [](const QImage& image) { return near(rgbOf(image, 8, 8), {255, 255, 255}, 3); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        const auto data = m_dir / ("data-" + std::to_string(c.slot));
        const auto out = m_dir / ("slide-" + std::to_string(c.slot) + ".png");
        ChildProcess tool(kTool, {"--bind", "127.0.0.1", "--port", "0", "--data-dir", data.string(), "--canvas",
                                  "192x108", "--set", "master.intensity=255", "--set", "l1.intensity=255", "--set",
                                  "l1.librarySelect=" + std::to_string(c.slot), "--png", out.string()});
        ASSERT_TRUE(listeningPort(tool)) << tool.output();
        EXPECT_TRUE(waitUntil([&] {
            const auto image = loadPng(out);
            return image && c.shows(*image);
        })) << tool.output();
        tool.signal(SIGTERM);
        EXPECT_EQ(tool.wait(kHangGuard), 0) << tool.errors();
        const auto image = loadPng(out);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), QSize(192, 108));
        EXPECT_TRUE(c.shows(*image));
        // The library was saved in the data folder, the slides in it.
        const std::string library = readFileText(data / "Kelvarin" / "library_slots.json");
        EXPECT_NE(library.find("default_254.png"), std::string::npos) << library;
        EXPECT_NE(library.find("default_255.png"), std::string::npos) << library;
    }
}

// The PNG follows what the output shows, not only new snapshots: a video
// that turns from blue to green and back (2 s each, looping), long after the
// last snapshot, reaches the PNG each time, as a picture that decodes late
// does. Only the order of the colours is awaited: each lasts two writes.
TEST_F(KelHeadlessTest, ThePngFollowsAnOutputThatChangesWithoutANewSnapshot)
{
    RgbImage blue(16, 16);
    blue.fill({0, 0, 255, 255});
    RgbImage green(16, 16);
    green.fill({0, 255, 0, 255});
    std::vector<RgbImage> frames(20, blue);
    frames.insert(frames.end(), 20, green);
    const auto video = m_dir / "turns.mov";
    VideoFixtureWriter::writePngMov(video, frames, 10);
    ChildProcess tool(kTool, {"--bind", "127.0.0.1", "--port", "0", "--canvas", "64x36", "--slot",
                              "1=" + video.string(), "--set", "master.intensity=255", "--set", "l1.intensity=255",
                              "--set", "l1.librarySelect=1", "--png", (m_dir / "out.png").string()});
    ASSERT_TRUE(listeningPort(tool)) << tool.output();
    const std::vector<std::array<int, 3>> expected{{0, 0, 255}, {0, 255, 0}, {0, 0, 255}};
    std::size_t seen = 0;
    const bool followed = waitUntil([&] {
        const auto centre = pngCentre(m_dir / "out.png");
        if (centre && near(*centre, expected[seen], 8))
            ++seen;
        return seen == expected.size();
    });
    tool.signal(SIGTERM);
    EXPECT_EQ(tool.wait(kHangGuard), 0) << tool.errors();
    EXPECT_TRUE(followed) << "saw " << seen << " of blue, green, blue\n" << tool.output();
}

// A shader as they come in practice, through the whole path: file,
// translation, the vet helper, the layer, the composition, the frame tap and
// the PNG, upright.
TEST_F(KelHeadlessTest, AShaderLayerReachesTheFrameTapUpright)
{
    const auto rings = std::filesystem::path(KEL_SOURCE_DIR) / "tests/shaders/render-fixtures/rings.fs";
    const auto tapPng = m_dir / "tap.png";
    ChildProcess tool(kTool, {"--bind", "127.0.0.1", "--port", "0", "--canvas", "192x108", "--slot",
                              "1=" + rings.string(), "--tap-png", tapPng.string()});
    const auto port = listeningPort(tool);
    ASSERT_TRUE(port) << tool.output();
    LevelSender sender(*port);
    ASSERT_TRUE(sender.send({{1, 255}, {31, 255}, {35, 1}}));

    // The shader's defaults: `outer` outside the circle, `inner` in the band.
    const std::array<int, 3> outer{13, 26, 102};
    const std::array<int, 3> inner{255, 204, 26};
    auto rgb = [](const QImage& image, int x, int y) {
        const QColor colour = image.pixelColor(x, y);
        return std::array<int, 3>{colour.red(), colour.green(), colour.blue()};
    };
    // Black until the values arrive and the helper passed the program.
    ASSERT_TRUE(waitUntil([&] {
        QImage image;
        return image.load(QString::fromStdString(tapPng.string()), "PNG") && near(rgb(image, 0, 107), outer, 3);
    })) << tool.output();

    tool.signal(SIGTERM);
    EXPECT_EQ(tool.wait(kHangGuard), 0) << tool.errors();
    EXPECT_EQ(tool.errors().find("[error]"), std::string::npos) << tool.errors();
    // The only shader lines a healthy shader may print say that a busy
    // machine kept its host waiting for a core, and that it draws again.
    for (const std::string& line : linesOf(tool.output())) {
        if (line.find(" shader: ") != std::string::npos) {
            EXPECT_TRUE(line.find("waiting for the processor") != std::string::npos ||
                        line.find("drawing again") != std::string::npos)
                << line;
        }
    }

    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(tapPng.string()), "PNG"));
    ASSERT_EQ(image.size(), QSize(192, 108));
    for (const auto& [x, y] : {std::pair{0, 107}, {191, 107}, {0, 14}, {191, 14}})
        EXPECT_TRUE(near(rgb(image, x, y), outer, 3)) << x << ", " << y;
    for (const auto& [x, y] : {std::pair{0, 0}, {96, 0}, {191, 4}})
        EXPECT_TRUE(near(rgb(image, x, y), inner, 3)) << x << ", " << y;
    const auto centre = rgb(image, 96, 54);
    EXPECT_FALSE(near(centre, outer, 3));
    EXPECT_FALSE(near(centre, inner, 3));
}

// A shader's error text is its compiler's, quoting the shader's own bytes:
// the "l1 shader:" line shows it escaped, so it stays one line and cannot
// steer the terminal, and a literal "\n" in it reads apart from a line break.
TEST_F(KelHeadlessTest, AShadersErrorTextIsPrintedEscaped)
{
    const auto shader = m_dir / "error.fs";
    {
        std::ofstream file(shader, std::ios::binary);
        file << "/*{ \"INPUTS\": [] }*/\n#error bad\x1b[31mred \\n\nvoid main() { gl_FragColor = vec4(1.0); }\n";
    }
    ChildProcess tool(kTool, {"--bind", "127.0.0.1", "--port", "0", "--canvas", "64x36", "--slot",
                              "1=" + shader.string()});
    const auto port = listeningPort(tool);
    ASSERT_TRUE(port) << tool.output();
    LevelSender sender(*port);
    ASSERT_TRUE(sender.send({{1, 255}, {31, 255}, {35, 1}}));
    // On a busy machine the layer may first say that it waits for a core.
    ASSERT_TRUE(tool.waitForLine("#error bad", kHangGuard)) << tool.output();
    tool.signal(SIGTERM);
    EXPECT_EQ(tool.wait(kHangGuard), 0) << tool.errors();

    const std::string& output = tool.output();
    EXPECT_NE(output.find("l1 shader: "), std::string::npos) << output;
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
    EXPECT_NE(output.find("#error bad\\x1b[31mred \\\\n"), std::string::npos) << output;
}

// The npm package "sacn" is an sACN sender written by others: if our receiver
// and its packets agree, the canvas follows it.
TEST_F(KelHeadlessTest, NpmSenderDrivesTheCanvas)
{
    if (std::system("command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "node and npm are needed (Debian packages nodejs and npm)";
    if (!std::filesystem::exists(kNpmPeers / "node_modules/sacn/package.json")) {
        const std::string install = "npm install --prefix '" + kNpmPeers.string()
                                    + "' --no-save --no-audit --no-fund sacn@4.6.2 > '" + (m_dir / "npm.log").string()
                                    + "' 2>&1";
        ASSERT_EQ(std::system(install.c_str()), 0)
            << "could not install the npm package sacn 4.6.2: is the npm registry reachable?\n"
            << readFileText(m_dir / "npm.log");
    }
    setenv("TMPDIR", m_dir.path().c_str(), 1);  // the sender's remembered levels
    // The sender finds the package where this build tree installed it, not in build/.
    setenv("KEL_NPM_PEERS", (kNpmPeers / "node_modules").c_str(), 1);
    ChildProcess tool(kTool, smokeArguments());
    const auto port = listeningPort(tool);
    ASSERT_TRUE(port) << tool.output();

    auto sendLevels = [&](std::vector<std::string> levels) {
        std::vector<std::string> arguments{kSendLevels.string(), "--port", std::to_string(*port), "--universe", "1"};
        arguments.insert(arguments.end(), levels.begin(), levels.end());
        ChildProcess node("/usr/bin/env", [&] {
            std::vector<std::string> all{"node"};
            all.insert(all.end(), arguments.begin(), arguments.end());
            return all;
        }());
        const auto code = node.wait(kHangGuard);
        EXPECT_EQ(code, 0) << node.errors();
    };
    sendLevels({"1=255", "31=255", "35=1"});
    ASSERT_TRUE(tool.waitForLine("l1.librarySelect 0 -> 1", kHangGuard)) << tool.output();
    ASSERT_TRUE(pngShows({255, 0, 0}));
    sendLevels({"31=128"});
    ASSERT_TRUE(tool.waitForLine("l1.intensity 255 -> 128", kHangGuard)) << tool.output();
    ASSERT_TRUE(pngShows({128, 0, 0}));

    tool.signal(SIGTERM);
    EXPECT_EQ(tool.wait(kHangGuard), 0) << tool.errors();
}

}  // namespace
}  // namespace kel::test
