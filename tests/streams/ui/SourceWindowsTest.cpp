/*
 * These tests drive the NDI and OMT configuration windows, and the view inside them, against a
 * RecordingSourceSlotEditing seam that records slot assignments and logs receiver and release
 * calls. The fixture seeds both discovery lists and holds one presenter per protocol; each
 * presenter opens at most one window per slot through present() and looks it up with window().
 * SourceViewTest builds a bare NDIConfigurationView over its own model so that the status line,
 * the picker and the preview can be checked without a window. Several checks depend on Qt's
 * deferred deletion, so posted DeferredDelete events are flushed explicitly.
 */
#include "streams/config/NDIConfigurationModel.h"
#include "streams/config/OMTConfigurationModel.h"
#include "streams/config/SourcePreviewContext.h"
#include "streams/model/NDISourceDiscovery.h"
#include "streams/model/OMTSourceDiscovery.h"
#include "streams/ui/NDIConfigurationPresenter.h"
#include "streams/ui/NDIConfigurationView.h"
#include "streams/ui/NDIConfigurationWindowController.h"
#include "streams/ui/OMTConfigurationPresenter.h"
#include "streams/ui/OMTConfigurationView.h"
#include "streams/ui/OMTConfigurationWindowController.h"
#include "streams/ui/SourcePreviewView.h"
#include "support/display/ProcessEventsUntil.h"
#include "support/streams/RecordingSourceSlotEditing.h"

