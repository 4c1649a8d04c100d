#include "platform/LogCapture.h"
#include "platform/SerialQueue.h"
#include "shaders/render/ShaderFrameValues.h"
#include "shaders/translate/ShaderShim.h"
#include "shaders/vet/ShaderVetService.h"
#include "shaders/vet/VetFrameCost.h"
#include "support/FileText.h"
#include "support/shaders/RealVetService.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kel::shaders {
namespace {

using namespace std::chrono_literals;
constexpr auto kHangGuard = 120s;

std::string fixtureText(const std::string& name)
{
    return test::readFileText(std::string(KEL_RENDER_FIXTURES_DIR) + "/" + name);
}

GlslProgram program(const std::string& text)
{
    return ShaderShim::translate(text).glsl;
}

// A layer's vet of a text: its header defaults on a 1920 × 1080 canvas.
VetSubject subject(const std::string& text, int width = 1920, int height = 1080)
{
    const auto translated = ShaderShim::translate(text);
    return {translated.glsl, packInputValues(translated.inputs, {}, {}), width, height};
}

VetSubject passing(float red = 1.0f)
{
    return subject("void main() { gl_FragColor = vec4(" + std::to_string(red) + ", 0.0, 0.0, 1.0); }");
}

VetSubject looping()
{
    return subject(fixtureText("loop-forever.frag"));
}

std::shared_ptr<ShaderVetService> realService(std::chrono::milliseconds deadline = 3000ms)
{
    return test::makeRealVetService(deadline);
}

std::shared_ptr<ShaderVetService> fakeService(const std::string& mode)
{
    ShaderVetService::Options options;
    options.helperPath = KEL_FAKE_VET_HELPER;
    options.helperArguments = {mode};
    options.restartInterval = 0ms;
    // The others must start whatever the load; this one never will.
    if (mode == "never-ready")
        options.startDeadline = 500ms;
    return ShaderVetService::create(options);
}

bool waitUntil(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + kHangGuard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

bool isReaped(pid_t pid)
{
    errno = 0;
    return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

TEST(ShaderVetServiceTest, APassingShaderPassesOnceAndIsCachedAfterwards)
{
    auto service = realService();
    const auto verdict = service->request(passing())->wait(kHangGuard);
    EXPECT_EQ(verdict.status, VetVerdict::Status::passed) << verdict.message;
    const auto served = service->statistics().requestsServed;
    EXPECT_EQ(served, 1u);

    const auto again = service->request(passing());
    EXPECT_EQ(again->verdict().status, VetVerdict::Status::passed);
    EXPECT_EQ(service->statistics().requestsServed, served);
    EXPECT_EQ(service->statistics().cacheHits, 1u);

    // No rasteriser threads: the helper draws on its own thread, so a
    // looping shader burns one core at most and that thread's CPU time is
    // the draw's.
    std::ifstream environ("/proc/" + std::to_string(service->helperProcessId()) + "/environ", std::ios::binary);
    std::stringstream text;
    text << environ.rdbuf();
    EXPECT_NE(text.str().find(std::string("LP_NUM_THREADS=0\0", 17)), std::string::npos);

    // A compile error is the render thread's to report, with the user's lines.
    const auto broken = service->request(subject("void main() { gl_FragColor = vec4(undeclared); }"));
    EXPECT_EQ(broken->wait(kHangGuard).status, VetVerdict::Status::passed);
}

TEST(ShaderVetServiceTest, ALoopingShaderIsRefusedOnceAndTheHelperRestarts)
{
    auto service = realService();
    ASSERT_EQ(service->request(passing(0.5f))->wait(kHangGuard).status, VetVerdict::Status::passed);
    const pid_t firstHelper = service->helperProcessId();

    const auto first = service->request(looping());
    const auto second = service->request(looping());
    const auto verdict = first->wait(kHangGuard);
    EXPECT_EQ(verdict.status, VetVerdict::Status::refused);
    EXPECT_EQ(verdict.message, ShaderVetService::kTimeoutMessage);
    EXPECT_EQ(second->wait(kHangGuard).message, ShaderVetService::kTimeoutMessage);
    EXPECT_TRUE(isReaped(firstHelper));

    const auto after = service->request(passing(0.25f))->wait(kHangGuard);
    EXPECT_EQ(after.status, VetVerdict::Status::passed) << after.message;
    EXPECT_NE(service->helperProcessId(), firstHelper);
    EXPECT_EQ(service->statistics().helperStarts, 2u);
    // The refusal is remembered for the run.
    EXPECT_EQ(service->request(looping())->verdict().message, ShaderVetService::kTimeoutMessage);
}

TEST(ShaderVetServiceTest, AHelperThatCrashesMidFrameRefusesTheShader)
{
    auto service = realService(60'000ms);
    const auto ticket = service->request(looping());
    ASSERT_TRUE(waitUntil([&] { return service->statistics().inFlight && service->helperProcessId() != 0; }));
    // In flight means written or being written; the helper is drawing or
    // about to, and a crash either way is a crash during the frame.
    ::kill(service->helperProcessId(), SIGSEGV);
    const auto verdict = ticket->wait(kHangGuard);
    EXPECT_EQ(verdict.message, ShaderVetService::kCrashMessage);
}

TEST(ShaderVetServiceTest, ShutdownWithAShaderInFlightReturnsPromptlyAndResolvesIt)
{
    const int queuesBefore = SerialQueue::runningCount();
    auto service = realService(60'000ms);
    const auto ticket = service->request(looping());
    ASSERT_TRUE(waitUntil([&] { return service->statistics().inFlight && service->helperProcessId() != 0; }));
    const pid_t helper = service->helperProcessId();
    service->shutdown();
    EXPECT_EQ(ticket->verdict().message, ShaderVetService::kQuittingMessage);
    EXPECT_EQ(service->helperProcessId(), 0);
    EXPECT_TRUE(waitUntil([&] { return isReaped(helper); }));  // off the shutdown
    EXPECT_EQ(SerialQueue::runningCount(), queuesBefore);
    EXPECT_EQ(service->request(passing())->verdict().message, ShaderVetService::kQuittingMessage);
}

TEST(ShaderVetServiceTest, HelpersThatCannotServeRefuseWithTheirCause)
{
    struct Case {
        std::string mode;
        std::string message;
    };
    const Case cases[] = {
        {"no-gl", "Shaders cannot be checked before use: the helper program found no usable GL renderer (fake: no EGL "
                  "here)."},
        {"never-ready", "Shaders cannot be checked before use: the helper program did not start within 10 seconds."},
        {"garbage", ShaderVetService::kCrashMessage},
        {"wrong-id", ShaderVetService::kCrashMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        auto service = fakeService(c.mode);
        const auto verdict = service->request(passing())->wait(kHangGuard);
        EXPECT_EQ(verdict.status, VetVerdict::Status::refused);
        EXPECT_EQ(verdict.message, c.message);
        EXPECT_EQ(service->helperProcessId(), 0);
        // Unavailable refusals are not cached: the next request starts a
        // helper again (restartInterval 0 here). A crash verdict is cached.
        const bool unavailable = c.message.rfind("Shaders cannot", 0) == 0;
        const auto next = service->request(passing());
        if (unavailable) {
            EXPECT_EQ(next->wait(kHangGuard).message, c.message);
            EXPECT_EQ(service->statistics().helperStarts, 2u);
        } else {
            EXPECT_EQ(next->verdict().message, c.message);
            EXPECT_EQ(service->statistics().helperStarts, 1u);
        }
    }
}

// Which phase the deadline ran out in decides what the refusal says: only a
// program that was built and then did not finish drawing may loop forever.
TEST(ShaderVetServiceTest, ATimeoutSaysWhetherTheShaderWasStillCompilingOrDrawing)
{
    const struct {
        const char* mode;
        const char* message;
        const char* logged;
    } cases[] = {
        {"stall-building", ShaderVetService::kBuildTimeoutMessage, "A shader did not compile within 3000 ms"},
        {"stall-drawing", ShaderVetService::kTimeoutMessage, "A shader did not finish its test frame within 3000 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        LogCapture log;
        auto service = fakeService(c.mode);
        const auto verdict = service->request(passing())->wait(kHangGuard);
        EXPECT_EQ(verdict.status, VetVerdict::Status::refused);
        EXPECT_EQ(verdict.message, c.message);
        const auto lines = log.linesOf("ShaderVet");
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const LogCapture::Line& line) {
            return line.text.rfind(c.logged, 0) == 0;
        }));
        // Cached like any verdict on the program.
        EXPECT_EQ(service->request(passing())->verdict().message, c.message);
    }
}

// A long straight-line program: the software renderer takes seconds to turn
// it into code, far past the deadline here, and it draws in no time once
// built.
TEST(ShaderVetServiceTest, AShaderThatTakesLongToCompileIsNotSaidToLoopForever)
{
    std::string text = "/*{ \"INPUTS\": [] }*/\n"
                       "void main() {\n"
                       "    vec2 uv = gl_FragCoord.xy / RENDERSIZE.xy;\n"
                       "    float v0 = uv.x + TIME;\n";
    constexpr int kStatements = 600;
    for (int i = 1; i <= kStatements; ++i)
        text += "    float v" + std::to_string(i) + " = sin(v" + std::to_string(i - 1) + " * " +
                std::to_string(1.0 + i * 0.013) + " + uv.y) * cos(v" + std::to_string(i - 1) + " + " +
                std::to_string(i * 0.07) + ");\n";
    text += "    gl_FragColor = vec4(fract(v" + std::to_string(kStatements) + "), uv, 1.0);\n}\n";
    auto service = realService(300ms);
    const auto verdict = service->request(subject(text))->wait(kHangGuard);
    EXPECT_EQ(verdict.message, ShaderVetService::kBuildTimeoutMessage);
}

TEST(ShaderVetServiceTest, AMissingHelperIsNamedWithTheSystemsReason)
{
    ShaderVetService::Options options;
    options.helperPath = "/nonexistent/kelvarin-shader-vet";
    auto service = ShaderVetService::create(options);
    EXPECT_EQ(service->request(passing())->wait(kHangGuard).message,
              "Shaders cannot be checked before use: the helper program \"kelvarin-shader-vet\" could not be started "
              "(No such file or directory).");
    // Within the restart interval the same refusal comes without a new start.
    EXPECT_EQ(service->request(passing(0.1f))->wait(kHangGuard).status, VetVerdict::Status::refused);
    EXPECT_EQ(service->statistics().helperStarts, 1u);
}

TEST(ShaderVetServiceTest, RenderFramesReadsTheLastFrameBack)
{
    auto service = realService();
    HelperRenderRequest request;
    request.width = 4;
    request.height = 2;
    request.frames.resize(2);
    request.readBack = true;
    const auto shader = program("void mainImage(out vec4 c, in vec2 p) { c = p.y > 1.0 ? vec4(1, 0, 0, 1) : "
                                "vec4(0, 0, 1, 1); }");
    request.vertexSource = shader.vertexSource;
    request.fragmentSource = shader.fragmentSource;
    const auto result = service->renderFrames(request);
    ASSERT_EQ(result.verdict.status, VetVerdict::Status::passed) << result.verdict.message;
    ASSERT_TRUE(result.pixels);
    ASSERT_EQ(result.pixels->size(), 4u * 2 * 4);
    // Rows top first, BGRA: the top row is red, the bottom one blue.
    EXPECT_EQ((*result.pixels)[2], 255);
    EXPECT_EQ((*result.pixels)[0], 0);
    EXPECT_EQ((*result.pixels)[4 * 4 + 0], 255);
    EXPECT_EQ((*result.pixels)[4 * 4 + 2], 0);
    // A thumbnail is drawn small and at its own times: it never stands in
    // for the vet of a layer, which the helper still has to serve.
    const auto served = service->statistics().requestsServed;
    const auto vet = service->request({shader, {{0, 0, 0, 0}}, 1920, 1080});
    EXPECT_EQ(vet->wait(kHangGuard).status, VetVerdict::Status::passed);
    EXPECT_EQ(service->statistics().requestsServed, served + 1);
}

// A generator whose loop count is an input: cheap at a thumbnail's size,
// seconds per frame at 1920 × 1080.
std::string loopGenerator(double count)
{
    return R"(/*{ "ISFVSN": "2", "INPUTS": [ {"NAME": "n", "TYPE": "float", "DEFAULT": )" + std::to_string(count) +
           R"(, "MIN": 0.0, "MAX": 100000.0} ] }*/
void main() { float x = 0.0; for (float i = 0.0; i < n; i += 1.0) { x += sin(x + i * 0.001 + TIME); } gl_FragColor = vec4(fract(x), 0.5, 0.2, 1.0); }
)";
}

// 3600 iterations per pixel in two nested loops with fixed counts.
constexpr const char* kNestedLoops = R"(void mainImage(out vec4 c, in vec2 p) {
    float x = p.x * 0.01;
    for (int i = 0; i < 60; ++i)
        for (int j = 0; j < 60; ++j)
            x += sin(x + float(i * j) * 0.001);
    c = vec4(fract(x), 0.0, 0.0, 1.0);
})";

std::shared_ptr<ShaderVetService> realServiceWithEightThreads()
{
    auto options = test::realVetOptions();
    // The render thread's rasteriser threads on this machine class; fixed so
    // that the verdicts below do not depend on the cores of the test host.
    options.parallelism = 8;
    return ShaderVetService::create(options);
}

TEST(ShaderVetServiceTest, AFrameOverTheBudgetAtCanvasSizeIsRefusedWhateverItCostsSmall)
{
    struct Case {
        const char* what;
        std::string text;
        int width;
        int height;
        bool passes;
    };
    const Case cases[] = {
        {"loop count DEFAULT 3000 on a thumbnail-sized canvas", loopGenerator(3000), 64, 36, true},
        {"loop count DEFAULT 3000 at 1920 x 1080", loopGenerator(3000), 1920, 1080, false},
        {"loop count DEFAULT 20000 at 1920 x 1080", loopGenerator(20000), 1920, 1080, false},
        {"nested loops on a thumbnail-sized canvas", kNestedLoops, 64, 36, true},
        {"nested loops at 1920 x 1080", kNestedLoops, 1920, 1080, false},
        {"loop count DEFAULT 10 at 1920 x 1080", loopGenerator(10), 1920, 1080, true},
    };
    auto service = realServiceWithEightThreads();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        const auto verdict = service->request(subject(c.text, c.width, c.height))->wait(kHangGuard);
        if (c.passes) {
            EXPECT_EQ(verdict.status, VetVerdict::Status::passed) << verdict.message;
            EXPECT_LE(verdict.projectedMillis, double(kShaderFrameBudget.count()));
            continue;
        }
        // Refused from its projection, well before the helper's deadline.
        EXPECT_EQ(verdict.status, VetVerdict::Status::refused);
        EXPECT_EQ(verdict.message.rfind("The shader is too slow for the output: a " + std::to_string(c.width) +
                                            " × " + std::to_string(c.height) + " frame would take about ",
                                        0),
                  0u)
            << verdict.message;
        EXPECT_NE(verdict.message.find("Lower its loop counts"), std::string::npos);
        EXPECT_GT(verdict.projectedMillis, double(kShaderFrameBudget.count()));
        // The log states the cost as the refusal does.
        const std::string stated = VetFrameCost::aboutMillis(verdict.projectedMillis);
        EXPECT_NE(verdict.message.find(" take " + stated + ", "), std::string::npos) << verdict.message;
        const auto lines = log.linesOf("ShaderVet");
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const LogCapture::Line& line) {
            return line.text.find("projects to " + stated + ", ") != std::string::npos;
        })) << stated;
    }
    // No probe ran into the deadline, so the first helper served them all.
    EXPECT_EQ(service->statistics().helperStarts, 1u);
}

