#include "platform/LogCapture.h"
#include "shaders/render/ShaderFrameValues.h"
#include "shaders/source/ShaderMediaSource.h"
#include "support/TempDir.h"
#include "support/shaders/FakeShaderFrameHosting.h"
#include "support/shaders/FakeShaderVetting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>

namespace kel::shaders {
namespace {

using test::FakeShaderFrameHosting;
using test::FakeShaderVetting;
using namespace std::chrono_literals;

constexpr const char* kFlashShader = R"(/*{
  "INPUTS": [
    {"NAME": "level", "TYPE": "float", "MIN": 0.0, "MAX": 1.0, "DEFAULT": 0.5},
    {"NAME": "flash", "TYPE": "event"}
  ]
}*/
void main() { gl_FragColor = vec4(level, flash ? 1.0 : 0.0, 0.0, 1.0); }
)";

// Lines whose text begins with `prefix`.
std::size_t countLines(const LogCapture& capture, const std::string& prefix)
{
    std::size_t count = 0;
    for (const auto& line : capture.lines())
        count += line.text.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
}

std::string plain(float red)
{
    return "void main() { gl_FragColor = vec4(" + std::to_string(red) + ", 0.0, 0.0, 1.0); }\n";
}

class ShaderMediaSourceTest : public ::testing::Test {
protected:
    std::shared_ptr<ShaderMediaSource> makeSource()
    {
        ShaderMediaSource::Options options;
        options.vetting = vetting;
        options.hosts = hosts;
        options.wallClock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); };
        options.canvasSize = [this] { return canvas; };
        auto source = ShaderMediaSource::create(options);
        host = hosts->channels.back();
        return source;
    }
    std::string writeFile(const std::string& name, const std::string& text)
    {
        const auto path = dir.path() / name;
        std::ofstream(path) << text;
        return path.string();
    }
    // Collects what the source's error handler is told.
    void record(ShaderMediaSource& source)
    {
        source.setCompileErrorHandler([this](const std::optional<std::string>& error) { reports.push_back(error); });
        reports.clear();
    }

    // The fragment texts sent to the host, in order.
    std::vector<std::string> programs() const
    {
        std::vector<std::string> texts;
        for (const auto& program : host->programs)
            texts.push_back(program.fragmentSource);
        return texts;
    }

    std::shared_ptr<FakeShaderVetting> vetting = std::make_shared<FakeShaderVetting>();
    std::shared_ptr<FakeShaderFrameHosting> hosts = std::make_shared<FakeShaderFrameHosting>();
    std::shared_ptr<FakeShaderFrameHosting::Channel> host;  // of the source made last
    std::pair<int, int> canvas{1920, 1080};
    test::TempDir dir;
    std::vector<std::optional<std::string>> reports;
};

TEST_F(ShaderMediaSourceTest, CreatingWithoutVettingOrHostsIsAProgrammingError)
{
    EXPECT_THROW(ShaderMediaSource::create({}), std::invalid_argument);
    ShaderMediaSource::Options withoutHosts;
    withoutHosts.vetting = vetting;
    EXPECT_THROW(ShaderMediaSource::create(withoutHosts), std::invalid_argument);
}

TEST_F(ShaderMediaSourceTest, TheClockIsKeptOnlyForTheSameKindAndLocationOfLoad)
{
    const auto a = writeFile("a.frag", plain(0.1f));
    const auto b = writeFile("b.frag", plain(0.2f));
    struct Step {
        std::function<void(ShaderMediaSource&)> load;
        bool keepsClock;
    };
    const auto file = [](std::string path) { return [path](ShaderMediaSource& s) { s.load(path); }; };
    const auto text = [](ShaderMediaSource& s) { s.loadSource(plain(0.3f)); };
    const auto clear = [](ShaderMediaSource& s) { s.load(std::nullopt); };
    const std::string aliasOfA = (dir.path() / "." / "a.frag").string();
    const Step steps[] = {
        {file(a), false},        // first load
        {file(aliasOfA), true},  // the same file again, written another way
        {text, false},           // text after file
        {text, true},            // two text loads
        {file(a), false},        // file after text
        {file(b), false},        // another file
        {clear, false},
        {file(b), false},        // any load after a clear
    };
    auto source = makeSource();
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const auto before = source->resetVersion();
        const auto versionBefore = source->sourceVersion();
        steps[i].load(*source);
        EXPECT_EQ(source->resetVersion() == before, steps[i].keepsClock) << "step " << i;
        EXPECT_EQ(source->sourceVersion(), versionBefore + 1) << "step " << i;
    }
}

