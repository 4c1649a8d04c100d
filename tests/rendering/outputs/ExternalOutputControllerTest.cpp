// The external output controller over a fake screen list, a fake engine and
// sessions that only record.
#include "preferences/AppPreferences.h"
#include "platform/MemoryUserDefaults.h"
#include "rendering/external/DisplayIdentifier.h"
#include "rendering/external/ExternalOutputController.h"
#include "support/outputs/FakeOutputEngine.h"

#include <gtest/gtest.h>

namespace kel::rendering {
namespace {

// Screen list the test edits directly; its screensChanged signal is emitted by hand to mimic a
// hot-plug.
class FakeEnumerator final : public DisplayEnumerator {
public:
    std::vector<ScreenDescription> screens() const override { return list; }
    std::vector<ScreenDescription> list;
};

// Shared between a FakeSession and the test, so the test can inspect and alter a session after the
// controller owns it.
struct SessionRecord {
    std::uint32_t id = 0;
    bool windowOpen = true;
    bool closed = false;
    int broughtToFront = 0;
};

class FakeSession final : public ExternalOutputSession {
public:
    explicit FakeSession(std::shared_ptr<SessionRecord> record)
        : m_record(std::move(record))
    {
    }
    std::uint32_t displayID() const override { return m_record->id; }
    bool isWindowOpen() const override { return m_record->windowOpen; }
    void bringToFront() override { ++m_record->broughtToFront; }
    void close() override { m_record->closed = true; }

private:
    std::shared_ptr<SessionRecord> m_record;
};

// Counts every make call and checks that an engine is passed. It returns nullptr when failing is
// set; otherwise it records the new session under the requested display ID.
class FakeSessionFactory final : public ExternalOutputSessionFactory {
public:
    std::unique_ptr<ExternalOutputSession> make(std::uint32_t id, std::shared_ptr<RenderEngineControlling> engine,
                                                std::shared_ptr<gfx::GlContext>) override
    {
        ++attempts;
        EXPECT_TRUE(engine);
        if (failing)
            return nullptr;
        made.push_back(std::make_shared<SessionRecord>(SessionRecord{id}));
        return std::make_unique<FakeSession>(made.back());
    }
    std::vector<std::shared_ptr<SessionRecord>> made;
    int attempts = 0;
    bool failing = false;
};

const ScreenDescription kBuiltIn{"eDP-1", "", "", "", 1920, 1080, 1.0};
const ScreenDescription kHdmi{"HDMI-1", "", "", "", 1280, 720, 1.0};
const ScreenDescription kDp{"DP-2", "", "", "", 3840, 2160, 1.0};
// The identifier displayIdentifier yields for kHdmi, as pinned in the listing test.
const std::uint32_t kHdmiID = 3598925172u;

// Holds everything the controller borrows. Call make only after the screens and preferences are
// set up, because construction already refreshes and may open a session.
struct ControllerFixture {
    MemoryUserDefaults defaults;
    preferences::AppPreferences preferences{defaults};
    std::shared_ptr<test::FakeOutputEngine> engine = std::make_shared<test::FakeOutputEngine>();
    FakeEnumerator screens;
    FakeSessionFactory sessions;
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::unique_ptr<ExternalOutputController> controller;

