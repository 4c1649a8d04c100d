#include "platform/LogCapture.h"
#include "shaders/render/ShaderFrameBudget.h"
#include "shaders/render/ShaderFrameValues.h"
#include "shaders/source/ShaderMediaSource.h"
#include "support/TempDir.h"
#include "support/shaders/FakeShaderGpu.h"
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

using test::FakeShaderGpu;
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
        options.device = [this]() -> std::shared_ptr<ShaderGpu> { return currentGpu; };
        options.wallClock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); };
        options.canvasSize = [this] { return canvas; };
        options.budgetClock = [this] { return budgetNow; };
        return ShaderMediaSource::create(options);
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

    // Each band drawn moves the budget clock on by its rows times the cost
    // of one row in that frame.
    void rowCost(std::function<std::chrono::microseconds(const KelUniformBlock&)> cost)
    {
        gpu->onBand = [this, cost](const FakeShaderGpu::Band& band, const KelUniformBlock& uniforms) {
            budgetNow += band.rowCount * cost(uniforms);
        };
    }

    std::chrono::steady_clock::time_point budgetNow{std::chrono::hours(1)};
    std::shared_ptr<FakeShaderVetting> vetting = std::make_shared<FakeShaderVetting>();
    std::pair<int, int> canvas{1920, 1080};
    std::shared_ptr<FakeShaderGpu> gpu = std::make_shared<FakeShaderGpu>();
    std::shared_ptr<ShaderGpu> currentGpu = gpu;
    test::TempDir dir;
    std::vector<std::optional<std::string>> reports;
};

TEST_F(ShaderMediaSourceTest, CreatingWithoutVettingIsAProgrammingError)
{
    EXPECT_THROW(ShaderMediaSource::create({}), std::invalid_argument);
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
    // The previous program draws on, with its last values and its clock.
    ASSERT_TRUE(source->renderFrame(11.0, 64, 36));
    const auto& last = gpu->draws.back();
    EXPECT_FLOAT_EQ(last.uniforms.time, 1.0f);
    EXPECT_EQ(last.uniforms.frame, 2);
    EXPECT_FLOAT_EQ(last.inputs[0][0], 0.25f);
    EXPECT_EQ(gpu->compiles.size(), 1u);

    std::ofstream(path) << kFlashShader;
    source->load(path);
    EXPECT_EQ(reports.back(), std::nullopt);
    ASSERT_TRUE(source->renderFrame(11.5, 64, 36));
    EXPECT_EQ(reports.back(), std::nullopt);
    EXPECT_FLOAT_EQ(gpu->draws.back().inputs[0][0], 0.5f);  // back to the default
    EXPECT_EQ(gpu->draws.back().uniforms.frame, 3);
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
    gpu->nextDrawResult = ShaderGpu::DrawResult::failed;
    EXPECT_FALSE(source->renderFrame(0.1, 8, 6));
    EXPECT_EQ(reports.back(), std::string(ShaderMediaSource::kGpuFailureMessage));
    gpu->nextDrawResult = ShaderGpu::DrawResult::completed;

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(source->renderFrame(0.2 + i * 0.1, 8, 6));
    std::vector<float> flashes;
    std::vector<int> frames;
    for (const auto& draw : gpu->draws) {
        flashes.push_back(draw.inputs[1][0]);
        frames.push_back(draw.uniforms.frame);
    }
    EXPECT_EQ(flashes, (std::vector<float>{1, 1, 1, 0}));
    EXPECT_EQ(frames, (std::vector<int>{0, 1, 2, 3}));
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
    EXPECT_TRUE(gpu->targetRequests.empty());
    source->loadSource(plain(0.5f));
    for (const auto& [w, h] : std::vector<std::pair<double, double>>{{0.5, 6}, {8, 0}, {std::nan(""), 6}, {8, INFINITY}})
        EXPECT_FALSE(source->renderFrame(0.0, w, h)) << w << " x " << h;
    EXPECT_TRUE(gpu->targetRequests.empty());
}