TEST_F(ShaderMediaSourceTest, AFailedReloadKeepsTheClockAndTheLastPipelineAndReportsTheError)
{
    const auto path = writeFile("live.fs", kFlashShader);
    auto source = makeSource();
    record(*source);
    source->load(path);
    source->setInputValue("level", {0.25, 0, 0, 0});
    ASSERT_TRUE(source->renderFrame(10.0, 64, 36));
    ASSERT_TRUE(source->renderFrame(10.5, 64, 36));

    std::ofstream(path) << "this is no shader";
    source->load(path);
    ASSERT_TRUE(source->compileError());
    EXPECT_EQ(reports.back(), source->compileError());
    // The previous program draws on, with its last values and its clock
    // (asked at 11.0 for the call after it: the calls keep a cadence).
    ASSERT_TRUE(source->renderFrame(11.0, 64, 36));
    const auto& last = host->requests.back().frame;
    EXPECT_FLOAT_EQ(last.uniforms.time, 1.5f);
    EXPECT_EQ(last.uniforms.frame, 2);
    EXPECT_FLOAT_EQ(last.inputs[0][0], 0.25f);
    EXPECT_EQ(host->programs.size(), 1u);

    std::ofstream(path) << kFlashShader;
    source->load(path);
    EXPECT_EQ(reports.back(), std::nullopt);
    ASSERT_TRUE(source->renderFrame(11.5, 64, 36));
    EXPECT_EQ(reports.back(), std::nullopt);
    EXPECT_FLOAT_EQ(host->requests.back().frame.inputs[0][0], 0.5f);  // back to the default
    EXPECT_EQ(host->requests.back().frame.uniforms.frame, 3);
}

TEST_F(ShaderMediaSourceTest, ReadFailuresBecomeTheCompileError)
{
    const auto folder = dir.path() / "folder.frag";
    std::filesystem::create_directory(folder);
    const auto latin1 = writeFile("latin1.frag", "void main() { } // caf\xe9\n");
    const auto overlong = writeFile("overlong.frag", "void main() { } // \xc0\xaf\n");
    struct Case {
        std::string path;
        std::string prefix;
    };
    const Case cases[] = {
        {(dir.path() / "missing.frag").string(), "Could not read shader file \"missing.frag\": No such file or directory"},
        {folder.string(), "Could not read shader file \"folder.frag\": "},
        {latin1, "Shader file \"latin1.frag\" is not valid UTF-8 text."},
        {overlong, "Shader file \"overlong.frag\" is not valid UTF-8 text."},
    };
    for (const auto& c : cases) {
        auto source = makeSource();
        source->load(c.path);
        ASSERT_TRUE(source->compileError()) << c.path;
        EXPECT_EQ(source->compileError()->rfind(c.prefix, 0), 0u) << *source->compileError();
        EXPECT_EQ(source->currentURL(), c.path);
        EXPECT_FALSE(source->renderFrame(1.0, 8, 6));
    }
    EXPECT_EQ(vetting->requests, 0);
}

TEST_F(ShaderMediaSourceTest, InputValuesAreSanitisedAndOnlyForTheCurrentProgram)
{
    auto source = makeSource();
    source->setInputValue("level", {0.3, 0, 0, 0});  // no program: ignored
    source->triggerEvent("flash");
    EXPECT_TRUE(source->inputValues().empty());
    source->loadSource(kFlashShader);
    const auto defaults = source->inputValues();
    source->setInputValue("level", {5, 0, 0, 0});
    EXPECT_EQ(source->inputValues().at("level")[0], 1.0);
    source->setInputValue("flash", {1, 0, 0, 0});
    source->setInputValue("nothing", {1, 0, 0, 0});
    EXPECT_EQ(source->inputValues().at("flash"), defaults.at("flash"));
    EXPECT_EQ(source->inputValues().size(), 2u);
}