#include "platform/LogCapture.h"
#include "platform/PixelBuffer.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace kel::streams::ui {
namespace {

using rendering::MediaAsset;
using test::processEventsUntil;
using test::RecordingSourceSlotEditing;

// Returns the first child of type T whose accessible name matches exactly, or nullptr when there
// is none; T defaults to QWidget so any control can be found.
template <typename T = QWidget>
T* named(QWidget* root, const QString& accessibleName)
{
    for (T* widget : root->findChildren<T*>())
        if (widget->accessibleName() == accessibleName)
            return widget;
    return nullptr;
}

// Collects the picker's item texts in index order, so a whole list can be compared at once.
std::vector<std::string> pickerTexts(QComboBox* picker)
{
    std::vector<std::string> texts;
    for (int i = 0; i < picker->count(); ++i)
        texts.push_back(picker->itemText(i).toStdString());
    return texts;
}

// The user picking an item: what QComboBox emits for a click or a key.
void activate(QComboBox* picker, const QString& text)
{
    const int index = picker->findText(text);
    // A fatal assertion here leaves only this helper, so the calling test goes on after a missing
    // item is reported.
    ASSERT_GE(index, 0) << text.toStdString();
    picker->setCurrentIndex(index);
    // setCurrentIndex alone does not emit activated(), so the signal the views react to is emitted
    // by hand.
    Q_EMIT picker->activated(index);
}

void runDeferredDeletes()
{
    // Runs the deleteLater() requests that are waiting in the queue without spinning a full event
    // loop, so a test can observe the moment a closed window is really deleted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Builds an opaque BGRA frame of one colour; the bytes go in blue, green, red, alpha order, so
// solid(w, h, 0, 0, 255) is pure red.
std::shared_ptr<const PixelBuffer> solid(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r)
{
    auto buffer = PixelBuffer::make(PixelFormat::bgra8, width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = buffer->row(y) + 4 * x;
            px[0] = b, px[1] = g, px[2] = r, px[3] = 255;
        }
    // publish() consumes the writable buffer and hands back a shared read-only one.
    return std::move(*buffer).publish();
}

int count(const std::vector<std::string>& calls, const std::string& call)
{
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// Both discovery lists are seeded before any presenter opens a window, so every picker starts with
// these sources.
class SourceWindowsTest : public ::testing::Test {
protected:
    SourceWindowsTest()
    {
        // "Cam 2" has no address, and "Cam 1" carries one that a saved descriptor is expected to
        // repeat.
        ndiDiscovery->sources().set({{"Cam 1", "10.0.0.1:5961"}, {"Cam 2", std::nullopt}});
        omtDiscovery->sources().set({{"10.0.0.5:6400 (Stage)", "Stage"}});
    }
    ~SourceWindowsTest() override
    {
        // The presenters go first, which closes their windows while the editing seam and discovery
        // objects still exist; the flush then deletes anything still waiting.
        ndi.reset();
        omt.reset();
        runDeferredDeletes();
    }

    // Opens or raises the NDI window for a slot and returns the presenter's entry for it.
    NDIConfigurationWindowController* openNdi(int slot)
    {
        ndi->present(slot);
        return ndi->window(slot);
    }

    // Shared by both presenters; tests set editing.assets to choose what a slot already holds and
    // read editing.assignments and editing.log to see what was saved or requested.
    RecordingSourceSlotEditing editing;
    std::shared_ptr<NDISourceDiscovery> ndiDiscovery =
        std::make_shared<NDISourceDiscovery>(NDIRuntimeStatus::available());
    std::shared_ptr<OMTSourceDiscovery> omtDiscovery =
        std::make_shared<OMTSourceDiscovery>(OMTRuntimeStatus::available());
    std::unique_ptr<NDIConfigurationPresenter> ndi = std::make_unique<NDIConfigurationPresenter>(editing, ndiDiscovery);
    std::unique_ptr<OMTConfigurationPresenter> omt = std::make_unique<OMTConfigurationPresenter>(editing, omtDiscovery);
};

TEST_F(SourceWindowsTest, OneFixedCentredWindowPerSlot)
{
    auto* window = openNdi(12);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("NDI Video \u2014 Slot 12"));
    // The size is fixed: the minimum and maximum checked below are equal, so the user cannot
    // resize the window.
    EXPECT_EQ(window->size(), QSize(620, 430));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_TRUE(window->isVisible());
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // Centred on the available area: half of 620 by 430 is 310 by 215, so the top-left corner sits
    // that far up and left of the centre.
    EXPECT_EQ(window->pos(), available.center() - QPoint(310, 215));

    window->move(window->pos() + QPoint(37, 21));
    const QPoint moved = window->pos();
    // Asking again for an open slot must return the same object and leave a position moved by the
    // user as it is.
    ndi->present(12);
    EXPECT_EQ(ndi->window(12), window) << "the open window is raised, not made again";
    EXPECT_EQ(window->pos(), moved) << "and not moved";

    auto* other = openNdi(3);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, window);
    EXPECT_EQ(other->windowTitle(), QString::fromUtf8("NDI Video \u2014 Slot 3"));

    // No control in a freshly opened window is disabled.
    for (QWidget* control : window->findChildren<QWidget*>())
        EXPECT_TRUE(control->isEnabled()) << control->metaObject()->className();
}

TEST_F(SourceWindowsTest, EveryWayOfClosingEndsTheWindow)
{
    // The three routes are the Escape key, the Close button and a programmatic close(); each must
    // behave the same way.
    const std::function<void(NDIConfigurationWindowController*)> closers[] = {
        [](auto* window) { QTest::keyClick(window, Qt::Key_Escape); },
        [](auto* window) { QTest::mouseClick(named<QPushButton>(window, "Close"), Qt::LeftButton); },
        [](auto* window) { window->close(); },
    };
    for (std::size_t i = 0; i < std::size(closers); ++i) {
        SCOPED_TRACE(i);
        // QPointer turns null when the widget is deleted, which is how the deferred delete is
        // observed.
        QPointer<NDIConfigurationWindowController> window = openNdi(12);
        ASSERT_TRUE(window);
        // Makes the window active so that the key click goes to it.
        QApplication::setActiveWindow(window);
        closers[i](window.data());
        // The presenter forgets the slot at once, even though the widget is still alive until the
        // flush below.
        EXPECT_EQ(ndi->window(12), nullptr) << "the presenter's entry is gone";
        runDeferredDeletes();
        EXPECT_TRUE(window.isNull()) << "deleted once the deferred delete ran";
    }
}

TEST_F(SourceWindowsTest, AReopenedWindowStartsFromTheSlotNotFromTheLastChoice)
{
    // The slot holds "Cam 1" on first open; the test then picks "Cam 2" without saving.
    editing.assets.insert_or_assign(12, MediaAsset::ndi("Cam 1"));
    auto* window = openNdi(12);
    auto* picker = named<QComboBox>(window, "NDI source");
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->currentText(), "Cam 1");
    activate(picker, "Cam 2");
    window->close();
    runDeferredDeletes();

