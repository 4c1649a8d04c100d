/*
 * Drives LibraryWindowView inside a QMainWindow on top of LibraryOpsFixture's application state.
 * The tests cover imports, swaps, clears, the clear-all confirmation, presenter routing and Alt
 * tracking. The presenters are RecordingPresenter objects, and their calls are joined in shader,
 * NDI, OMT order for comparison. Message boxes are found as visible QMessageBox children of the
 * window once deferred deletions are flushed. They are answered by clicking a button by its text,
 * by sending Escape, or by closing them. Each test must call open() first, because it prepares the
 * fixture and builds the view.
 */
#include "library/ui/LibraryWindowView.h"

#include "control/AppState.h"
#include "control/appstate/LibraryOpsFixture.h"
#include "library/ImportedFileStore.h"
#include "library/LibraryStore.h"
#include "library/ui/LibraryGridView.h"
#include "library/ui/SlotWindowPresenting.h"
#include "shaders/text/ShaderFileText.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>

#include <gmock/gmock.h>

namespace kel::test {
namespace {

using rendering::MediaAsset;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One type stands in for both presenter interfaces; each call is recorded with its role and slot,
// such as "ndi.present 4".
struct RecordingPresenter final : library::ShaderEditorPresenting, library::SourceConfigurationPresenting {
    explicit RecordingPresenter(std::string role)
        : role(std::move(role))
    {
    }
    void open(int slot) override { calls.push_back(role + ".open " + std::to_string(slot)); }
    void present(int slot) override { calls.push_back(role + ".present " + std::to_string(slot)); }

    std::string role;
    std::vector<std::string> calls;
};

class LibraryWindowViewTest : public LibraryOpsFixture {
protected:
    void open()
    {
        resourceFolder = slideResources();
        ready();
        releaseSlides();
        // Save counts are read after the last quiet(): an import followed by quiet() leaves
        // saveCount() at 0.
        quiet();
        window = std::make_unique<QMainWindow>();
        // setCentralWidget gives ownership of the view to the window, so the raw pointer is valid
        // only while window lives.
        view = new library::LibraryWindowView({*state, importedFiles, *executor, shaderEditor, ndi, omt});
        window->setCentralWidget(view);
        window->resize(1200, 820);
    }

    std::vector<QMessageBox*> boxes() const
    {
        // Boxes queued with deleteLater are deleted here, so a box that has just been answered is
        // not found.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::vector<QMessageBox*> open;
        for (QMessageBox* box : window->findChildren<QMessageBox*>()) {
            if (box->isVisible())
                open.push_back(box);
        }
        return open;
    }

