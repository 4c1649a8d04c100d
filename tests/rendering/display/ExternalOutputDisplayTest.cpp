// Full-screen output on a second monitor of the test's private display: it
// follows the monitor being unplugged and plugged in, and a session window
// closed by hand comes back when the display is chosen again.
#include "app/OutputCommandsModel.h"
#include "preferences/AppPreferences.h"
#include "platform/MemoryUserDefaults.h"
#include "platform/QtMainExecutor.h"
#include "platform/gfx/EglSurfacelessContext.h"
#include "rendering/RenderEngine.h"
#include "rendering/external/ExternalOutputController.h"
#include "rendering/ui/MetalOutputSurfaceWindow.h"
#include "rendering/ui/QScreenDisplayEnumerator.h"
#include "rendering/ui/WindowExternalOutputSession.h"
#include "support/display/ProcessEventsUntil.h"
#include "support/display/VirtualMonitors.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>

namespace kel::rendering {
namespace {

using namespace std::chrono_literals;
// The display ID stored as the preferred external display before the controller is built; the
// first test expects the controller to report it as selected for the HDMI-1 monitor added in
// SetUp.
constexpr std::uint32_t kHdmiID = 3598925172u;

// Pumps Qt events until `done` holds, with processEventsUntil's default timeout, and passes on its
// result so each caller can assert on it.
bool waitFor(const std::function<bool()>& done)
{
    return test::processEventsUntil(done);
}

class ExternalOutputDisplayTest : public ::testing::Test {
protected:
    // The monitor is added and the preference set before the controller is constructed, so a
    // session already exists once SetUp returns; both tests check session() at once, without
    // waiting.
    void SetUp() override
    {
        // A 1280 × 720 monitor placed at x = 1920, y = 0; the tests expect the full-screen
        // window's geometry to be exactly QRect(1920, 0, 1280, 720).
        ASSERT_TRUE(test::VirtualMonitors::add("HDMI-1", 1280, 720, 1920, 0));
        RenderEngine::Dependencies deps;
        deps.contextFactory = [] { return gfx::EglSurfacelessContext::create(); };
        deps.mainExecutor = m_executor;
        m_engine = std::make_shared<RenderEngine>(std::move(deps));
        m_engine->setLogicalCanvasSize(640, 360);
        m_engine->start();
        m_preferences.preferredExternalDisplayID.set(kHdmiID);
        m_controller = std::make_unique<ExternalOutputController>(m_engine, m_preferences, m_enumerator, m_factory,
                                                                  m_executor);
    }

    // The controller goes first, so its session ends while the engine it was handed is still held
    // here; the monitor is removed last, and that result is not checked.
    void TearDown() override
    {
        m_controller.reset();
        m_engine.reset();
        test::VirtualMonitors::remove("HDMI-1");
    }

    // Null both when the controller has no session and when its session is of another type; the
    // first test waits on this to see the unplug end the session.
    WindowExternalOutputSession* session() const
    {
        return dynamic_cast<WindowExternalOutputSession*>(m_controller->session());
    }

    // Members are built in declaration order, so the defaults, enumerator and executor already
    // exist when the preferences and factory that take them are constructed.
    std::shared_ptr<QtMainExecutor> m_executor = std::make_shared<QtMainExecutor>();
    MemoryUserDefaults m_defaults;
    preferences::AppPreferences m_preferences{m_defaults};
    QScreenDisplayEnumerator m_enumerator;
    WindowExternalOutputSessionFactory m_factory{m_enumerator, m_executor};
    std::shared_ptr<RenderEngine> m_engine;
    std::unique_ptr<ExternalOutputController> m_controller;
};

TEST_F(ExternalOutputDisplayTest, FillsTheChosenMonitorAndFollowsItsPlug)
{
    ASSERT_TRUE(session());
    QWindow* window = session()->window();
    ASSERT_TRUE(waitFor([&] { return window->isExposed(); }));
    EXPECT_EQ(window->title(), QStringLiteral("External Output"));
    EXPECT_TRUE(window->windowState() & Qt::WindowFullScreen);
    EXPECT_EQ(window->geometry(), QRect(1920, 0, 1280, 720));
    EXPECT_FALSE(window->flags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(m_controller->selectedDisplayID().get(), kHdmiID);

    // Unplugging ends the session and clears the selection but keeps the stored preference, and
    // that kept preference is what brings the window back at the re-plug.
    ASSERT_TRUE(test::VirtualMonitors::remove("HDMI-1"));
    ASSERT_TRUE(waitFor([&] { return !session() && test::externalOutputWindowCount() == 0; }));
    EXPECT_EQ(m_controller->selectedDisplayID().get(), std::nullopt);
    EXPECT_EQ(m_preferences.preferredExternalDisplayID.get(), kHdmiID);

    ASSERT_TRUE(test::VirtualMonitors::add("HDMI-1", 1280, 720, 1920, 0));
    ASSERT_TRUE(waitFor([&] { return session() && session()->window()->isExposed(); }));
    EXPECT_EQ(session()->window()->geometry(), QRect(1920, 0, 1280, 720));
}

TEST_F(ExternalOutputDisplayTest, AWindowClosedByHandComesBackWhenChosenAgain)
{
    ASSERT_TRUE(session());
    ASSERT_TRUE(waitFor([&] { return session()->window()->isExposed(); }));
    // A window closed by hand leaves the session in place, only with isWindowOpen() false.
    session()->window()->close();
    EXPECT_FALSE(session()->isWindowOpen());

    // Choosing the selected display again reopens the window; the count of 1 shows that no second
    // window was added.
    app::OutputCommandsModel menu(m_preferences, *m_controller, nullptr, nullptr);
    menu.displayChosen(kHdmiID);
    ASSERT_TRUE(session());
    EXPECT_TRUE(session()->isWindowOpen());
    ASSERT_TRUE(waitFor([&] { return session()->window()->isExposed(); }));
    EXPECT_EQ(test::externalOutputWindowCount(), 1);
}

}  // namespace
}  // namespace kel::rendering
