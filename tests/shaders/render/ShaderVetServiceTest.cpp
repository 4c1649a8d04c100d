#include "platform/SerialQueue.h"
#include "shaders/translate/ShaderShim.h"
#include "shaders/vet/ShaderVetService.h"
#include "support/FileText.h"
#include "support/shaders/RealVetService.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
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

GlslProgram passing(float red = 1.0f)
{
    return program("void main() { gl_FragColor = vec4(" + std::to_string(red) + ", 0.0, 0.0, 1.0); }");
}

GlslProgram looping()
{
    return program(fixtureText("loop-forever.frag"));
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

    // One rasteriser thread, so a looping shader burns one core at most.
    std::ifstream environ("/proc/" + std::to_string(service->helperProcessId()) + "/environ", std::ios::binary);
    std::stringstream text;
    text << environ.rdbuf();
    EXPECT_NE(text.str().find(std::string("LP_NUM_THREADS=1\0", 17)), std::string::npos);

    // A compile error is the render thread's to report, with the user's lines.
    const auto broken = service->request(program("void main() { gl_FragColor = vec4(undeclared); }"));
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
    EXPECT_TRUE(isReaped(helper));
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
    // Drawn counts as vetted.
    EXPECT_EQ(service->request(shader)->verdict().status, VetVerdict::Status::passed);
}

}  // namespace
}  // namespace kel::shaders