    static void press(QMessageBox& box, const QString& text)
    {
        // Clicks the first button whose text matches exactly, and fails the test if none does.
        for (QAbstractButton* button : box.buttons()) {
            if (button->text() == text) {
                button->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << text.toStdString();
    }

    std::vector<std::string> presenterCalls() const
    {
        std::vector<std::string> all = shaderEditor.calls;
        all.insert(all.end(), ndi.calls.begin(), ndi.calls.end());
        all.insert(all.end(), omt.calls.begin(), omt.calls.end());
        return all;
    }

    library::ImportedFileStore importedFiles{dir / "data" / "Imported"};
    RecordingPresenter shaderEditor{"shader"};
    RecordingPresenter ndi{"ndi"};
    RecordingPresenter omt{"omt"};
    std::unique_ptr<QMainWindow> window;
    library::LibraryWindowView* view = nullptr;
};

TEST_F(LibraryWindowViewTest, OneFileGoesIntoItsSlotWhateverItsNumber)
{
    open();
    // The file name starts with 007, but a single file goes to the slot it was dropped on.
    const auto file = pngFile("007 x.png");
    view->importFiles({file}, 12);
    EXPECT_EQ(state->libraryStore().asset(12), MediaAsset::image(file));
    EXPECT_FALSE(state->libraryStore().asset(7));
    EXPECT_EQ(saveCount(), 1u);
}

TEST_F(LibraryWindowViewTest, FilesThatFitAreImportedAtOnceWithoutAsking)
{
    open();
    const std::vector paths{pngFile("a.png"), pngFile("b.png"), pngFile("c.png")};
    view->importFiles(paths, 10);
    EXPECT_THAT(boxes(), IsEmpty());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(state->libraryStore().asset(10 + i), MediaAsset::image(paths[i]));
}

TEST_F(LibraryWindowViewTest, AnOverwriteAsksAndOnlyContinueImports)
{
    open();
    const auto occupant = pngFile("z.png");
    view->importFiles({occupant}, 11);
    quiet();
    const std::vector paths{pngFile("a.png"), pngFile("b.png"), pngFile("c.png")};
    // The expected text comes from LibraryImportPlanner, using the same paths, start slot 10 and
    // occupancy, where slot 11 holds z.png.
    const auto expected = library::LibraryImportPlanner::conflictMessage(
        library::LibraryImportPlanner::plan(paths, 10, [&](int n) { return state->libraryStore().asset(n).has_value(); })
            .conflict);
    ASSERT_TRUE(expected);

    // Cancel, Escape and the window's close button all leave the library as it was.
    for (const char* how : {"Cancel", "Escape", "close"}) {
        view->importFiles(paths, 10);
        auto open = boxes();
        ASSERT_EQ(open.size(), 1u) << how;
        QMessageBox& box = *open[0];
        EXPECT_EQ(box.windowTitle(), "Confirm Import");
        EXPECT_EQ(box.text(), "Confirm Import");
        EXPECT_EQ(box.informativeText().toStdString(), *expected);
        // An import stays pending while its box is open.
        EXPECT_TRUE(view->pendingImport());
        if (std::string(how) == "Cancel") {
            press(box, "Cancel");
        } else if (std::string(how) == "Escape") {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(&box, &escape);
        } else {
            box.close();
        }
        EXPECT_THAT(boxes(), IsEmpty()) << how;
        EXPECT_FALSE(view->pendingImport()) << how;
        EXPECT_FALSE(state->libraryStore().asset(10)) << how;
        EXPECT_EQ(state->libraryStore().asset(11), MediaAsset::image(occupant)) << how;
        // No save happened, since quiet() followed the occupant's import.
        EXPECT_EQ(saveCount(), 0u) << how;
    }

    // A second conflicting drop replaces the first.
    view->importFiles(paths, 10);
    const std::vector second{pngFile("d.png"), pngFile("e.png")};
    // The second drop replaces the first. Continue writes d.png to 11 and e.png to 12, while slot
    // 10 stays empty.
    view->importFiles(second, 11);
    auto open = boxes();
    ASSERT_EQ(open.size(), 1u);
    press(*open[0], "Continue");
    EXPECT_FALSE(state->libraryStore().asset(10));
    EXPECT_EQ(state->libraryStore().asset(11), MediaAsset::image(second[0]));
    EXPECT_EQ(state->libraryStore().asset(12), MediaAsset::image(second[1]));
    EXPECT_FALSE(view->pendingImport());

    // Continue imports everything, the overwrite included.
    view->importFiles(paths, 10);
    open = boxes();
    ASSERT_EQ(open.size(), 1u);
    press(*open[0], "Continue");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(state->libraryStore().asset(10 + i), MediaAsset::image(paths[i]));
}

TEST_F(LibraryWindowViewTest, ShadersOverTheSizeLimitAreNamedInABoxAndLeftOut)
{
    open();
    // One byte over kMaxShaderTextBytes; the expected message reports 1048577 bytes.
    const auto large = mediaFile("large.frag", std::string(shaders::kMaxShaderTextBytes + 1, ' '));
    const QString why = "large.frag: The shader is too large: 1048577 bytes; the limit is 1 MiB.";

    // Dropped alone, then with others: each drop shows one box of its own.
    view->importFiles({large}, 3);
    EXPECT_FALSE(state->libraryStore().asset(3));
    const std::vector paths{pngFile("a.png"), large, pngFile("b.png")};
    view->importFiles(paths, 10);
    auto open = boxes();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]->windowTitle(), "Not Imported");
    EXPECT_EQ(open[0]->informativeText(), why);
    // The other files keep their planned slots; slot 11, where the large shader would go, stays
    // empty instead of receiving b.png.
    EXPECT_EQ(state->libraryStore().asset(10), MediaAsset::image(paths[0]));
    EXPECT_FALSE(state->libraryStore().asset(11));
    EXPECT_EQ(state->libraryStore().asset(12), MediaAsset::image(paths[2]));
    press(*open[0], "OK");
    EXPECT_THAT(boxes(), IsEmpty());
}

TEST_F(LibraryWindowViewTest, SwapsAndClearsGoThroughTheSlotOperations)
{
    open();
    const auto file = pngFile("a.png");
    view->importFiles({file}, 3);
    view->importFiles({pngFile("b.png")}, 100);
    quiet();

    // These swaps either name slots outside 1..255 (0 and 256) or name the same slot twice;
    // together with the two out-of-range clears, none saves or logs.
    for (auto [source, target] : {std::pair{5, 5}, {0, 5}, {5, 256}, {3, 3}})
        view->swapSlots(source, target);
    view->clearSlot(0);
    view->clearSlot(256);
    EXPECT_EQ(saveCount(), 0u);
    EXPECT_THAT(log->calls(), IsEmpty());

    view->swapSlots(3, 9);
    EXPECT_FALSE(state->libraryStore().asset(3));
    EXPECT_EQ(state->libraryStore().asset(9), MediaAsset::image(file));
    EXPECT_EQ(saveCount(), 1u);

    view->clearSlot(100);
    EXPECT_FALSE(state->libraryStore().asset(100));
    // The fixture has already put an asset in slot 254, and clearSlot(254) leaves it there.
    const auto slide = state->libraryStore().asset(254);
    ASSERT_TRUE(slide);
    view->clearSlot(254);
    EXPECT_EQ(state->libraryStore().asset(254), slide);
}

TEST_F(LibraryWindowViewTest, ClearingTheLibraryAsksFirst)
{
    open();
    view->importFiles({pngFile("a.png")}, 3);
    quiet();

    view->requestClearAll();
    EXPECT_TRUE(view->isConfirmingClearAll());
    // A second request while the box is open still leaves exactly one box.
    view->requestClearAll();  // brings the open box forward
    auto open = boxes();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]->windowTitle(), "Are you sure you want to clear the entire library?");
    EXPECT_EQ(open[0]->text(), "Are you sure you want to clear the entire library?");
    // No is the default button, so Enter alone does not clear.
    EXPECT_EQ(open[0]->defaultButton()->text(), "No");
    press(*open[0], "No");
    EXPECT_FALSE(view->isConfirmingClearAll());
    EXPECT_TRUE(state->libraryStore().asset(3));