TEST(ShaderVetServiceTest, TheInputValuesDecideTheVerdict)
{
    auto service = realServiceWithEightThreads();
    auto cheap = subject(loopGenerator(10));
    EXPECT_EQ(service->request(cheap)->wait(kHangGuard).status, VetVerdict::Status::passed);
    auto raised = cheap;
    raised.inputs[0][0] = 3000.0f;
    const auto verdict = service->request(raised)->wait(kHangGuard);
    EXPECT_EQ(verdict.status, VetVerdict::Status::refused) << verdict.message;
}

TEST(ShaderVetServiceTest, NoShaderOfTheRealWorldCorpusIsRefusedAtCanvasSize)
{
    std::vector<std::filesystem::path> files;
    for (const char* folder : {KEL_SHADER_FIXTURES_DIR, KEL_RENDER_FIXTURES_DIR, KEL_BENCH_SHADERS_DIR})
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename() != "loop-forever.frag")
                files.push_back(entry.path());
    ASSERT_GE(files.size(), 20u);
    auto service = realService();
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const auto verdict = service->request(subject(test::readFileText(file.string())))->wait(kHangGuard);
        EXPECT_EQ(verdict.status, VetVerdict::Status::passed) << verdict.message;
    }
}

TEST(ShaderVetServiceTest, CacheKeysTellApartEverythingThatChangesAVerdict)
{
    const VetSubject base = subject(loopGenerator(10));
    struct Case {
        const char* what;
        void (*change)(VetSubject&);
    };
    const Case cases[] = {
        {"text", [](VetSubject& s) { s.program.fragmentSource += " "; }},
        {"an input value", [](VetSubject& s) { s.inputs[0][0] = 11.0f; }},
        {"one more input", [](VetSubject& s) { s.inputs.push_back({0, 0, 0, 0}); }},
        {"canvas width", [](VetSubject& s) { s.canvasWidth = 1280; }},
        {"canvas height", [](VetSubject& s) { s.canvasHeight = 720; }},
        {"width and height swapped", [](VetSubject& s) { std::swap(s.canvasWidth, s.canvasHeight); }},
    };
    for (const auto& c : cases) {
        VetSubject changed = base;
        c.change(changed);
        EXPECT_NE(ShaderVetService::keyOf(changed), ShaderVetService::keyOf(base)) << c.what;
    }
    EXPECT_EQ(ShaderVetService::keyOf(subject(loopGenerator(10))), ShaderVetService::keyOf(base));

    HelperRenderRequest thumbnail;
    thumbnail.inputs = base.inputs;
    thumbnail.frames.resize(1);
    thumbnail.vertexSource = base.program.vertexSource;
    thumbnail.fragmentSource = base.program.fragmentSource;
    EXPECT_NE(ShaderVetService::keyOf(thumbnail), ShaderVetService::keyOf(base));
}