    // The slot now names a source that discovery does not list, so it must show with the
    // "(Unavailable)" suffix while the model keeps the bare name.
    editing.assets.insert_or_assign(12, MediaAsset::ndi("Elsewhere"));
    window = openNdi(12);
    picker = named<QComboBox>(window, "NDI source");
    EXPECT_EQ(picker->currentText(), "Elsewhere (Unavailable)");
    EXPECT_EQ(window->model().selectedSourceName().get(), "Elsewhere");
}

TEST_F(SourceWindowsTest, SaveByButtonAndShortcutKeepsTheWindowOpen)
{
    auto* window = openNdi(12);
    // The Ctrl+S shortcut only reaches an active window.
    QApplication::setActiveWindow(window);
    activate(named<QComboBox>(window, "NDI source"), "Cam 1");
    QTest::mouseClick(named<QPushButton>(window, "Save"), Qt::LeftButton);
    EXPECT_EQ(editing.assignments.size(), 1u);
    // The button and the shortcut each add one assignment, and neither closes the window.
    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(editing.assignments.size(), 2u);
    // The saved descriptor pairs the chosen name with the address discovery reported for it.
    EXPECT_EQ(editing.assignments[1].ndi, (NDISourceDescriptor{"Cam 1", "10.0.0.1:5961"}));
    EXPECT_EQ(editing.assignments[1].slot, 12);
    EXPECT_EQ(ndi->window(12), window);
    EXPECT_TRUE(window->isVisible());

    // Return in the picker is not a Save.
    named<QComboBox>(window, "NDI source")->setFocus();
    // Return on the focused picker must not add an assignment.
    QTest::keyClick(named<QComboBox>(window, "NDI source"), Qt::Key_Return);
    EXPECT_EQ(editing.assignments.size(), 2u);
}

TEST_F(SourceWindowsTest, DestroyingThePresenterClosesItsWindows)
{
    QPointer<QWidget> a = openNdi(3);
    QPointer<QWidget> b = openNdi(4);
    editing.assets.insert_or_assign(4, MediaAsset::ndi("Cam 1"));
    // Resetting the presenter deletes its windows at once, with no deferred delete run; slot 4
    // also holds an asset at that moment.
    ndi.reset();
    EXPECT_TRUE(a.isNull());
    EXPECT_TRUE(b.isNull());
}

TEST_F(SourceWindowsTest, AWindowClosedAtQuitGoesWithThePresenterNotAfterIt)
{
    // At quit the windows close first and their deferred deletes run only after
    // the presenter and the editing seam are gone; the window must not outlive them.
    editing.assets.insert_or_assign(4, MediaAsset::ndi("Cam 1"));
    QPointer<QWidget> ndiWindow = openNdi(4);
    omt->present(5);
    QPointer<QWidget> omtWindow = omt->window(5);
    // close() only queues a deferred delete, so both windows are still alive before the resets.
    ndiWindow->close();
    omtWindow->close();
    ASSERT_FALSE(ndiWindow.isNull()) << "still waiting for its deferred delete";
    // With no flush after this, the windows must die during the presenters' destruction rather
    // than later, when the seam they refer to may already be gone.
    ndi.reset();
    omt.reset();
    EXPECT_TRUE(ndiWindow.isNull());
    EXPECT_TRUE(omtWindow.isNull());
}

TEST_F(SourceWindowsTest, OmtWindowDiffersOnlyInItsTexts)
{
    // The slot holds an OMT source that discovery does not list, so it becomes the unavailable
    // entry.
    editing.assets.insert_or_assign(13, MediaAsset::omt("host (Cam)"));
    omt->present(13);
    auto* window = omt->window(13);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("OMT Video \u2014 Slot 13"));
    EXPECT_EQ(window->size(), QSize(620, 430));
    auto* picker = named<QComboBox>(window, "OMT source");
    ASSERT_NE(picker, nullptr);
    // The order is "No selection", then the unavailable saved entry, then the discovered sources.
    EXPECT_EQ(pickerTexts(picker), (std::vector<std::string>{"No selection", "Cam (Unavailable)", "Stage"}));
    EXPECT_EQ(picker->currentText(), "Cam (Unavailable)");
    // The NDI® link label is only in the NDI window, which is checked below to open external links
    // itself.
    EXPECT_EQ(named<QLabel>(window, QString::fromUtf8("NDI®")), nullptr);
    EXPECT_NE(named<QLabel>(window, "Select an OMT source to preview it"), nullptr);

    auto* ndiWindow = openNdi(13);
    auto* link = named<QLabel>(ndiWindow, QString::fromUtf8("NDI®"));
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->openExternalLinks());
    EXPECT_TRUE(link->text().contains("https://ndi.video/"));

    // Picking "Stage" and pressing Ctrl+S must save the full descriptor that discovery listed, the
    // first field included.
    activate(picker, "Stage");
    QApplication::setActiveWindow(window);
    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(editing.assignments.size(), 1u);
    EXPECT_EQ(editing.assignments[0].omt, (OMTSourceDescriptor{"10.0.0.5:6400 (Stage)", "Stage"}));
}

