// Opening, raising, closing and forgetting shader editor windows.
#include "shaders/editor/NewShaderTemplate.h"
#include "shaders/text/ShaderFileText.h"
#include "shaders/ui/EditorUiFixture.h"
#include "shaders/ui/GLSLTextEditor.h"
#include "shaders/ui/ShaderEditorPresenter.h"
#include "shaders/ui/ShaderEditorView.h"
#include "shaders/ui/ShaderEditorWindow.h"
#include "shaders/ui/ShaderStatusLine.h"
#include "support/FileText.h"

#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTest>

namespace kel::test {
namespace {

using rendering::MediaAsset;
using shaders::ShaderEditorPresenter;
using shaders::ShaderEditorWindow;

class ShaderEditorPresenterTest : public EditorUiFixture {
protected:
    // The presenter is reset before the pump, so any tasks it posted when windows closed run with
    // no presenter left.
    ~ShaderEditorPresenterTest() override
    {
        presenter.reset();
        pump();
    }

    // A managed shader in the slot, as a drop puts it there.
    void shaderInSlot(int number, const std::string& text)
    {
        // The file name is built from the slot number: slot 7 gets "slot7.frag", holding the given
        // text.
        state->assignAsset(number, mediaFile("slot" + std::to_string(number) + ".frag", text));
    }
    QString editorText(int number) { return presenter->window(number)->view()->editor()->text(); }
    // The cursor moves to the end first, so the text is appended: typing "// unsaved" into slot 7
    // gives kBlueShader followed by "// unsaved".
    void typeInto(int number, const QString& text)
    {
        auto* editor = presenter->window(number)->view()->editor();
        editor->moveCursor(QTextCursor::End);
        QTest::keyClicks(editor, text);
    }

    // Built in a member initializer from the fixture's state and executor, which the base class
    // constructor has made by the time this runs. The null last dependency is passed as it stands.
    std::unique_ptr<ShaderEditorPresenter> presenter = std::make_unique<ShaderEditorPresenter>(
        ShaderEditorPresenter::Dependencies{state, executor, sourceOptions(), nullptr});
};

TEST_F(ShaderEditorPresenterTest, OneWindowPerSlotRaisedWithItsEditsIntact)
{
    shaderInSlot(7, kBlueShader);
    presenter->open(7);
    ShaderEditorWindow* window = presenter->window(7);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("GL Shader \u2014 Slot 7"));
    EXPECT_EQ(editorText(7).toStdString(), kBlueShader);
    typeInto(7, "// unsaved");
    // The session is taken before the second open, so the test can check that raising the window
    // keeps the same preview session.
    const auto session = presenter->preview(7);