TEST_F(ShaderMediaSourceTest, EachTriggerIsDeliveredInOneCompletedFrame)
{
    auto source = makeSource();
    source->loadSource(kFlashShader);
    for (int i = 0; i < 3; ++i)
        source->triggerEvent("flash");
    source->triggerEvent("level");  // not an event
    ASSERT_TRUE(source->renderFrame(0.0, 8, 6));

    // A failed draw keeps the trigger and the frame counter.
    record(*source);
    host->failNextDraw = "the draw failed";
    source->renderFrame(0.1, 8, 6);  // still the frame before
    EXPECT_EQ(reports.back(), std::string(ShaderMediaSource::kGpuFailureMessage));

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(source->renderFrame(0.2 + i * 0.1, 8, 6));
    std::vector<float> flashes;
    std::vector<int> frames;
    for (const auto& request : host->requests) {
        flashes.push_back(request.frame.inputs[1][0]);
        frames.push_back(request.frame.uniforms.frame);
    }
    // The failed frame carried a trigger that was not delivered: it goes
    // again in the next frame. Every frame asked has a number of its own.
    EXPECT_EQ(flashes, (std::vector<float>{1, 1, 1, 1, 0}));
    EXPECT_EQ(frames, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(ShaderMediaSourceTest, AnErrorForAReplacedGenerationIsDropped)
{
    auto source = makeSource();
    source->loadSource(plain(0.1f));
    const auto old = source->sourceVersion();
    source->loadSource(plain(0.2f));
    record(*source);
    source->publishCompileError("stale", old);
    EXPECT_EQ(source->compileError(), std::nullopt);
    EXPECT_TRUE(reports.empty());
}

TEST_F(ShaderMediaSourceTest, InstallingAHandlerTellsItTheCurrentError)
{
    auto source = makeSource();
    std::vector<std::optional<std::string>> seen;
    source->loadSource("no shader at all");
    source->setCompileErrorHandler([&](const std::optional<std::string>& e) { seen.push_back(e); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0]);
    source->loadSource(plain(0.5f));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], std::nullopt);
    source->setCompileErrorHandler(nullptr);
    source->loadSource("no shader again");
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(ShaderMediaSourceTest, NothingIsDrawnOrMadeWithoutAProgramOrASize)
{
    auto source = makeSource();
    EXPECT_FALSE(source->renderFrame(0.0, 8, 6));
    source->loadSource(plain(0.5f));
    source->load(std::nullopt);
    EXPECT_FALSE(source->renderFrame(0.0, 8, 6));
    EXPECT_TRUE(host->requests.empty());
    EXPECT_EQ(host->ends, 1);  // cleared: its host is ended
    source->loadSource(plain(0.5f));
    for (const auto& [w, h] : std::vector<std::pair<double, double>>{{0.5, 6}, {8, 0}, {std::nan(""), 6}, {8, INFINITY}})
        EXPECT_FALSE(source->renderFrame(0.0, w, h)) << w << " x " << h;
    EXPECT_TRUE(host->requests.empty());
}

TEST_F(ShaderMediaSourceTest, SizesFollowTheFrameWithoutRecompilingOrResettingTheClock)
{
    auto source = makeSource();
    source->loadSource(plain(0.5f));
    ASSERT_TRUE(source->renderFrame(10.0, 640.5, 360));
    ASSERT_TRUE(source->renderFrame(10.0 + 1.0 / 30.0, 640.5, 360));
    ASSERT_TRUE(source->renderFrame(11.0, 320, 180));
    EXPECT_EQ(host->programs.size(), 1u);
    ASSERT_EQ(host->requests.size(), 3u);
    const auto size = [&](std::size_t i) {
        return std::pair<int, int>(host->requests[i].frame.width, host->requests[i].frame.height);
    };
    EXPECT_EQ(size(0), (std::pair<int, int>{640, 360}));
    EXPECT_EQ(size(2), (std::pair<int, int>{320, 180}));

    const auto& first = host->requests[0].frame.uniforms;
    const auto& second = host->requests[1].frame.uniforms;
    EXPECT_EQ(first.time, 0.0f);
    EXPECT_EQ(first.timeDelta, 0.0f);
    EXPECT_EQ(first.frame, 0);
    EXPECT_EQ(second.time, static_cast<float>((10.0 + 1.0 / 30.0) - 10.0));
    EXPECT_EQ(second.timeDelta, static_cast<float>((10.0 + 1.0 / 30.0) - 10.0));
    EXPECT_EQ(second.frame, 1);
    EXPECT_EQ(second.resolution[0], 640.5f);
    EXPECT_EQ(second.resolution[1], 360.0f);
    EXPECT_EQ(second.pad0, 0);
    const auto expected = makeUniformBlock(0, 0, 0, 1, 1, std::chrono::system_clock::time_point(
                                                              std::chrono::seconds(1'700'000'000)));
    EXPECT_EQ(std::memcmp(second.date, expected.date, sizeof expected.date), 0);
    EXPECT_EQ(host->requests[2].frame.uniforms.frame, 2);
}

TEST_F(ShaderMediaSourceTest, APendingVetDrawsNothingAfterAResetAndTheOldProgramWithTheClockKept)
{
    vetting->holdPending = true;
    auto source = makeSource();
    source->loadSource(plain(0.1f));
    EXPECT_FALSE(source->renderFrame(0.0, 8, 6));
    EXPECT_TRUE(host->programs.empty());
    vetting->resolveHeld(VetVerdict::passed());
    ASSERT_TRUE(source->renderFrame(0.1, 8, 6));
    EXPECT_EQ(host->programs.size(), 1u);

    source->loadSource(plain(0.2f));  // clock kept: the old program draws on
    ASSERT_TRUE(source->renderFrame(0.2, 8, 6));
    EXPECT_EQ(host->programs.size(), 1u);
    record(*source);
    vetting->resolveHeld(VetVerdict::refused("loops"));
    LogCapture capture;
    ASSERT_TRUE(source->renderFrame(0.3, 8, 6));
    EXPECT_EQ(host->programs.size(), 1u);
    EXPECT_EQ(reports, (std::vector<std::optional<std::string>>{"loops"}));
    EXPECT_EQ(countLines(capture, "Shader compile failed: loops"), 1u);

    // Ten edits in a row: ten requests, and only the last ticket is wanted.
    vetting->held.clear();
    const int before = vetting->requests;
    for (int i = 0; i < 10; ++i)
        source->loadSource(plain(0.01f * static_cast<float>(i)));
    EXPECT_EQ(vetting->requests - before, 10);
    EXPECT_EQ(vetting->liveHeld(), 1u);
}

TEST_F(ShaderMediaSourceTest, EachNewSetOfValuesIsVettedAtTheCanvasSizeBeforeFramesUseIt)
{
    canvas = {1280, 720};
    auto source = makeSource();
    record(*source);
    source->loadSource(kFlashShader);
    ASSERT_EQ(vetting->subjects.size(), 1u);
    EXPECT_EQ(vetting->subjects[0].canvasWidth, 1280);
    EXPECT_EQ(vetting->subjects[0].canvasHeight, 720);
    EXPECT_EQ(vetting->subjects[0].inputs[0][0], 0.5f);  // the header's default
    ASSERT_TRUE(source->renderFrame(0.0, 8, 6));

    vetting->holdPending = true;
    source->setInputValue("level", {0.9, 0, 0, 0});
    source->setInputValue("level", {0.9, 0, 0, 0});  // unchanged: no new vet
    ASSERT_EQ(vetting->subjects.size(), 2u);
    EXPECT_EQ(vetting->subjects[1].inputs[0][0], 0.9f);
    ASSERT_TRUE(source->renderFrame(0.1, 8, 6));  // pending: the passed values draw
    vetting->resolveHeld(VetVerdict::refused("too slow"));
    ASSERT_TRUE(source->renderFrame(0.2, 8, 6));
    ASSERT_TRUE(source->renderFrame(0.3, 8, 6));
    EXPECT_EQ(reports.back(), std::optional<std::string>("too slow"));
    EXPECT_EQ(std::count(reports.begin(), reports.end(), std::optional<std::string>("too slow")), 1);

    source->setInputValue("level", {0.2, 0, 0, 0});
    vetting->resolveHeld(VetVerdict::passed());
    ASSERT_TRUE(source->renderFrame(0.4, 8, 6));
    EXPECT_EQ(reports.back(), std::nullopt);
    std::vector<float> levels;
    for (const auto& request : host->requests)
        levels.push_back(request.frame.inputs[0][0]);
    EXPECT_EQ(levels, (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f, 0.2f}));
}

TEST_F(ShaderMediaSourceTest, AProgramRefusedForItsDefaultsRunsOnceLowerValuesPass)
{
    vetting->holdPending = true;
    auto source = makeSource();
    record(*source);
    source->loadSource(kFlashShader);
    vetting->resolveHeld(VetVerdict::refused("too slow"));
    EXPECT_FALSE(source->renderFrame(0.0, 8, 6));
    EXPECT_TRUE(host->programs.empty());
    EXPECT_EQ(reports.back(), std::optional<std::string>("too slow"));

    source->setInputValue("level", {0.1, 0, 0, 0});
    EXPECT_FALSE(source->renderFrame(0.1, 8, 6));  // its verdict is pending
    vetting->resolveHeld(VetVerdict::passed());
    ASSERT_TRUE(source->renderFrame(0.2, 8, 6));
    EXPECT_EQ(host->programs.size(), 1u);
    EXPECT_EQ(reports.back(), std::nullopt);
    ASSERT_FALSE(host->requests.empty());
    EXPECT_EQ(host->requests.back().frame.inputs[0][0], 0.1f);
}

TEST_F(ShaderMediaSourceTest, ACompileFailureAfterAResetLeavesNothingAndIsReported)
{
    auto source = makeSource();
    host->refuseCompileContaining = "0.700000";
    record(*source);
    LogCapture capture;
    source->loadSource(plain(0.7f));
    EXPECT_FALSE(source->renderFrame(0.0, 8, 6));
    EXPECT_EQ(reports.back(), host->compileLog);
    EXPECT_EQ(countLines(capture, "Shader compile failed: " + host->compileLog), 1u);
    EXPECT_FALSE(source->renderFrame(0.1, 8, 6));
    EXPECT_EQ(host->programs.size(), 1u);  // not retried until something changes
}

// The source never waits for its host: a frame shows once the host has
// answered, and until the first one the source gives nothing. Called at a
// cadence, it keeps the host's next frame asked (two at most, one a call),
// times each frame for the call it will be shown at, and shows the newest
// frame that is due.
TEST_F(ShaderMediaSourceTest, FramesShowOnceAnsweredAndTheHostAlwaysHasTheNextToDraw)
{
    auto source = makeSource();
    host->holdAnswers = true;
    source->loadSource(plain(0.5f));
    EXPECT_FALSE(source->renderFrame(1.0, 64, 36));
    EXPECT_EQ(host->programs.size(), 1u);
    EXPECT_TRUE(host->requests.empty());  // not before the program has built

    host->answerHeld();
    EXPECT_FALSE(source->renderFrame(1.1, 64, 36));
    ASSERT_EQ(host->requests.size(), 1u);
    EXPECT_EQ(host->requests[0].frame.uniforms.time, 0.0f);  // the clock starts with the first frame asked
    EXPECT_FALSE(source->renderFrame(1.2, 64, 36));
    ASSERT_EQ(host->requests.size(), 2u);  // behind the one being drawn
    EXPECT_FALSE(source->renderFrame(1.3, 64, 36));
    EXPECT_EQ(host->requests.size(), 2u);  // no more than two ahead
    // Asked at 1.2 for the call after it.
    EXPECT_FLOAT_EQ(host->requests[1].frame.uniforms.time, 0.2f);
    EXPECT_FLOAT_EQ(host->requests[1].frame.uniforms.timeDelta, 0.2f);
    EXPECT_EQ(host->requests[1].frame.uniforms.frame, 1);

    host->answerOldest();
    const gfx::Image shown = source->renderFrame(1.4, 64, 36);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown.extent().width, 64);
    EXPECT_EQ(source->shownFrameTime(), 1.1);
    ASSERT_EQ(host->requests.size(), 3u);
    EXPECT_FLOAT_EQ(host->requests[2].frame.uniforms.time, 0.4f);  // for 1.5
    EXPECT_EQ(host->requests[2].frame.uniforms.frame, 2);

    // Both drawn by 1.5: the one due then is shown, the older passed over.
    host->answerHeld();
    ASSERT_TRUE(source->renderFrame(1.5, 64, 36));
    EXPECT_EQ(source->shownFrameTime(), 1.4);
    EXPECT_EQ(host->requests.size(), 4u);
    // Still being drawn: the last frame shows, stretched to a new size.
    const gfx::Image resized = source->renderFrame(1.6, 128, 72);
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized.extent().width, 128);
    EXPECT_EQ(host->requests.size(), 5u);
    EXPECT_FALSE(source->renderFrame(1.7, 128, 72).extent().isEmpty());
    EXPECT_EQ(host->requests.size(), 5u);
}

// Whatever the calls' times do, the program's clock runs forward: TIME never
// goes back, TIMEDELTA is the step from the frame asked before and never
// negative, and TIME never lags the calls. Each pattern of times runs with a
// host that answers at once and one that keeps two frames in flight (frames
// timed ticks ahead), drawing in no time and in 100 ms.
TEST_F(ShaderMediaSourceTest, TheClockRunsForwardWhateverTheCallsTimesDo)
{
    constexpr double tick = 1.0 / 30.0;
    // `steady` ticks from 5 s, then the times of `then`, then `steady` ticks.
    struct Pattern {
        const char* name;
        std::vector<double> then;
    };
    const auto after = [](std::vector<double> offsets) {
        for (double& offset : offsets)
            offset += 5.0 + 10 * tick;
        return offsets;
    };
    const std::vector<Pattern> patterns = {
        {"steady", {}},
        {"a stall of 2 s", after({2.0})},
        {"a jump of 10 minutes", after({600.0})},
        {"a time that goes back 0.5 s", after({-0.5})},
        {"a time that goes back before the first", after({-9.0})},
        {"the same time three times", after({0.0, 0.0, 0.0})},
        {"ticks eight times as fast", after({tick / 8, tick / 4, 3 * tick / 8, tick / 2, 5 * tick / 8})},
        {"jitter", after({tick / 2, 2.5 * tick, 2.6 * tick, 4 * tick, 3.9 * tick, 6 * tick})},
    };
    for (const Pattern& pattern : patterns) {
        for (const bool twoInFlight : {false, true}) {
            for (const auto drawTime : {0ms, 100ms}) {
                SCOPED_TRACE(testing::Message() << pattern.name << (twoInFlight ? ", two in flight" : ", at once")
                                                << ", drawn in " << drawTime.count() << " ms");
                std::vector<double> times;
                for (int i = 0; i < 10; ++i)
                    times.push_back(5.0 + i * tick);
                times.insert(times.end(), pattern.then.begin(), pattern.then.end());
                const double resume = std::max(times.back(), times[9]) + tick;
                for (int i = 0; i < 10; ++i)
                    times.push_back(resume + i * tick);

                auto source = makeSource();
                host->holdAnswers = twoInFlight;
                host->drawTime = drawTime;
                source->loadSource(plain(0.5f));
                std::vector<double> askedAt;  // the call time of each request
                for (const double time : times) {
                    const std::size_t before = host->requests.size();
                    source->renderFrame(time, 8, 6);
                    if (host->requests.size() > before)
                        askedAt.push_back(time);
                    if (twoInFlight)
                        host->answerOldest();
                }
                ASSERT_EQ(askedAt.size(), host->requests.size());
                ASSERT_GE(askedAt.size(), times.size() - 1);  // all but the first call of a held build
                EXPECT_EQ(host->requests[0].frame.uniforms.time, 0.0f);
                for (std::size_t i = 1; i < host->requests.size(); ++i) {
                    const KelUniformBlock& previous = host->requests[i - 1].frame.uniforms;
                    const KelUniformBlock& now = host->requests[i].frame.uniforms;
                    EXPECT_GE(now.time, previous.time) << "request " << i;
                    EXPECT_GE(now.timeDelta, 0.0f) << "request " << i;
                    EXPECT_NEAR(now.timeDelta, now.time - previous.time, 1e-3) << "request " << i;
                    EXPECT_GE(now.time, askedAt[i] - askedAt[0] - 1e-3) << "request " << i;
                }
            }
        }
    }
}

TEST_F(ShaderMediaSourceTest, AnEndedHostIsReportedAndDrawsNothingUntilTheShaderIsLoadedAgain)
{
    auto source = makeSource();
    record(*source);
    source->loadSource(plain(0.5f));
    ASSERT_TRUE(source->renderFrame(0.0, 8, 6));
    host->stop("stopped for overrunning");
    EXPECT_FALSE(source->renderFrame(0.1, 8, 6));
    EXPECT_EQ(reports.back(), std::optional<std::string>("stopped for overrunning"));
    const auto requests = host->requests.size();
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(source->renderFrame(0.2 + i * 0.1, 8, 6));
    EXPECT_EQ(host->requests.size(), requests);

    source->revet();  // as staging again does
    EXPECT_EQ(reports.back(), std::nullopt);
    EXPECT_TRUE(source->renderFrame(1.0, 8, 6));
    EXPECT_EQ(host->programs.size(), 2u);
    EXPECT_FALSE(host->programs.back().keepPrevious);  // a new host has nothing to keep
    EXPECT_EQ(host->requests.back().frame.uniforms.frame, 1);  // the clock is kept
}

// With a load executor a file is read and translated there, never on the
// thread that asks; a clear or a newer load supersedes a load not yet
// installed, whatever order the tasks finish in.
TEST_F(ShaderMediaSourceTest, FileLoadsRunOnTheLoadExecutorAndTheNewestLoadWins)
{
    std::vector<std::function<void()>> tasks;
    ShaderMediaSource::Options options;
    options.vetting = vetting;
    options.hosts = hosts;
    options.loadExecutor = [&tasks](std::function<void()> task) { tasks.push_back(std::move(task)); };
    auto source = ShaderMediaSource::create(options);
    const auto a = writeFile("a.frag", plain(0.1f));
    const auto b = writeFile("b.frag", plain(0.2f));

    source->load(a);
    EXPECT_EQ(source->sourceVersion(), 0u);  // nothing read yet
    ASSERT_EQ(tasks.size(), 1u);
    tasks[0]();
    EXPECT_EQ(source->currentURL(), a);
    EXPECT_EQ(vetting->requests, 1);

    source->load(b);
    source->load(std::nullopt);  // the layer shows something else now
    EXPECT_EQ(source->currentURL(), std::nullopt);
    tasks[1]();
    EXPECT_EQ(source->currentURL(), std::nullopt);
    EXPECT_EQ(vetting->requests, 1);  // the superseded text is not vetted

    source->load(a);
    source->load(b);
    tasks[3]();
    tasks[2]();  // finishing late changes nothing
    EXPECT_EQ(source->currentURL(), b);
}

}  // namespace
}  // namespace kel::shaders
