/*
 * Checks the stream outputs when the bundle carries no NDI or OMT runtime. Each test is skipped
 * when one of the candidate libraries loads from the system. Otherwise sender creation fails with
 * runtimeNotLoaded and the loader's text. The output controller switches the stored preference
 * back off and keeps that text as its status message. The shared discoveries report the runtimes
 * as unavailable and queue no work.
 */
#include "RecordingFrameTapHost.h"
#include "preferences/AppPreferences.h"
#include "platform/LogCapture.h"
#include "platform/MainExecutor.h"
#include "platform/MemoryUserDefaults.h"
#include "streams/CanvasStreamTap.h"
#include "streams/NDISender.h"
#include "streams/OMTSender.h"
#include "streams/StreamOutputController.h"
#include "streams/model/NDISourceDiscovery.h"
#include "streams/model/OMTSourceDiscovery.h"
#include "streams/bridge/NdiBridge.h"
#include "streams/bridge/OmtBridge.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace kel::streams {
namespace {

using Calls = std::vector<std::string>;

// This bundle has no runtime; one installed on the machine would answer here.
class MissingRuntime : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* candidate : {"/usr/local/lib/libndi.so", "/usr/local/lib/libndi.so.6", "libndi.so.6",
                                      "libomt.so"}) {
            // Tried both as full paths and as bare names resolved by the loader's search path;
            // each library found is closed again at once.
            if (void* handle = dlopen(candidate, RTLD_NOW | RTLD_LOCAL)) {
                dlclose(handle);
                GTEST_SKIP() << "a real runtime answers at " << candidate;
            }
        }
    }
};

bool startsWith(const std::string& text, const std::string& prefix)
{
    // rfind from position 0 matches only at the start: ("NDI runtime", "NDI") gives 0.
    return text.rfind(prefix, 0) == 0;
}

TEST_F(MissingRuntime, SendersSayTheRuntimeIsNotLoaded)
{
    // Preset to another value, so the check shows that create wrote runtimeNotLoaded.
    SenderFailure failure = SenderFailure::emptyName;
    EXPECT_EQ(NDISender::create("Kelvarin Server", &failure), nullptr);
    EXPECT_EQ(failure, SenderFailure::runtimeNotLoaded);
    EXPECT_TRUE(startsWith(ndi_bridge_status(), "NDI runtime load failed: libndi.so.6: ")) << ndi_bridge_status();
    failure = SenderFailure::emptyName;
    EXPECT_EQ(OMTSender::create("Kelvarin Server", &failure), nullptr);
    EXPECT_EQ(failure, SenderFailure::runtimeNotLoaded);
    EXPECT_TRUE(startsWith(omt_bridge_status(), "OMT runtime load failed: libomt.so: ")) << omt_bridge_status();
}

TEST_F(MissingRuntime, TheControllerSwitchesTheOutputOffAndKeepsTheReason)
{
    LogCapture log;
    test::RecordingFrameTapHost host;
    auto executor = std::make_shared<ManualExecutor>();
    MemoryUserDefaults defaults;
    preferences::AppPreferences preferences(defaults);
    auto controller = StreamOutputController::create(host, preferences, executor);
    // Repeated rounds let work passed back and forth between the tap's send queue and the main
    // executor run to its end.
    auto settle = [&] {
        for (int round = 0; round < 4; ++round) {
            controller->tap()->flush();
            executor->drain();
        }
    };
    settle();

    preferences.ndiOutputEnabled.set(true);
    // Attaching happens at once on the preference change; the detach comes only after the failed
    // sender creation has settled.
    EXPECT_EQ(host.calls, Calls{"attach"});
    settle();
    const std::string reason = ndi_bridge_status();
    EXPECT_TRUE(startsWith(reason, "NDI runtime load failed: "));
    EXPECT_FALSE(preferences.ndiOutputEnabled.get());
    // The false is written back both to the preference and to the stored defaults.
    EXPECT_EQ(defaults.values().at("ndiOutputEnabled"), DefaultsValue(false));
    EXPECT_EQ(controller->ndiOutputStatusMessage().get(), reason);
    EXPECT_EQ(host.calls, (Calls{"attach", "detach"}));
    EXPECT_FALSE(controller->tap()->isAcceptingFrames());
    auto lines = log.linesOf("CanvasStreamTap");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::err);
    EXPECT_EQ(lines[0].text, "NDI output unavailable: " + reason);

    // Switching on again clears the message at once; the new failure sets it again.
    std::vector<std::optional<std::string>> seen;
    auto watch = controller->ndiOutputStatusMessage().subscribe([&](const auto& text) { seen.push_back(text); });
    preferences.ndiOutputEnabled.set(true);
    settle();
    // The first entry is the message already set; switching on clears it to nullopt, and the new
    // failure sets it again.
    EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{reason, std::nullopt, reason}));
    EXPECT_FALSE(preferences.ndiOutputEnabled.get());
    // Each failed attempt adds one error line.
    EXPECT_EQ(log.linesOf("CanvasStreamTap").size(), 2u);
    controller->shutdown();
}

TEST_F(MissingRuntime, TheSharedDiscoveryIsUnavailableWithTheLoadersTexts)
{
    auto executor = std::make_shared<ManualExecutor>();
    const auto ndi = NDISourceDiscovery::shared(executor);
    const auto omt = OMTSourceDiscovery::shared(executor);
    ASSERT_NE(ndi, nullptr);
    ASSERT_NE(omt, nullptr);
    EXPECT_EQ(ndi->runtimeStatus(), NDIRuntimeStatus::unavailable(ndi_bridge_status()));
    EXPECT_TRUE(startsWith(ndi_bridge_status(), "NDI runtime load failed: libndi.so.6: ")) << ndi_bridge_status();
    EXPECT_EQ(omt->runtimeStatus(), OMTRuntimeStatus::unavailable(omt_bridge_status()));
    EXPECT_TRUE(startsWith(omt_bridge_status(), "OMT runtime load failed: libomt.so: ")) << omt_bridge_status();
    // With no runtime, neither discovery queued any work.
    EXPECT_EQ(executor->drain(), 0u);
    EXPECT_TRUE(ndi->sources().get().empty());
    EXPECT_FALSE(ndi->containsSource("FAKEHOST (Cam)"));
    NDISourceDiscovery::stopShared();
    OMTSourceDiscovery::stopShared();
}

}  // namespace
}  // namespace kel::streams