// The placeholder is drawn on the black preview frame, so it must read there
// in a light window palette, whose secondary text is translucent black.
TEST_F(SourceWindowsTest, ThePlaceholderReadsOnTheBlackPreview)
{
    omt->present(5);
    // Pairs each window with the placeholder text it shows while no source is chosen.
    const std::pair<QWidget*, QString> windows[] = {
        {openNdi(4), "Select an NDI source to preview it"},
        {omt->window(5), "Select an OMT source to preview it"},
    };
    for (const auto& [window, text] : windows) {
        SCOPED_TRACE(text.toStdString());
        ASSERT_NE(window, nullptr);
        // A light palette whose placeholder colour is translucent black, which would vanish on a
        // black frame if the label used it.
        QPalette light = window->palette();
        light.setColor(QPalette::Window, QColor(236, 236, 236));
        light.setColor(QPalette::WindowText, Qt::black);
        light.setColor(QPalette::PlaceholderText, QColor(0, 0, 0, 128));
        window->setPalette(light);
        auto* placeholder = named<QLabel>(window, text);
        ASSERT_NE(placeholder, nullptr);
        ASSERT_TRUE(placeholder->isVisible());
        // grab() renders the window to an image, so the palette change is already applied.
        const QImage shown = window->grab().toImage();
        // The label's rectangle in window coordinates, so the pixels of the grabbed image under
        // the label are the ones counted.
        const QRect area(placeholder->mapTo(window, QPoint(0, 0)), placeholder->size());
        int black = 0;
        int readable = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                // Grey below 16 counts as frame background, and above 110 as a visible text
                // stroke; pixels between are ignored.
                const int grey = qGray(shown.pixel(x, y));
                black += grey < 16 ? 1 : 0;
                readable += grey > 110 ? 1 : 0;
            }
        }
        // For a 200 by 40 label that is more than 4000 of its 8000 pixels being black.
        EXPECT_GT(black, area.width() * area.height() / 2) << "the frame behind the text is black";
        EXPECT_GT(readable, 50) << "the text's strokes stand out from the black";
    }
}

// The view over a model of its own, for the states of the status line, the
// picker and the preview area.
class SourceViewTest : public SourceWindowsTest {
protected:
    // Builds a fresh host, model and view; can be called again within a test, and the old host,
    // with its view, goes before the old model it uses.
    void make(std::shared_ptr<NDISourceDiscovery> discovery, int slot = 12)
    {
        host = std::make_unique<QWidget>();
        host->resize(620, 430);
        model = std::make_unique<NDIConfigurationModel>(slot, editing, std::move(discovery));
        // The view is a child of host, so destroying host deletes it; the raw pointer is not owned
        // here.
        view = new NDIConfigurationView(*model, editing, host.get());
        view->resize(620, 430);
        host->show();
    }
    ~SourceViewTest() override
    {
        // The host, and so the view, goes before the model the view holds a reference to.
        host.reset();
        model.reset();
    }

    std::unique_ptr<QWidget> host;
    std::unique_ptr<NDIConfigurationModel> model;
    NDIConfigurationView* view = nullptr;
};