    presenter->open(7);
    EXPECT_EQ(presenter->window(7), window);
    EXPECT_EQ(presenter->preview(7), session);
    EXPECT_EQ(editorText(7).toStdString(), kBlueShader + "// unsaved");
    // Counting the window among the top-level widgets checks that raising it did not add a second
    // entry.
    EXPECT_EQ(QApplication::topLevelWidgets().count(window), 1);
}

TEST_F(ShaderEditorPresenterTest, TwoSlotsHaveIndependentWindowsAndSessions)
{
    presenter->open(12);
    presenter->open(7);
    ASSERT_NE(presenter->window(7), presenter->window(12));
    ASSERT_NE(presenter->preview(7), presenter->preview(12));
    EXPECT_EQ(presenter->window(12)->windowTitle(), QStringLiteral("GL Shader \u2014 Slot 12"));
    EXPECT_EQ(presenter->window(7)->windowTitle(), QStringLiteral("GL Shader \u2014 Slot 7"));

    const auto twelve = presenter->preview(12);
    const QPointer<ShaderEditorWindow> window = presenter->window(7);
    const auto seven = presenter->preview(7);
    // Closing stops the slot's session at once. The presenter forgets the window only when its
    // posted task runs, so the window is still listed until the pump.
    window->close();
    EXPECT_TRUE(seven->isStopped());
    EXPECT_NE(presenter->window(7), nullptr);  // forgotten by the posted task, not in the close
    pump();
    EXPECT_EQ(presenter->window(7), nullptr);
    EXPECT_EQ(presenter->preview(7), nullptr);
    // A null QPointer after the pump means the window object was deleted, not just hidden.
    EXPECT_TRUE(window.isNull());
    EXPECT_FALSE(twelve->isStopped());
    EXPECT_TRUE(presenter->window(12)->isVisible());
}

TEST_F(ShaderEditorPresenterTest, SlotsWithoutShaderTextOpenTheTemplate)
{
    // The built-in template is pinned to a fixture file, so either one changing fails here.
    EXPECT_EQ(shaders::kNewShaderTemplate, readFileText(std::filesystem::path(KEL_SHADER_FIXTURES_DIR) /
                                                        "04-mainimage-template.frag"));
    putInSlot(5, MediaAsset::image(pngFile("photo.png")));
    // Slot 5 holds an image and slot 6 holds nothing; slot numbers 0 and 256 are opened too. All
    // four are expected to show the template.
    for (const int number : {5, 6, 0, 256}) {
        presenter->open(number);
        EXPECT_EQ(editorText(number).toStdString(), shaders::kNewShaderTemplate) << number;
    }

    // A shader file too large to read: the template, and the status line says why.
    putInSlot(8, MediaAsset::shader(mediaFile("large.frag", std::string(shaders::kMaxShaderTextBytes + 1, ' '))));
    // The file is kMaxShaderTextBytes + 1 bytes, so the message reports 1048577 bytes against the
    // 1 MiB limit.
    presenter->open(8);
    // The pump runs posted work before the status line is read.
    pump();
    EXPECT_EQ(editorText(8).toStdString(), shaders::kNewShaderTemplate);
    EXPECT_EQ(presenter->window(8)->view()->statusLine()->textLabel()->text(),
              "The shader is too large: 1048577 bytes; the limit is 1 MiB.");
}

TEST_F(ShaderEditorPresenterTest, ReopeningShowsTheSavedTextNotTheUnsavedEdits)
{
    shaderInSlot(3, kBlueShader);
    presenter->open(3);
    typeInto(3, "// saved");
    // Only "// saved" reaches storage. " and more" is typed after the save and is lost when the
    // window closes.
    presenter->window(3)->view()->model().saveShader();
    typeInto(3, " and more");
    presenter->window(3)->close();
    pump();

    presenter->open(3);
    EXPECT_EQ(editorText(3).toStdString(), kBlueShader + "// saved");
}

TEST_F(ShaderEditorPresenterTest, ClosingTheStagedEditorEndsTheStageClosingAnotherDoesNot)
{
    presenter->open(1);
    presenter->open(2);
    presenter->window(1)->view()->model().toggleStagePreview();
    // Staging is checked through identity: the state's staged source must be the very source
    // object of slot 1's session.
    const auto staged = presenter->preview(1)->shaderSource();
    ASSERT_EQ(state->stagedShaderPreviewSource().get(), staged);

    presenter->window(2)->close();
    pump();
    EXPECT_EQ(state->stagedShaderPreviewSource().get(), staged);
    presenter->window(1)->close();
    // There is no pump here, so the stage must end inside the close itself, not in a posted task.
    EXPECT_EQ(state->stagedShaderPreviewSource().get(), nullptr);
}

TEST_F(ShaderEditorPresenterTest, ACloseTaskFromAnEarlierWindowLeavesTheReopenedOneAlone)
{
    presenter->open(4);
    const auto first = presenter->preview(4);
    presenter->window(4)->close();
    presenter->open(4);  // before the cleanup task ran
    const auto second = presenter->preview(4);
    ASSERT_NE(second, first);
    EXPECT_FALSE(second->isStopped());
    // The pump runs the cleanup task posted by the first window's close. It must leave the
    // reopened window and its new session in place.
    pump();
    ASSERT_NE(presenter->window(4), nullptr);
    EXPECT_TRUE(presenter->window(4)->isVisible());
    EXPECT_EQ(presenter->preview(4), second);
    EXPECT_FALSE(second->isStopped());
}

TEST_F(ShaderEditorPresenterTest, DestroyingThePresenterClosesItsWindowsAndStopsTheirSessions)
{
    presenter->open(1);
    presenter->open(2);
    const QPointer<ShaderEditorWindow> one = presenter->window(1);
    const auto sessions = {presenter->preview(1), presenter->preview(2)};
    log->clear();
    // The reset alone, with no pump, is expected to delete the windows and stop both sessions.
    presenter.reset();
    EXPECT_TRUE(one.isNull());
    for (const auto& session : sessions)
        EXPECT_TRUE(session->isStopped());
    EXPECT_TRUE(engineDetached());
    // The cleanup tasks posted by the closes still run here, with the presenter already gone.
    pump();  // the posted tasks find no presenter
}

TEST_F(ShaderEditorPresenterTest, TheWindowIsCentredWithoutMinimiseButton)
{
    presenter->open(9);
    ShaderEditorWindow* window = presenter->window(9);
    EXPECT_EQ(window->size(), QSize(960, 600));
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    // The window is not deleted by Qt on close. The presenter's posted task forgets it and, as the
    // close tests show, the window is gone after the pump.
    EXPECT_FALSE(window->testAttribute(Qt::WA_DeleteOnClose));
    const QRect available = window->screen()->availableGeometry();
    // A tolerance of 2 pixels in Manhattan distance allows for integer rounding when the window is
    // centred on the screen's available area.
    EXPECT_LE((window->geometry().center() - available.center()).manhattanLength(), 2);
}

}  // namespace
}  // namespace kel::test