TEST_F(ShaderMediaSourceTest, SizesFollowTheFrameWithoutRecompilingOrResettingTheClock)
{
    auto source = makeSource();
    source->loadSource(plain(0.5f));
    ASSERT_TRUE(source->renderFrame(10.0, 640.5, 360));
    ASSERT_TRUE(source->renderFrame(10.0 + 1.0 / 30.0, 640.5, 360));
    ASSERT_TRUE(source->renderFrame(11.0, 320, 180));
    EXPECT_EQ(gpu->compiles.size(), 1u);
    EXPECT_EQ(gpu->targetRequests, (std::vector<std::pair<int, int>>{{640, 360}, {320, 180}}));
    ASSERT_EQ(gpu->draws.size(), 3u);
    // Consecutive frames alternate targets.
    EXPECT_NE(gpu->draws[0].target, gpu->draws[1].target);

    const auto& first = gpu->draws[0].uniforms;
    const auto& second = gpu->draws[1].uniforms;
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
    EXPECT_EQ(gpu->draws[2].uniforms.frame, 2);
}

TEST_F(ShaderMediaSourceTest, NoDeviceIsLoggedOnceUntilOneWasFound)
{
    LogCapture capture;
    currentGpu = nullptr;
    auto source = makeSource();
    source->loadSource(plain(0.5f));
    for (int i = 0; i < 30; ++i)
        EXPECT_FALSE(source->renderFrame(i / 30.0, 8, 6));
    EXPECT_EQ(countLines(capture, "No GL context available for shader rendering"), 1u);
    currentGpu = gpu;
    EXPECT_TRUE(source->renderFrame(1.0, 8, 6));
    currentGpu = nullptr;
    EXPECT_FALSE(source->renderFrame(1.1, 8, 6));
    EXPECT_EQ(countLines(capture, "No GL context available for shader rendering"), 2u);
}

TEST_F(ShaderMediaSourceTest, OneTextCompilesOnceOnADeviceAndAgainOnAnotherWithTheClockKept)
{
    // Real devices cache by text; the fake records every compile, so this
    // checks that the sources ask once each and a moved source asks again.
    auto a = makeSource();
    a->loadSource(plain(0.5f));
    ASSERT_TRUE(a->renderFrame(5.0, 8, 6));
    ASSERT_TRUE(a->renderFrame(5.5, 8, 6));
    EXPECT_EQ(gpu->compiles.size(), 1u);

    auto other = std::make_shared<FakeShaderGpu>();
    currentGpu = other;
    ASSERT_TRUE(a->renderFrame(6.0, 8, 6));
    EXPECT_EQ(other->compiles.size(), 1u);
    EXPECT_EQ(other->targetRequests.size(), 1u);
    EXPECT_FLOAT_EQ(other->draws.back().uniforms.time, 1.0f);
    EXPECT_EQ(other->draws.back().uniforms.frame, 2);
}

TEST_F(ShaderMediaSourceTest, APendingVetDrawsNothingAfterAResetAndTheOldProgramWithTheClockKept)
{
    vetting->holdPending = true;
    auto source = makeSource();
    source->loadSource(plain(0.1f));
    EXPECT_FALSE(source->renderFrame(0.0, 8, 6));
    EXPECT_TRUE(gpu->compiles.empty());
    vetting->resolveHeld(VetVerdict::passed());
    ASSERT_TRUE(source->renderFrame(0.1, 8, 6));
    EXPECT_EQ(gpu->compiles.size(), 1u);

    source->loadSource(plain(0.2f));  // clock kept: the old program draws on
    ASSERT_TRUE(source->renderFrame(0.2, 8, 6));
    EXPECT_EQ(gpu->compiles.size(), 1u);
    record(*source);
    vetting->resolveHeld(VetVerdict::refused("loops"));
    LogCapture capture;
    ASSERT_TRUE(source->renderFrame(0.3, 8, 6));
    EXPECT_EQ(gpu->compiles.size(), 1u);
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
    for (const auto& draw : gpu->draws)
        levels.push_back(draw.inputs[0][0]);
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
    EXPECT_TRUE(gpu->compiles.empty());
    EXPECT_EQ(reports.back(), std::optional<std::string>("too slow"));

    source->setInputValue("level", {0.1, 0, 0, 0});
    EXPECT_FALSE(source->renderFrame(0.1, 8, 6));  // its verdict is pending
    vetting->resolveHeld(VetVerdict::passed());
    ASSERT_TRUE(source->renderFrame(0.2, 8, 6));
    EXPECT_EQ(gpu->compiles.size(), 1u);
    EXPECT_EQ(reports.back(), std::nullopt);
    ASSERT_FALSE(gpu->draws.empty());
    EXPECT_EQ(gpu->draws.back().inputs[0][0], 0.1f);
}