TEST_F(SourceViewTest, StatusLineShowsOneThingAtATime)
{
    // The message contains markup characters so that the check below proves they are shown as
    // text.
    make(std::make_shared<NDISourceDiscovery>(NDIRuntimeStatus::unavailable("Runtime <b>missing</b> & gone")));
    auto* status = named<QLabel>(view, "Status");
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->isVisibleTo(host.get()));
    EXPECT_EQ(status->text(), "Runtime <b>missing</b> & gone");
    // Plain text, so a runtime message is never read as rich text.
    EXPECT_EQ(status->textFormat(), Qt::PlainText);

    // With a working runtime and an empty list, the status line shows the empty-list message
    // instead.
    make(std::make_shared<NDISourceDiscovery>(NDIRuntimeStatus::available()));
    status = named<QLabel>(view, "Status");
    EXPECT_TRUE(status->isVisibleTo(host.get()));
    EXPECT_EQ(status->text(), "No NDI sources discovered");

    // The line hides as soon as one source is listed and comes back when the list empties again.
    model->discovery()->sources().set({{"Cam 1", std::nullopt}});
    EXPECT_FALSE(status->isVisibleTo(host.get()));
    model->discovery()->sources().set({});
    EXPECT_TRUE(status->isVisibleTo(host.get()));
}

TEST_F(SourceViewTest, ARuntimeWithoutSourcesNeverSaysNoneWereDiscovered)
{
    editing.assets.insert_or_assign(12, MediaAsset::ndi("Saved"));
    // Without a runtime the saved source still appears, as unavailable, and the empty-list message
    // must not appear anywhere.
    make(std::make_shared<NDISourceDiscovery>(NDIRuntimeStatus::unavailable("No runtime")));
    for (QLabel* label : view->findChildren<QLabel*>())
        EXPECT_NE(label->text(), "No NDI sources discovered");
    auto* picker = named<QComboBox>(view, "NDI source");
    EXPECT_EQ(pickerTexts(picker), (std::vector<std::string>{"No selection", "Saved (Unavailable)"}));
}

TEST_F(SourceViewTest, ListChangesRebuildThePickerWithoutChoosing)
{
    make(ndiDiscovery);
    auto* picker = named<QComboBox>(view, "NDI source");
    EXPECT_EQ(pickerTexts(picker), (std::vector<std::string>{"No selection", "Cam 1", "Cam 2"}));
    EXPECT_EQ(picker->currentText(), "No selection");
    EXPECT_FALSE(view->isShowingPreview());

    activate(picker, "Cam 2");
    // Choosing a source asks the seam for exactly one receiver, and the preview starts showing.
    EXPECT_EQ(count(editing.log->take(), "ndiReceiver(Cam 2)"), 1);
    EXPECT_TRUE(view->isShowingPreview());

    // The new list drops "Cam 2"; the names hold markup to show that picker items keep it as
    // literal text.
    ndiDiscovery->sources().set({{"Cam 1", std::nullopt}, {"<i>Cam & 3</i>", std::nullopt}});
    EXPECT_EQ(pickerTexts(picker),
              (std::vector<std::string>{"No selection", "<i>Cam & 3</i>", "Cam 1", "Cam 2 (Unavailable)"}));
    EXPECT_EQ(picker->currentText(), "Cam 2 (Unavailable)");
    // The chosen source stays selected as unavailable, and rebuilding the list creates no
    // receiver.
    EXPECT_TRUE(editing.log->take().empty()) << "a rebuild asks for no receiver";
    EXPECT_EQ(model->selectedSourceName().get(), "Cam 2");
}

TEST_F(SourceViewTest, NetworkNamesStayPlainNarrowAndExact)
{
    // The two trailing bytes cannot be shown as text, and the long name tests that width is not
    // taken from content.
    const std::string invalid = "Cam \xff\xfe";
    const std::string longName(10000, 'x');
    ndiDiscovery->sources().set({{"<b>Bold</b> & Co", std::nullopt}, {"two\nlines", std::nullopt},
                                 {invalid, std::nullopt}, {longName, std::nullopt}});
    make(ndiDiscovery);
    auto* picker = named<QComboBox>(view, "NDI source");
    EXPECT_GE(picker->findText("<b>Bold</b> & Co"), 0);
    EXPECT_GE(picker->findText(QString::fromUtf8("Cam \uFFFD\uFFFD")), 0) << "replacement characters";
    // Neither the picker nor the view grows past the window's fixed size because of the
    // 10000-character name.
    EXPECT_LE(picker->sizeHint().width(), 430);
    EXPECT_LE(view->sizeHint().width(), 620);

    // The key goes back to the central state byte for byte.
    activate(picker, QString::fromUtf8("Cam \uFFFD\uFFFD"));
    // The picker shows replacement characters, but the model receives the original bytes.
    EXPECT_EQ(model->selectedSourceName().get(), invalid);
    activate(picker, QString::fromStdString(longName));
    EXPECT_EQ(model->selectedSourceName().get(), longName);
}

