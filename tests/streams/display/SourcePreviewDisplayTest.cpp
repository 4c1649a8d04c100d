// The source preview and the NDI window on a real X display of their own.
#include "platform/DeferredRelease.h"
#include "platform/PixelBuffer.h"
#include "platform/QtMainExecutor.h"
#include "platform/gfx/EglSurfacelessContext.h"
#include "platform/gfx/Renderer.h"
#include "streams/NDIReceiverFactory.h"
#include "streams/bridge/NdiRuntimeAbi.h"
#include "streams/config/NDIConfigurationModel.h"
#include "streams/config/SourcePreviewContext.h"
#include "streams/model/NDIReceiverPool.h"
#include "streams/model/NDISourceDiscovery.h"
#include "streams/ui/NDIConfigurationPresenter.h"
#include "streams/ui/NDIConfigurationView.h"
#include "streams/ui/NDIConfigurationWindowController.h"
#include "streams/ui/SourcePreviewView.h"
#include "support/appstate/RecordingSources.h"
#include "support/display/ProcessEventsUntil.h"
#include "support/streams/RecordingSourceSlotEditing.h"
#include "FakeRuntime.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace kel::streams::ui {
namespace {

using test::processEventsUntil;

// Fills the top half and bottom half with the two colours in BGRA byte order, always fully opaque.
std::shared_ptr<const PixelBuffer> bgraFrame(int width, int height, QColor top, QColor bottom)
{
    auto buffer = PixelBuffer::make(PixelFormat::bgra8, width, height);
    for (int y = 0; y < height; ++y) {
        const QColor c = y < height / 2 ? top : bottom;
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = buffer->row(y) + 4 * x;
            px[0] = static_cast<std::uint8_t>(c.blue());
            px[1] = static_cast<std::uint8_t>(c.green());
            px[2] = static_cast<std::uint8_t>(c.red());
            px[3] = 255;
        }
    }
    return std::move(buffer).value().publish();
}