TEST_F(ShaderMediaSourceTest, ACompileFailureAfterAResetLeavesNothingAndIsReported)
{
    gpu->refuseCompileContaining = "0.700000";
    auto source = makeSource();
    record(*source);
    LogCapture capture;
    source->loadSource(plain(0.7f));
    EXPECT_FALSE(source->renderFrame(0.0, 8, 6));
    EXPECT_EQ(reports.back(), gpu->compileLog);
    EXPECT_EQ(countLines(capture, "Shader compile failed: " + gpu->compileLog), 1u);
    EXPECT_FALSE(source->renderFrame(0.1, 8, 6));
    EXPECT_EQ(gpu->compiles.size(), 1u);  // not retried until something changes
}

TEST_F(ShaderMediaSourceTest, TargetsThatCannotBeMadeAreLoggedOncePerSize)
{
    gpu->refuseTargets = true;
    LogCapture capture;
    auto source = makeSource();
    source->loadSource(plain(0.5f));
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(source->renderFrame(i, 20000, 360));
    EXPECT_EQ(countLines(capture, "Shader render targets of 20000 x 360 could not be made"), 1u);
    EXPECT_EQ(gpu->targetRequests.size(), 1u);
}

// A frame that costs more than the budget is drawn over several calls into
// the target not on show: meanwhile each call gives the last complete frame,
// spends no more than the budget, and goes on at the row where the last one
// stopped with the time and inputs the frame began with.
TEST_F(ShaderMediaSourceTest, AFrameOverTheBudgetIsFinishedAcrossCallsWhileTheLastCompleteOneShows)
{
    auto source = makeSource();
    source->loadSource(plain(0.5f));
    std::chrono::microseconds perRow = 5ms;  // 180 ms a frame
    rowCost([&](const KelUniformBlock&) { return perRow; });
    ASSERT_TRUE(source->renderFrame(10.0, 64, 36));
    const ShaderTarget* shown = gpu->imageRequests.back();
    ASSERT_EQ(gpu->bands.back().target, shown);

    perRow = 20ms;  // 720 ms a frame
    std::size_t bandsBefore = gpu->bands.size();
    int nextRow = 0;
    int calls = 0;
    while (source->framesCompleted() == 1) {
        ASSERT_LT(++calls, 10);
        const auto start = budgetNow;
        ASSERT_TRUE(source->renderFrame(10.0 + calls, 64, 36));
        EXPECT_LE(budgetNow - start, kShaderFrameBudget) << "call " << calls;
        for (std::size_t i = bandsBefore; i < gpu->bands.size(); ++i) {
            const auto& band = gpu->bands[i];
            EXPECT_NE(band.target, shown);
            EXPECT_EQ(band.firstRow, nextRow);
            EXPECT_LE(band.timeout, kShaderFrameBudget);
            nextRow += band.rowCount;
        }
        bandsBefore = gpu->bands.size();
        if (source->framesCompleted() == 1) {
            EXPECT_EQ(gpu->imageRequests.back(), shown) << "call " << calls;
        }
    }
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(nextRow, 36);
    EXPECT_NE(gpu->imageRequests.back(), shown);
    ASSERT_EQ(gpu->draws.size(), 2u);
    EXPECT_FLOAT_EQ(gpu->draws[1].uniforms.time, 1.0f);  // begun at 11.0
    EXPECT_EQ(source->compileError(), std::nullopt);
}