    view->requestClearAll();
    open = boxes();
    ASSERT_EQ(open.size(), 1u);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(open[0], &escape);
    EXPECT_FALSE(view->isConfirmingClearAll());
    EXPECT_TRUE(state->libraryStore().asset(3));
    EXPECT_EQ(saveCount(), 0u);

    view->requestClearAll();
    open = boxes();
    ASSERT_EQ(open.size(), 1u);
    press(*open[0], "Yes, Clear Library");
    // All 255 slots end up empty, slot 254 included.
    for (int n = 1; n <= 255; ++n)
        EXPECT_FALSE(state->libraryStore().asset(n)) << n;
    EXPECT_EQ(saveCount(), 1u);
}

TEST_F(LibraryWindowViewTest, DoubleClicksAndMenuItemsReachTheirPresenters)
{
    open();
    view->importFiles({pngFile("a.png")}, 1);
    state->assignNDISource(streams::NDISourceDescriptor{"Studio (Cam 1)", std::nullopt}, nullptr, 4);
    state->assignOMTSource(streams::OMTSourceDescriptor{"omt://10.0.0.2:6400", "Cam"}, nullptr, 5);
    view->importFiles({mediaFile("glow.fs", "void main() { gl_FragColor = vec4(1.0); }")}, 3);
    ASSERT_EQ(state->libraryStore().asset(3)->kind(), rendering::MediaKind::shader);

    // The image slot 1 and the empty slot 2 record nothing, the shader slot 3 opens the editor
    // twice, and slots 4 and 5 reach their source presenters. The expected list is grouped by
    // presenter rather than by call order.
    for (int slot : {1, 2, 3, 3, 4, 5})
        view->doubleClick(slot);
    view->editShader(9);
    view->configureNDI(9);
    view->configureOMT(9);
    EXPECT_THAT(presenterCalls(), ElementsAre("shader.open 3", "shader.open 3", "shader.open 9", "ndi.present 4",
                                              "ndi.present 9", "omt.present 5", "omt.present 9"));
}

TEST_F(LibraryWindowViewTest, AltIsFollowedOnlyWhileTheWindowIsShown)
{
    open();
    auto sendAlt = [&](QEvent::Type type) {
        QKeyEvent event(type, Qt::Key_Alt, type == QEvent::KeyPress ? Qt::AltModifier : Qt::NoModifier);
        QApplication::sendEvent(&view->grid(), &event);
    };
    window->show();
    sendAlt(QEvent::KeyPress);
    EXPECT_TRUE(view->isOptionHeld());
    sendAlt(QEvent::KeyRelease);
    EXPECT_FALSE(view->isOptionHeld());
    // Shift pressed with the Alt modifier still counts as Alt held.
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier | Qt::AltModifier);
    QApplication::sendEvent(&view->grid(), &shift);
    EXPECT_TRUE(view->isOptionHeld());

    window->hide();
    sendAlt(QEvent::KeyRelease);
    EXPECT_TRUE(view->isOptionHeld()) << "hidden: no longer followed";

    // Destroying the window deletes the view; an Alt press sent afterwards must not reach a filter
    // left behind by it.
    window.reset();
    QWidget other;
    QKeyEvent alt(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    QApplication::sendEvent(&other, &alt);  // reaches no filter of the gone view
}

}  // namespace
}  // namespace kel::test