TEST_F(SourceViewTest, NoSelectionShowsThePlaceholderAndLetsTheReceiverGo)
{
    make(ndiDiscovery);
    auto* picker = named<QComboBox>(view, "NDI source");
    activate(picker, "Cam 1");
    ASSERT_TRUE(view->isShowingPreview());
    ASSERT_NE(view->preview(), nullptr);
    // The receiver's address is kept only to check below that the preview lets go of it.
    const void* receiver = view->preview()->receiver().get();
    ASSERT_NE(receiver, nullptr);
    editing.log->clear();

    // Going back to "No selection" hides the preview, drops the receiver and stops the preview's
    // timer.
    activate(picker, "No selection");
    EXPECT_FALSE(view->isShowingPreview());
    EXPECT_EQ(view->preview()->receiver(), nullptr);
    EXPECT_FALSE(view->preview()->isTimerRunning());
    EXPECT_EQ(count(editing.log->take(), "releaseLater(Cam 1)"), 2) << "the model's and the preview's references";
    // After the seam drops released receivers, none is left alive under the "Cam 1" key.
    editing.dropReleased();
    EXPECT_EQ(editing.live("ndi:Cam 1"), nullptr);

    // The same preview serves the next choice.
    auto* preview = view->preview();
    activate(picker, "Cam 2");
    EXPECT_EQ(view->preview(), preview);
    EXPECT_TRUE(view->isShowingPreview());
}

TEST_F(SourceViewTest, PreviewShowsTheReceiversFrames)
{
    // A null reason clears any refusal, so the preview may create its GL context.
    SourcePreviewContext::refuseForTesting(std::nullopt);
    // A red frame, so the centre pixel shows whether frames were drawn.
    editing.frames["Cam 1"] = solid(64, 36, 0, 0, 255);
    make(ndiDiscovery);
    activate(named<QComboBox>(view, "NDI source"), "Cam 1");
    ASSERT_NE(view->preview(), nullptr);
    // Waits until at least one frame is drawn; the assertion fails if that never happens before
    // the helper gives up.
    ASSERT_TRUE(processEventsUntil([&] { return view->preview()->framesDrawn() > 0; }));
    const QImage image = view->preview()->grab().toImage();
    const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
    EXPECT_GT(centre.red(), 240);
    EXPECT_LT(centre.blue(), 15);
    // Drops the shared preview context so that it does not outlive this test.
    SourcePreviewContext::releaseShared();
}

TEST_F(SourceViewTest, WithoutAPreviewContextPreviewsAreBlackAndReceiversStillMove)
{
    LogCapture capture;
    // Makes creating the preview context fail with this reason, which should be logged once.
    SourcePreviewContext::refuseForTesting("no OpenGL 4.5 core");
    editing.frames["Cam 1"] = solid(64, 36, 0, 0, 255);
    make(ndiDiscovery);
    auto* picker = named<QComboBox>(view, "NDI source");
    activate(picker, "Cam 1");
    ASSERT_NE(view->preview(), nullptr);
    // Let a few timer periods pass.
    QElapsedTimer elapsed;
    elapsed.start();
    processEventsUntil([&] { return elapsed.elapsed() > 200; });
    const QImage image = view->preview()->grab().toImage();
    // Without a context nothing is drawn, so the preview stays black and counts no frames.
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), QColor(Qt::black));
    EXPECT_EQ(view->preview()->framesDrawn(), 0);

    editing.log->clear();
    activate(picker, "Cam 2");
    const auto calls = editing.log->take();
    EXPECT_EQ(count(calls, "ndiReceiver(Cam 2)"), 1);
    // Switching sources still creates the new receiver and releases both references to the old
    // one.
    EXPECT_EQ(count(calls, "releaseLater(Cam 1)"), 2);
    // The refusal is logged as one line under "SourcePreview", however many frames the timer
    // offered.
    EXPECT_EQ(capture.linesOf("SourcePreview").size(), 1u);
    // The refusal is static state, so it is cleared for the tests that follow.
    SourcePreviewContext::refuseForTesting(std::nullopt);
}

}  // namespace
}  // namespace kel::streams::ui
