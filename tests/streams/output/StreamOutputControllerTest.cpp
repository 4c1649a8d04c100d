/*
 * Drives StreamOutputController through its two output preferences. launch builds in-memory
 * defaults, AppPreferences over them, and the controller over a RecordingFrameTapHost and a
 * ManualExecutor. settle alternates flushing the tap's send queue with draining the main executor.
 * The tests check that the tap stays attached while either output is on and detaches once both are
 * off. They also check that senders are made and destroyed once per switch, that a failed
 * switch-on clears the preference and keeps the reason, and that nothing runs after shutdown.
 */
#include "RecordingFrameTapHost.h"
#include "TapFixture.h"
#include "preferences/AppPreferences.h"
#include "platform/MainExecutor.h"
#include "platform/MemoryUserDefaults.h"
#include "streams/CanvasStreamTap.h"
#include "streams/StreamOutputController.h"

namespace kel::streams {
namespace {

using Calls = std::vector<std::string>;

class StreamOutputControllerTest : public test::OkBundle {
protected:
    void launch(bool ndiOn, bool omtOn)
    {
        // The two keys seed the preferences, so launching with one on is like starting the app
        // with that output enabled.
        m_defaults = std::make_unique<MemoryUserDefaults>(
            std::map<std::string, DefaultsValue>{{"ndiOutputEnabled", ndiOn}, {"omtOutputEnabled", omtOn}});
        m_preferences = std::make_unique<preferences::AppPreferences>(*m_defaults);
        m_controller = StreamOutputController::create(m_host, *m_preferences, m_executor);
    }

    // Lets the send queue and then the main thread run until both are idle.
    void settle()
    {
        // A fixed four rounds; a chain of hand-offs between queue and main thread longer than this
        // would still be pending when a test checks.
        for (int round = 0; round < 4; ++round) {
            m_controller->tap()->flush();
            m_executor->drain();
        }
    }

    void TearDown() override
    {
        // Only a launched controller is shut down; shutdown detaches the tap and destroys senders,
        // as the shutdown test shows.
        if (m_controller)
            m_controller->shutdown();
    }

    test::RecordingFrameTapHost m_host;
    std::shared_ptr<ManualExecutor> m_executor = std::make_shared<ManualExecutor>();
    std::unique_ptr<MemoryUserDefaults> m_defaults;
    std::unique_ptr<preferences::AppPreferences> m_preferences;
    std::shared_ptr<StreamOutputController> m_controller;
};

TEST_F(StreamOutputControllerTest, LaunchingWithBothOffAttachesNothing)
{
    launch(false, false);
    settle();
    EXPECT_TRUE(m_host.calls.empty());
    EXPECT_FALSE(m_controller->isTapAttached());
    EXPECT_EQ(m_controller->ndiOutputStatusMessage().get(), std::nullopt);
    EXPECT_EQ(m_controller->omtOutputStatusMessage().get(), std::nullopt);
    EXPECT_EQ(ndi().ndiCount("senders_created"), 0);
}

TEST_F(StreamOutputControllerTest, LaunchingWithNdiOnAttachesAtOnceAndMakesTheSender)
{
    launch(true, false);
    // The attach happens during create itself, before any settle.
    EXPECT_EQ(m_host.calls, Calls{"attach"});
    EXPECT_EQ(m_host.taps.at(0), m_controller->tap());
    settle();
    EXPECT_EQ(ndi().ndiCount("senders_created"), 1);
    EXPECT_TRUE(m_controller->tap()->isAcceptingFrames());
    EXPECT_EQ(m_controller->ndiOutputStatusMessage().get(), std::nullopt);
}

TEST_F(StreamOutputControllerTest, TheTapStaysAttachedWhileEitherOutputIsOn)
{
    struct Step {
        const char* name;
        bool ndi;  // which preference
        bool value;
        Calls calls;  // host calls after the step, in total
    };
    // Each calls list is cumulative: repeated sets, and turning one output off while the other is
    // on, add no host call; only turning both off adds the detach.
    const Step steps[] = {
        {"NDI on", true, true, {"attach"}},
        {"OMT on while NDI is on", false, true, {"attach"}},
        {"NDI on again", true, true, {"attach"}},
        {"NDI off while OMT stays on", true, false, {"attach"}},
        {"OMT off too", false, false, {"attach", "detach"}},
        {"OMT off again", false, false, {"attach", "detach"}},
    };
    launch(false, false);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        (step.ndi ? m_preferences->ndiOutputEnabled : m_preferences->omtOutputEnabled).set(step.value);
        settle();
        EXPECT_EQ(m_host.calls, step.calls);
    }
    // Across all steps each sender is made once and destroyed once, repeated sets included.
    EXPECT_EQ(ndi().ndiCount("senders_created"), 1);
    EXPECT_EQ(ndi().ndiCount("senders_destroyed"), 1);
    EXPECT_EQ(omt().omtCount("senders_created"), 1);
    EXPECT_EQ(omt().omtCount("senders_destroyed"), 1);
}

TEST_F(StreamOutputControllerTest, AFailedSwitchOnTurnsThePreferenceOffAndKeepsTheReason)
{
    launch(false, false);
    ndi().fn<decltype(fake_ndi_fail)>("fake_ndi_fail")("sender", 1);
    m_preferences->ndiOutputEnabled.set(true);
    settle();
    EXPECT_FALSE(m_preferences->ndiOutputEnabled.get());
    // The failure turns off both the live preference and its stored value.
    EXPECT_EQ(m_defaults->values().at("ndiOutputEnabled"), DefaultsValue(false));
    EXPECT_EQ(m_controller->ndiOutputStatusMessage().get(), "The NDI runtime could not create a sender.");
    // The tap was attached for the attempt and detached when it failed.
    EXPECT_EQ(m_host.calls, (Calls{"attach", "detach"}));

    // The operator tries again: the old reason goes at once. The runtime is mended first, since
    // the sender may be made on the send queue before this thread takes its next step.
    ndi().fn<decltype(fake_ndi_fail)>("fake_ndi_fail")("sender", 0);
    m_preferences->ndiOutputEnabled.set(true);
    // Checked before settle: setting the preference clears the old message synchronously.
    EXPECT_EQ(m_controller->ndiOutputStatusMessage().get(), std::nullopt);
    settle();
    EXPECT_TRUE(m_preferences->ndiOutputEnabled.get());
    EXPECT_EQ(m_controller->ndiOutputStatusMessage().get(), std::nullopt);
}

TEST_F(StreamOutputControllerTest, AfterShutdownAPreferenceChangeCallsNothing)
{
    launch(true, false);
    settle();
    m_controller->shutdown();
    EXPECT_EQ(m_host.calls, (Calls{"attach", "detach"}));
    EXPECT_EQ(ndi().ndiCount("senders_destroyed"), 1);
    // After shutdown, changing either preference and draining reaches neither the host nor the OMT
    // runtime.
    m_preferences->ndiOutputEnabled.set(false);
    m_preferences->omtOutputEnabled.set(true);
    m_executor->drain();
    EXPECT_EQ(m_host.calls, (Calls{"attach", "detach"}));
    EXPECT_EQ(omt().omtCount("senders_created"), 0);
}

}  // namespace
}  // namespace kel::streams