TEST(ShaderVetServiceTest, AThumbnailTimeoutNeverStandsInForALayersVerdict)
{
    // Endless only where the frame is wider than 1000 pixels: a wide
    // thumbnail runs out of time, a layer's small probes do not.
    const std::string loop = fixtureText("loop-forever.frag");
    const auto open = loop.find("vec2 p = ");
    const std::string text = "void mainImage(out vec4 fragColor, in vec2 fragCoord) {\n    fragColor = vec4(1.0);\n"
                             "    if (iResolution.x > 1000.0) {\n" +
                             loop.substr(open, loop.find("fragColor = ") - open) +
                             "        fragColor = vec4(p, x, 1.0);\n    }\n}\n";
    // The service's own deadline: the layer's verdict below is one a layer
    // gets. The thumbnail runs out of it drawing, or still building on a
    // machine busy enough to take that long to compile: either way it is
    // refused for time.
    auto service = realService();
    const auto shader = program(text);
    HelperRenderRequest thumbnail;
    thumbnail.width = 1200;
    thumbnail.height = 2;
    thumbnail.frames.resize(1);
    thumbnail.frames[0].resolution[0] = 1200;
    thumbnail.frames[0].resolution[1] = 2;
    thumbnail.readBack = true;
    thumbnail.vertexSource = shader.vertexSource;
    thumbnail.fragmentSource = shader.fragmentSource;
    const std::string refusal = service->renderFrames(thumbnail).verdict.message;
    ASSERT_TRUE(refusal == ShaderVetService::kTimeoutMessage || refusal == ShaderVetService::kBuildTimeoutMessage)
        << refusal;
    // The thumbnail's refusal is remembered for thumbnails only.
    const auto hits = service->statistics().cacheHits;
    EXPECT_EQ(service->renderFrames(thumbnail).verdict.message, refusal);
    EXPECT_EQ(service->statistics().cacheHits, hits + 1);

    const auto verdict = service->request(subject(text))->wait(kHangGuard);
    EXPECT_EQ(verdict.status, VetVerdict::Status::passed) << verdict.message;
}

}  // namespace
}  // namespace kel::shaders