// Compares only red, green and blue, each within the tolerance; alpha is ignored.
bool near(QColor actual, QColor expected, int tolerance = 6)
{
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

// Renders and reads back a solid colour on a context of its own, over and
// over, as the engine and the thumbnail workers do beside the GUI thread.
class EglNeighbour {
public:
    // The thread starts in the constructor. m_thread is declared last, so the atomics it reads are
    // already initialised when run() begins.
    EglNeighbour()
        : m_thread([this] { run(); })
    {
    }
    // run() checks m_stop once per round, so join returns after the current read-back ends.
    ~EglNeighbour()
    {
        m_stop = true;
        m_thread.join();
    }
    int rounds() const { return m_rounds; }
    int wrong() const { return m_wrong; }

private:
    void run()
    {
        // The context is created and used only on this thread, beside the GUI thread's preview
        // context.
        auto context = gfx::EglSurfacelessContext::create();
        {
            // The renderer is scoped so that it is destroyed before the context it draws on.
            gfx::Renderer renderer(*context);
            const auto image = gfx::Image::constantColor({0, 0.5, 1, 1});
            while (!m_stop) {
                const auto pixels = renderer.readRGBAFloat(image, {0, 0, 8, 8});
                // The result holds 8×8 pixels of four floats each. The first pixel must have green
                // near 0.5 and blue near 1; anything else counts as a wrong round.
                if (pixels.size() != 8 * 8 * 4 || std::abs(pixels[1] - 0.5f) > 0.01f || pixels[2] < 0.99f)
                    ++m_wrong;
                ++m_rounds;
            }
        }
    }
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_rounds{0};
    std::atomic<int> m_wrong{0};
    std::thread m_thread;
};

TEST(SourcePreviewDisplayTest, PaintsTheSamePictureAsHeadlessBesideAnotherGlThread)
{
    auto log = std::make_shared<test::CallLog>();
    auto receiver = std::make_shared<test::RecordingReceiver>("a", log);
    receiver->setFrame(bgraFrame(1920, 1080, Qt::red, Qt::blue));
    std::vector<std::shared_ptr<const void>> released;
    EglNeighbour neighbour;

    QWidget window;
    window.resize(640, 480);
    // Every receiver the view hands over is collected in released, so the test can tell which one
    // was given up.
    auto* view = new SourcePreviewView(receiver, [&](std::shared_ptr<const void> r) { released.push_back(r); },
                                       &window);
    view->resize(640, 480);
    window.show();
    // Waits for three drawn frames, so the preview has gone past its first paint.
    ASSERT_TRUE(processEventsUntil([&] { return view->framesDrawn() >= 3; }));
    // At a ratio of 1, widget pixels match the 640×480 headless picture, so the same bar rows
    // apply.
    ASSERT_EQ(view->devicePixelRatioF(), 1.0);
    SourcePreviewContext* context = SourcePreviewContext::shared();
    ASSERT_NE(context, nullptr);

    // The same letterbox as the headless test: 60 black rows at top and bottom, red at row 61 and
    // blue at row 418.
    const auto checkBars = [](const QImage& image, const char* what) {
        SCOPED_TRACE(what);
        ASSERT_EQ(image.size(), QSize(640, 480));
        for (int y : {10, 58, 421, 470})
            EXPECT_TRUE(near(image.pixelColor(320, y), Qt::black)) << "row " << y;
        EXPECT_TRUE(near(image.pixelColor(320, 61), Qt::red));
        EXPECT_TRUE(near(image.pixelColor(320, 418), Qt::blue));
    };
    checkBars(view->grab().toImage(), "widget grab");
    // The window must be exposed before grabbing. The grab is retried until red appears, because
    // the screen can lag behind the widget.
    ASSERT_TRUE(processEventsUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    QImage screen;
    ASSERT_TRUE(processEventsUntil([&] {
        screen = window.screen()->grabWindow(window.winId()).toImage();
        return near(screen.pixelColor(320, 61), Qt::red);
    }));
    checkBars(screen, "X window grab");

    auto green = std::make_shared<test::RecordingReceiver>("b", log);
    green->setFrame(bgraFrame(1920, 1080, Qt::green, Qt::green));
    view->setReceiver(green);
    // Setting a new receiver hands the old one over at once, not on the next paint.
    EXPECT_EQ(released.size(), 1u);
    // The view hands the receiver over as a ReceiverFrameSource, so the expected address is taken
    // through that base class.
    EXPECT_EQ(released[0].get(), static_cast<const void*>(static_cast<rendering::ReceiverFrameSource*>(receiver.get())));
    ASSERT_TRUE(processEventsUntil([&] { return near(view->grab().toImage().pixelColor(320, 240), Qt::green); }));

    // A receiver with no frame leaves the preview black.
    view->setReceiver(std::make_shared<test::RecordingReceiver>("c", log));
    ASSERT_TRUE(processEventsUntil([&] { return near(view->grab().toImage().pixelColor(320, 240), Qt::black); }));
    EXPECT_EQ(SourcePreviewContext::shared(), context) << "one preview context for the process";

    // Waits for a few neighbour rounds, so its read-backs overlapped the preview drawing before
    // they are checked.
    ASSERT_TRUE(processEventsUntil([&] { return neighbour.rounds() > 3; }));
    EXPECT_EQ(neighbour.wrong(), 0) << "the other thread's read-back was disturbed";
    // Drops the process-wide preview context so later tests start without it.
    SourcePreviewContext::releaseShared();
}

class NdiWindowDisplayTest : public ::testing::Test {
protected:
    // Pushes a 1280×720 UYVY frame (2 bytes per pixel, hence the 1280 * 2 stride) for Cam 1 until
    // stopped. sleep_until on a deadline that advances by 33 ms keeps the pace even when a push is
    // slow.
    void pushFrames(std::atomic<bool>& stop)
    {
        FakeVideoSpec spec{ndiabi::kFourCCUyvy, 1280, 720, 1280 * 2, 0, 0, 0x80, 0x80, 0};
        auto push = runtime.fn<decltype(fake_ndi_push_video)>("fake_ndi_push_video");
        auto next = std::chrono::steady_clock::now();
        while (!stop) {
            push("Cam 1", &spec);
            next += std::chrono::milliseconds(33);
            std::this_thread::sleep_until(next);
        }
    }
    // Names and URLs are parallel arrays; a null URL lists that source with none.
    void setSources(const std::vector<const char*>& names, const std::vector<const char*>& urls)
    {
        runtime.fn<decltype(fake_ndi_set_sources)>("fake_ndi_set_sources")(names.data(), urls.data(),
                                                                          static_cast<int>(names.size()));
    }

    test::FakeRuntime runtime{test::bundleRuntimePath("libndi.so")};
};

TEST_F(NdiWindowDisplayTest, PreviewsSavesAndLetsGoOfARuntimeSource)
{
    setSources({"Cam 1", "Cam 2"}, {"10.0.0.1:5961", nullptr});
    // Discovery posts to the Qt main executor, so its list changes only while events are
    // processed.
    auto discovery = NDISourceDiscovery::shared(std::make_shared<QtMainExecutor>());
    ASSERT_TRUE(discovery->runtimeStatus().isAvailable()) << discovery->runtimeStatus().statusText();
    ASSERT_TRUE(processEventsUntil([&] { return discovery->sources().get().size() == 2; }));

    NDIReceiverPool pool(discovery, NDIReceiverFactory());
    test::RecordingSourceSlotEditing editing;
    editing.release = std::make_shared<DeferredRelease>();
    // The seam's NDI factory takes receivers from the pool, so the window previews the fake
    // runtime's real frames.
    editing.ndiFactory = [&](const std::string& name) { return pool.receiverFor(name); };
    std::atomic<bool> stop{false};
    std::thread feeder([&] { pushFrames(stop); });

    auto presenter = std::make_unique<NDIConfigurationPresenter>(editing, discovery);
    presenter->present(12);
    auto* window = presenter->window(12);
    ASSERT_NE(window, nullptr);
    auto* picker = window->view()->picker();
    const int index = picker->findText("Cam 1");
    ASSERT_GE(index, 0);
    picker->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, so the test emits it to pick Cam 1 as a user would.
    Q_EMIT picker->activated(index);

    // Y, Cb and Cr of 128: mid grey in video range.
    const QColor grey(130, 130, 130);
    ASSERT_NE(window->view()->preview(), nullptr);
    ASSERT_TRUE(processEventsUntil([&] {
        const QImage image = window->view()->preview()->grab().toImage();
        return near(image.pixelColor(image.width() / 2, image.height() / 2), grey);
    }));
    // Saves a screenshot of the window into the build tree.
    const QString screens = QStringLiteral(KEL_BUILD_DIR "/screens");
    QDir().mkpath(screens);
    EXPECT_TRUE(window->grab().save(screens + "/ndi-window.png"));

    QApplication::setActiveWindow(window);
    // Ctrl+S saves the choice; the assignment carries the URL from discovery and the frame being
    // previewed.
    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(editing.assignments.size(), 1u);
    EXPECT_EQ(editing.assignments[0].ndi, (NDISourceDescriptor{"Cam 1", "10.0.0.1:5961"}));
    EXPECT_NE(editing.assignments[0].frame, nullptr);
    editing.assignments.clear();

    // Once Cam 1 leaves the runtime's list, the picker keeps it chosen as an unavailable row and
    // the status line stays hidden.
    setSources({"Cam 2"}, {nullptr});
    ASSERT_TRUE(processEventsUntil([&] { return picker->findText("Cam 1 (Unavailable)") >= 0; }));
    EXPECT_EQ(picker->currentText(), "Cam 1 (Unavailable)");
    EXPECT_FALSE(window->view()->statusLine()->isVisibleTo(window));

    // Escape pressed on the X server (not sent to a widget: Qt matches a
    // window's shortcuts on that path) while the picker's list is open closes
    // only the list: the window stays, its choice as it was. The next Escape
    // closes it. (No ASSERT from here on: the feeder thread is joined below.)
    EXPECT_EQ(std::system("command -v xdotool >/dev/null"), 0) << "xdotool is needed to press keys on the display";
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window)) << "the window never got the keyboard";
    picker->showPopup();
    EXPECT_TRUE(processEventsUntil([&] { return picker->view()->isVisible() && QApplication::activePopupWidget(); }));
    EXPECT_EQ(std::system("xdotool key Escape"), 0);
    // The key closes the list and would close the window in the same
    // delivery, so both have happened once the list is closed.
    EXPECT_TRUE(processEventsUntil([&] { return !picker->view()->isVisible(); })) << "the list stayed open";
    const bool stayed = presenter->window(12) == window;
    EXPECT_TRUE(stayed) << "Escape on the list closed the window";
    if (stayed) {
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(picker->currentText(), "Cam 1 (Unavailable)");
        QTest::keyClick(window, Qt::Key_Escape);
    }
    EXPECT_TRUE(editing.assignments.empty());
    EXPECT_EQ(presenter->window(12), nullptr);
    // Deletes the window scheduled for deferred deletion, so it hands over its receiver before
    // feeding stops.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    stop = true;
    feeder.join();
    // Shutting down the release queue drops the queued receivers. The runtime then counts one
    // destroyed receiver, the pool's receiver for Cam 1.
    editing.release->shutdown();
    EXPECT_EQ(runtime.ndiCount("receivers_destroyed"), 1);
    // Stops shared discovery and drops the preview context, so no process-wide state reaches later
    // tests.
    NDISourceDiscovery::stopShared();
    SourcePreviewContext::releaseShared();
}

}  // namespace
}  // namespace kel::streams::ui