// Loop count = TIME × 1000: cheap at first, over the budget later. It runs
// until its frames miss the budget, then is stopped within 3 s: it draws
// nothing, tells why once in the log and to its observer, and is drawn again
// after a reload or a revet.
TEST_F(ShaderMediaSourceTest, AShaderWhoseFramesKeepMissingTheBudgetIsStoppedUntilItIsLoadedAgain)
{
    LogCapture log;
    auto source = makeSource();
    source->loadSource(plain(0.5f));
    record(*source);
    rowCost([](const KelUniformBlock& uniforms) {
        return std::chrono::microseconds(static_cast<std::int64_t>(uniforms.time * 1000.0f));
    });
    std::optional<std::chrono::steady_clock::time_point> overrunStart;
    std::optional<std::chrono::steady_clock::time_point> stoppedAt;
    bool drewAtFirst = false;
    for (int tick = 0; tick < 3000 && !stoppedAt; ++tick) {
        budgetNow += 33ms;  // the rest of the engine's tick
        const auto start = budgetNow;
        const auto completed = source->framesCompleted();
        const gfx::Image image = source->renderFrame(tick / 30.0, 64, 36);
        drewAtFirst = drewAtFirst || (tick == 0 && image && source->framesCompleted() == 1);
        EXPECT_LE(budgetNow - start, kShaderFrameBudget);
        if (source->compileError()) {
            stoppedAt = budgetNow;
            EXPECT_FALSE(image);
        } else if (source->framesCompleted() == completed && !overrunStart) {
            overrunStart = start;
        }
    }
    EXPECT_TRUE(drewAtFirst);
    ASSERT_TRUE(overrunStart);
    ASSERT_TRUE(stoppedAt);
    EXPECT_GE(*stoppedAt - *overrunStart, ShaderMediaSource::kOverrunStopAfter);
    EXPECT_LE(*stoppedAt - *overrunStart, 3s);
    const std::string message = source->compileError().value();
    EXPECT_EQ(message.rfind("The shader was stopped so that the output keeps running: its frames took longer than "
                            "250 ms to draw for 2 seconds.",
                            0),
              0u)
        << message;
    EXPECT_EQ(std::count(reports.begin(), reports.end(), message), 1);
    EXPECT_EQ(reports.back(), message);
    EXPECT_EQ(countLines(log, "The shader was stopped"), 1u);

    const auto bands = gpu->bands.size();
    EXPECT_FALSE(source->renderFrame(200.0, 64, 36));
    EXPECT_FALSE(source->renderFrame(201.0, 64, 36));
    EXPECT_EQ(gpu->bands.size(), bands);
    EXPECT_EQ(countLines(log, "The shader was stopped"), 1u);

    rowCost([](const KelUniformBlock&) { return 10us; });
    source->revet();
    EXPECT_EQ(source->compileError(), std::nullopt);
    EXPECT_TRUE(source->renderFrame(202.0, 64, 36));
    EXPECT_GT(gpu->bands.size(), bands);
}

// One band that does not finish within the whole budget stops the source at
// once, whether the device gave up waiting or the band came back late.
TEST_F(ShaderMediaSourceTest, ASingleBandOverTheBudgetStopsTheSourceAtOnce)
{
    struct Case {
        const char* name;
        bool timedOut;
    };
    for (const Case& c : {Case{"wait timed out", true}, Case{"band came back late", false}}) {
        SCOPED_TRACE(c.name);
        auto source = makeSource();
        source->loadSource(plain(0.5f));
        ASSERT_TRUE(source->renderFrame(0.0, 64, 36));
        gpu->onBand = [&](const FakeShaderGpu::Band& band, const KelUniformBlock&) {
            budgetNow += c.timedOut ? band.timeout : kShaderFrameBudget + 1ms;
            if (c.timedOut)
                gpu->nextDrawResult = ShaderGpu::DrawResult::timedOut;
        };
        EXPECT_FALSE(source->renderFrame(0.1, 64, 36));
        EXPECT_NE(source->compileError().value_or("").find("part of its frame took longer than 250 ms"),
                  std::string::npos)
            << source->compileError().value_or("");
        gpu->onBand = nullptr;
        gpu->nextDrawResult = ShaderGpu::DrawResult::completed;
        EXPECT_FALSE(source->renderFrame(0.2, 64, 36));
        source->loadSource(plain(0.5f));
        EXPECT_TRUE(source->renderFrame(0.3, 64, 36));
    }
}

}  // namespace
}  // namespace kel::shaders