    ExternalOutputController& make()
    {
        controller =
            std::make_unique<ExternalOutputController>(engine, preferences, screens, sessions, executor);
        return *controller;
    }
};

TEST(ExternalOutputControllerTest, RefreshMakesKeepsOrClosesTheSession)
{
    // Preferred is what the preference says at refresh time. Existing is which session the
    // controller had before, and whether its window or screen is gone.
    enum class Preferred { none, absent, present };
    enum class Existing { none, onIt, onAnother, onItWindowClosed, onItScreenGone };
    struct Case {
        Preferred preferred;
        Existing existing;
        bool selected;     // selectedDisplayID is HDMI-1 afterwards
        bool made;         // a new session on HDMI-1
        bool oldClosed;    // the existing session was closed
        bool oldInFront;   // the existing session was brought to front
    };
    const Case cases[] = {
        {Preferred::none, Existing::none, false, false, false, false},
        {Preferred::none, Existing::onIt, false, false, true, false},
        {Preferred::absent, Existing::none, false, false, false, false},
        {Preferred::absent, Existing::onAnother, false, false, true, false},
        {Preferred::present, Existing::none, true, true, false, false},
        {Preferred::present, Existing::onIt, true, false, false, true},
        {Preferred::present, Existing::onAnother, true, true, true, false},
        {Preferred::present, Existing::onItWindowClosed, true, true, true, false},
        {Preferred::present, Existing::onItScreenGone, true, true, true, false},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(row++);
        ControllerFixture f;
        f.screens.list = {kBuiltIn, kHdmi, kDp};
        // Make the existing session through the controller itself.
        const bool onHdmi = c.existing == Existing::onIt || c.existing == Existing::onItWindowClosed ||
                            c.existing == Existing::onItScreenGone;
        // A preference set before make lets the constructor open the existing session, on HDMI-1
        // or DP-2 as the case requires.
        if (c.existing != Existing::none)
            f.preferences.preferredExternalDisplayID.set(onHdmi ? kHdmiID : displayIdentifier(kDp));
        auto& controller = f.make();
        std::shared_ptr<SessionRecord> existing = f.sessions.made.empty() ? nullptr : f.sessions.made.back();
        // Screen gone is simulated only by a closed window, since kHdmi stays in the screen list.
        if (c.existing == Existing::onItWindowClosed || c.existing == Existing::onItScreenGone)
            existing->windowOpen = false;  // the session window hides itself in both cases

        // The preference changes after construction, so only the refresh below reacts to it.
        switch (c.preferred) {
        case Preferred::none:
            f.preferences.preferredExternalDisplayID.set(std::nullopt);
            break;
        case Preferred::absent:
            f.preferences.preferredExternalDisplayID.set(12345u);
            break;
        case Preferred::present:
            f.preferences.preferredExternalDisplayID.set(kHdmiID);
            break;
        }
        const std::size_t before = f.sessions.made.size();
        controller.refreshExternalDisplays();
        // A preferred display missing from the list selects nothing, and without a selection any
        // existing session is closed. A live session on the chosen display is reused and brought
        // to front; one whose window has closed is replaced.
        EXPECT_EQ(controller.selectedDisplayID().get(), c.selected ? std::optional(kHdmiID) : std::nullopt);
        EXPECT_EQ(f.sessions.made.size() > before, c.made);
        if (c.made) {
            EXPECT_EQ(f.sessions.made.back()->id, kHdmiID);
            EXPECT_EQ(f.sessions.made.back()->broughtToFront, 0) << "a new session opens in front";
        }
        if (existing) {
            EXPECT_EQ(existing->closed, c.oldClosed);
            EXPECT_EQ(existing->broughtToFront, c.oldInFront ? 1 : 0);
        }
        // In every case here, a session exists exactly when a display is selected.
        EXPECT_EQ(controller.session() != nullptr, c.selected);
    }
}

TEST(ExternalOutputControllerTest, OnlyBuiltInMeansNothingWhateverThePreference)
{
    ControllerFixture f;
    f.screens.list = {kBuiltIn};
    // Even a preference naming the built-in panel selects nothing and never tries to make a
    // session.
    f.preferences.preferredExternalDisplayID.set(displayIdentifier(kBuiltIn));
    auto& controller = f.make();
    EXPECT_TRUE(controller.externalDisplays().get().empty());
    EXPECT_EQ(controller.selectedDisplayID().get(), std::nullopt);
    EXPECT_EQ(f.sessions.attempts, 0);
}

TEST(ExternalOutputControllerTest, FailedCreationKeepsTheSelectionAndRetries)
{
    ControllerFixture f;
    f.screens.list = {kHdmi};
    f.preferences.preferredExternalDisplayID.set(kHdmiID);
    f.sessions.failing = true;
    auto& controller = f.make();
    // The selection stands even though make returned nullptr, so the next refresh tries again and
    // succeeds.
    EXPECT_EQ(controller.selectedDisplayID().get(), kHdmiID);
    EXPECT_EQ(controller.session(), nullptr);
    f.sessions.failing = false;
    controller.refreshExternalDisplays();
    EXPECT_EQ(f.sessions.attempts, 2);
    EXPECT_NE(controller.session(), nullptr);
}

TEST(ExternalOutputControllerTest, UnplugAndReplugThroughScreenChanges)
{
    ControllerFixture f;
    f.screens.list = {kBuiltIn, kHdmi};
    f.preferences.preferredExternalDisplayID.set(kHdmiID);
    auto& controller = f.make();
    ASSERT_EQ(f.sessions.made.size(), 1u);

    f.screens.list = {kBuiltIn};
    // Three emits before draining coalesce into one posted refresh.
    f.screens.screensChanged.emit();
    f.screens.screensChanged.emit();
    f.screens.screensChanged.emit();
    // The refresh is posted to the executor, so the session survives until the drain.
    EXPECT_TRUE(f.sessions.made[0]->closed == false) << "nothing before the posted refresh";
    EXPECT_EQ(f.executor->drain(), 2u) << "the native-resolution delivery and one refresh";
    EXPECT_TRUE(f.sessions.made[0]->closed);
    EXPECT_EQ(controller.selectedDisplayID().get(), std::nullopt);
    // Unplugging clears the selection but keeps the stored preference, which lets the replug below
    // select HDMI-1 again.
    EXPECT_EQ(f.preferences.preferredExternalDisplayID.get(), kHdmiID);

    f.screens.list = {kBuiltIn, kHdmi};
    f.screens.screensChanged.emit();
    f.executor->drain();
    // The replug makes a fresh session instead of reviving the closed one.
    ASSERT_EQ(f.sessions.made.size(), 2u);
    EXPECT_EQ(controller.selectedDisplayID().get(), kHdmiID);

    // Another screen change keeps the session and leaves its window as the
    // operator left it; only a choice in a picker brings it to front.
    f.screens.list = {kBuiltIn, kHdmi, kDp};
    f.screens.screensChanged.emit();
    f.executor->drain();
    ASSERT_EQ(f.sessions.made.size(), 2u);
    EXPECT_EQ(f.sessions.made[1]->broughtToFront, 0);
    // A direct refresh of an already open session brings it to front.
    controller.refreshExternalDisplays();
    EXPECT_EQ(f.sessions.made[1]->broughtToFront, 1);
}

TEST(ExternalOutputControllerTest, NativeResolutionSizesTheCanvas)
{
    // Native resolution copies the screen size to the canvas, with width capped at 8192 as the
    // 10240 case shows. When the preference is set before make, it applies during construction
    // with no drain.
    for (const auto& [width, expectedWidth] : {std::pair{3840, 3840}, std::pair{10240, 8192}}) {
        ControllerFixture f;
        f.screens.list = {{"DP-1", "", "", "", width, 2160, 1.0}};
        f.preferences.preferredExternalDisplayID.set(displayIdentifier(f.screens.list[0]));
        f.preferences.useExternalDisplayNativeResolution.set(true);
        f.make();
        EXPECT_EQ(f.preferences.canvasWidth.get(), expectedWidth);
        EXPECT_EQ(f.preferences.canvasHeight.get(), 2160);
    }
    ControllerFixture f;
    f.screens.list = {kDp};
    f.preferences.preferredExternalDisplayID.set(displayIdentifier(kDp));
    f.make();
    f.executor->drain();
    EXPECT_EQ(f.preferences.canvasWidth.get(), 1920) << "off: nothing";
    // Turning the preference on later posts the update, so the canvas changes only after the next
    // drain.
    f.preferences.useExternalDisplayNativeResolution.set(true);
    EXPECT_EQ(f.preferences.canvasWidth.get(), 1920) << "applied through the executor";
    f.executor->drain();
    EXPECT_EQ(f.preferences.canvasWidth.get(), 3840);
    EXPECT_EQ(f.preferences.canvasHeight.get(), 2160);
}

TEST(ExternalOutputControllerTest, EqualListingsPublishNothing)
{
    ControllerFixture f;
    f.screens.list = {kHdmi, kDp};
    auto& controller = f.make();
    int displaysPublished = 0, selectionsPublished = 0;
    // subscribeChanges reports only changes made after subscribing, while plain subscribe also
    // delivers the current value at once.
    auto a = subscribeChanges<std::vector<ExternalDisplayDescriptor>>(
        controller.externalDisplays(), [&](const auto&) { ++displaysPublished; });
    auto b = subscribeChanges<std::optional<std::uint32_t>>(controller.selectedDisplayID(),
                                                           [&](const auto&) { ++selectionsPublished; });
    int deliveries = 0;
    auto c = controller.externalDisplays().subscribe([&](const auto&) { ++deliveries; });
    // Two refreshes over the same screens and preference must publish neither a new listing nor a
    // new selection.
    controller.refreshExternalDisplays();
    controller.refreshExternalDisplays();
    EXPECT_EQ(deliveries, 1) << "only the current value at subscription";
    EXPECT_EQ(displaysPublished + selectionsPublished, 0);
    // No preference means no selected descriptor; once the DP-2 preference is set, the refresh
    // resolves it to that screen's descriptor.
    EXPECT_EQ(controller.selectedDisplay(), std::nullopt);
    f.preferences.preferredExternalDisplayID.set(displayIdentifier(kDp));
    controller.refreshExternalDisplays();
    EXPECT_EQ(controller.selectedDisplay(), (ExternalDisplayDescriptor{displayIdentifier(kDp), "DP-2", 3840, 2160}));
}

TEST(ExternalOutputControllerTest, DestructionClosesTheSessionAndIgnoresLaterSignals)
{
    ControllerFixture f;
    f.screens.list = {kHdmi};
    f.preferences.preferredExternalDisplayID.set(kHdmiID);
    f.make();
    // This emit posts a refresh that is still pending when the controller is destroyed.
    f.screens.screensChanged.emit();
    f.controller.reset();
    EXPECT_TRUE(f.sessions.made[0]->closed);
    // The refresh posted before destruction still runs here and must not throw.
    EXPECT_NO_THROW(f.executor->drain());
    f.screens.screensChanged.emit();
    // After destruction the controller no longer listens, so the signal posts nothing.
    EXPECT_EQ(f.executor->pending(), 0u);
}

}  // namespace
}  // namespace kel::rendering
