// The editor view's widgets bound to its model: typing, controls, the
// toolbar, the status line and the preview box.
#include "preferences/AppPreferences.h"
#include "platform/ui/LocaleIntegerField.h"
#include "shaders/ui/AspectRatioBox.h"
#include "shaders/ui/EditorColors.h"
#include "shaders/ui/EditorUiFixture.h"
#include "shaders/ui/GLSLTextEditor.h"
#include "shaders/ui/ISFInputControl.h"
#include "shaders/ui/ShaderEditorView.h"
#include "shaders/ui/ShaderEditorWindow.h"
#include "shaders/ui/ShaderStatusLine.h"
#include "support/FileText.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSplitter>
#include <QTest>

namespace kel::test {
namespace {

using shaders::ShaderEditorView;
using shaders::ShaderEditorWindow;
using shaders::StatusKind;

// The shader declares two ISF inputs. "speed" is a float from 0 to 4 with default 1, and "level"
// is a long from 0 to 100 with default 10.
const std::string kFloatAndLong = R"(/*{
    "INPUTS": [
        {"NAME": "speed", "TYPE": "float", "DEFAULT": 1.0, "MIN": 0.0, "MAX": 4.0},
        {"NAME": "level", "TYPE": "long", "DEFAULT": 10, "MIN": 0, "MAX": 100}
    ]
}*/
void main() { gl_FragColor = vec4(speed, float(level), 0.0, 1.0); }
)";

class ShaderEditorViewTest : public EditorUiFixture {
protected:
    // Windows are destroyed before the sessions are stopped, and the pump then runs whatever
    // either step posted.
    ~ShaderEditorViewTest() override
    {
        windows.clear();
        for (const auto& session : sessions)
            session->stop();
        pump();
    }

    // A window holding a view over a new session, shown.
    ShaderEditorView& open(const std::string& text, int slotNumber = 3)
    {
        // Each view gets its own session, kept in `sessions` so the destructor can stop every one.
        auto session = shaders::ShaderPreviewSession::create(state, executor, sourceOptions());
        sessions.push_back(session);
        auto window = std::make_unique<ShaderEditorWindow>();
        // The close callback holds a QPointer, so it does nothing if the window has already been
        // destroyed.
        QPointer<ShaderEditorWindow> weak(window.get());
        // The file-chooser callback returns `chosenFile`. When that is empty, import behaves as if
        // no file was picked.
        auto* view = new ShaderEditorView(
            slotNumber, *state, session,
            [weak] {
                if (weak)
                    weak->close();
            },
            QString::fromStdString(text), {executor, [this](QWidget*) { return chosenFile; }});
        window->setView(view);
        // The window gets the same 960x600 size that the presenter gives its windows, and is shown
        // and pumped before the view is handed back.
        window->resize(960, 600);
        window->show();
        pump();
        // Ownership of the window moves into `windows`. The returned view reference stays valid
        // until the destructor clears that vector.
        windows.push_back(std::move(window));
        return *view;
    }
    template <typename W>
    static W* named(const QWidget& root, const QString& name)
    {
        // The search covers all descendants and returns the first widget whose accessible name
        // matches. With no match it records a test failure and returns null, so callers ASSERT_NE
        // before use.
        for (W* widget : root.findChildren<W*>())
            if (widget->accessibleName() == name)
                return widget;
        ADD_FAILURE() << "no control named " << name.toStdString();
        return nullptr;
    }
    static std::vector<QString> labelTexts(const QWidget& root)
    {
        std::vector<QString> texts;
        // isVisibleTo(&root) counts labels that would be visible whenever root is shown, whether
        // or not root itself is on screen.
        for (const auto* label : root.findChildren<QLabel*>())
            if (label->isVisibleTo(&root))
                texts.push_back(label->text());
        return texts;
    }
    static bool shows(const QWidget& root, const QString& text)
    {
        const auto texts = labelTexts(root);
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    // When empty, the import chooser yields no file.
    std::optional<std::filesystem::path> chosenFile;
    std::vector<std::shared_ptr<shaders::ShaderPreviewSession>> sessions;
    std::vector<std::unique_ptr<ShaderEditorWindow>> windows;
};

TEST_F(ShaderEditorViewTest, TypingReachesTheModelWithoutTheEditorsTextBeingReplaced)
{
    auto& view = open(kBlueShader);
    auto* editor = view.editor();
    EXPECT_TRUE(editor->hasFocus() || QApplication::focusWidget() == nullptr);
    QTextCursor cursor = editor->textCursor();
    // Position 5 is just after "void " in kBlueShader. Typing "abc" therefore lands before "main"
    // and leaves the cursor at 8.
    cursor.setPosition(5);
    editor->setTextCursor(cursor);
    QTest::keyClicks(editor, "abc");
    EXPECT_EQ(editor->textCursor().position(), 8);
    EXPECT_EQ(view.model().source(), "void abcmain() { gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0); }\n");

    // Undo steps are the typing only: no replacement by the view sits
    // between them.
    while (editor->document()->isUndoAvailable())
        editor->undo();
    // Undoing every step returns both the editor and the model to the original text. This holds
    // only if the view never replaced the document between keystrokes.
    EXPECT_EQ(editor->text().toStdString(), kBlueShader);
    EXPECT_EQ(view.model().source(), kBlueShader);
}

TEST_F(ShaderEditorViewTest, ControlsWriteTheModelAndShowWhatItStored)
{
    auto& view = open(kFloatAndLong);
    ASSERT_EQ(view.controls().size(), 2u);
    EXPECT_TRUE(view.controlsArea()->isVisible());
    EXPECT_TRUE(shows(*view.controlsArea()->widget(), "Shader Controls"));
    EXPECT_TRUE(shows(*view.controlsArea()->widget(), QStringLiteral("Save stores these values as the shader\u2019s defaults.")));
    // The controls area is capped in height, however many inputs there are.
    EXPECT_LE(view.controlsArea()->height(), ShaderEditorView::kMaximumControlsHeight);

    auto* slider = named<QSlider>(*view.controlsArea(), "speed");
    ASSERT_NE(slider, nullptr);
    // The slider maps linearly over speed's 0 to 4 range. 7500 gives 3, as the model and the value
    // label show, and 2500 is the default 1.
    slider->setValue(7500);  // as a drag does
    EXPECT_EQ(view.model().inputValues().at("speed")[0], 3);
    EXPECT_TRUE(shows(*view.controls()[0], "3"));

    auto* field = named<LocaleIntegerField>(*view.controlsArea(), "level");
    ASSERT_NE(field, nullptr);
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
    // 250 is above level's MAX of 100. The model stores 100 and the field is rewritten to show the
    // stored value, not what was typed.
    QTest::keyClicks(field, "250");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(view.model().inputValues().at("level")[0], 100);
    EXPECT_EQ(field->text(), "100");

    // The same inputs after an edit: the same controls, back at the defaults.
    const auto* first = view.controls()[0];
    view.editor()->moveCursor(QTextCursor::End);
    // Appending a space leaves the inputs unchanged. The same control objects are kept, but their
    // values go back to the defaults: the slider to 2500 (speed 1) and the field to 10.
    QTest::keyClicks(view.editor(), " ");
    ASSERT_EQ(view.controls().size(), 2u);
    EXPECT_EQ(view.controls()[0], first);
    EXPECT_EQ(slider->value(), 2500);
    EXPECT_EQ(field->text(), "10");

    // No inputs: no controls section.
    view.editor()->selectAll();
    // The selection is replaced with a shader whose INPUTS list is empty.
    QTest::keyClicks(view.editor(), "/*{\"INPUTS\": []}*/ void main() { gl_FragColor = vec4(1.0); }");
    EXPECT_TRUE(view.controls().empty());
    EXPECT_FALSE(view.controlsArea()->isVisible());
}

TEST_F(ShaderEditorViewTest, TheStageButtonFollowsStagingInAnotherEditor)
{
    auto& a = open(kBlueShader, 1);
    auto& b = open(kBlueShader, 2);
    QTest::mouseClick(a.stageButton(), Qt::LeftButton);
    EXPECT_EQ(a.stageButton()->text(), "Stage Preview Active");
    EXPECT_EQ(a.stageButton()->palette().color(QPalette::ButtonText), shaders::EditorColors::blue());
    EXPECT_EQ(b.stageButton()->text(), "Stage Preview");

    // Only one editor holds the stage at a time. Clicking b's button takes it, so a's button
    // returns to its plain text and to the view's own text colour.
    QTest::mouseClick(b.stageButton(), Qt::LeftButton);
    EXPECT_EQ(a.stageButton()->text(), "Stage Preview");
    EXPECT_EQ(a.stageButton()->palette().color(QPalette::ButtonText), a.palette().color(QPalette::ButtonText));
    EXPECT_EQ(b.stageButton()->text(), "Stage Preview Active");
}

TEST_F(ShaderEditorViewTest, TheStatusLineShowsTheErrorOrTheMessageInItsColour)
{
    auto& view = open(kBlueShader, 0);
    auto* status = view.statusLine();
    EXPECT_FALSE(status->isVisible());

    QTest::mouseClick(view.saveButton(), Qt::LeftButton);  // slot 0 cannot be saved
    ASSERT_TRUE(status->isVisible());
    // The failed save shows as an orange message with a symbol pixmap, not as a compile error.
    EXPECT_EQ(status->textLabel()->text(), "Failed to save shader to library storage.");
    EXPECT_EQ(status->textLabel()->palette().color(QPalette::WindowText), shaders::EditorColors::orange());
    EXPECT_FALSE(status->symbolLabel()->pixmap().isNull());

    view.editor()->selectAll();
    // "no shader" has neither mainImage nor main, so it gives a red, mouse-selectable compile
    // error.
    QTest::keyClicks(view.editor(), "no shader");
    pump();
    ASSERT_TRUE(status->isVisible());
    EXPECT_EQ(status->status()->kind, StatusKind::compileError);
    EXPECT_EQ(status->textLabel()->text(),
              "Shader needs mainImage(...) or main() writing a vec4 fragment output.");
    EXPECT_EQ(status->textLabel()->palette().color(QPalette::WindowText), shaders::EditorColors::red());
    EXPECT_TRUE(status->textLabel()->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));

    view.editor()->selectAll();
    // Restoring the valid shader, trimmed, hides the status line again.
    QTest::keyClicks(view.editor(), QString::fromStdString(kBlueShader).trimmed());
    pump();
    EXPECT_FALSE(status->isVisible());
}

TEST(ShaderStatusLineTest, ALongLogIsCutToThreeLinesWithTheWholeTextAsToolTip)
{
    // This test runs on a bare status line, without the fixture or a view.
    shaders::ShaderStatusLine line;
    line.resize(600, 80);
    std::string log;
    // The log has ten lines, each in the form "shader:N:1: error: something".
    for (int i = 1; i <= 10; ++i)
        log += "shader:" + std::to_string(i) + ":1: error: something\n";
    line.setStatus(shaders::StatusLine{log, StatusKind::compileError});
    const QString shown = line.textLabel()->text();
    // The shown text keeps three lines (two newlines) and ends with an ellipsis, U+2026. The
    // tooltip carries the whole ten-line log.
    EXPECT_EQ(shown.count('\n'), 2) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith("shader:1:1: error: something\nshader:2:1")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_EQ(line.textLabel()->toolTip().toStdString(), log);

    line.setStatus(shaders::StatusLine{"one line", StatusKind::message});
    EXPECT_EQ(line.textLabel()->text(), "one line");
    // Setting no status hides the line.
    line.setStatus(std::nullopt);
    EXPECT_TRUE(line.isHidden());
}

TEST_F(ShaderEditorViewTest, SaveAndCloseShortcutsWorkFromTheText)
{
    auto& view = open(kBlueShader, 3);
    QApplication::setActiveWindow(windows.back().get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(windows.back().get()));  // shortcuts act in the active window
    view.editor()->setFocus(Qt::OtherFocusReason);
    view.editor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(view.editor(), "// kept");
    // A button's shortcut clicks it a moment later, as a click would look.
    QTest::keySequence(view.editor(), QKeySequence::Save);
    // The check polls until slot 3 holds an asset, then reads back the file that the save wrote.
    ASSERT_TRUE(eventually([&] { return static_cast<bool>(slot(3).asset); })) << "Ctrl+S saved nothing";
    EXPECT_EQ(readFileText(*slot(3).asset->filePath()), kBlueShader + "// kept");

    log->clear();
    // Escape is expected to close the window through the view's close callback, stopping its
    // session and detaching from the engine.
    QTest::keyClick(view.editor(), Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return !windows.back()->isVisible(); })) << "Escape did not close the window";
    EXPECT_TRUE(sessions.back()->isStopped());
    EXPECT_TRUE(engineDetached());
}

TEST_F(ShaderEditorViewTest, ImportReplacesTheTextAsOneUndoStep)
{
    auto& view = open(kBlueShader);
    // With no chosen file, import changes nothing and leaves nothing to undo.
    chosenFile.reset();
    QTest::mouseClick(view.importButton(), Qt::LeftButton);
    EXPECT_EQ(view.editor()->text().toStdString(), kBlueShader);
    EXPECT_FALSE(view.editor()->document()->isUndoAvailable());

    // The imported file has CRLF line ends, and both the editor and the model receive them as LF.
    chosenFile = mediaFile("other.frag", "void main() {\r\n  gl_FragColor = vec4(1.0);\r\n}\r\n");
    QTest::mouseClick(view.importButton(), Qt::LeftButton);
    EXPECT_EQ(view.editor()->text(), "void main() {\n  gl_FragColor = vec4(1.0);\n}\n");
    EXPECT_EQ(view.model().source(), "void main() {\n  gl_FragColor = vec4(1.0);\n}\n");
    // A single undo takes back the whole import, and the model follows the editor.
    view.editor()->undo();
    EXPECT_EQ(view.editor()->text().toStdString(), kBlueShader);
    EXPECT_EQ(view.model().source(), kBlueShader);  // the undo is a user edit
}

TEST_F(ShaderEditorViewTest, ThePreviewKeepsTheCanvasShapeAndTheMinimumSizesHold)
{
    shaders::AspectRatioBox box;
    box.setChild(new QWidget());
    box.resize(500, 500);
    box.setAspectRatio(16.0 / 9.0);
    // At 16:9 in a 500x500 box the child is 500/(16/9) = 281.25, so 281 pixels tall. It is centred
    // at (500 - 281)/2 = 109.5, so y = 109.
    EXPECT_EQ(box.child()->geometry(), QRect(0, 109, 500, 281));
    box.setAspectRatio(1080.0 / 1920.0);
    // At 1080/1920 = 0.5625 the same numbers turn sideways: 281 wide at x = 109.
    EXPECT_EQ(box.child()->geometry(), QRect(109, 0, 281, 500));
    box.setAspectRatio(0);
    // An aspect ratio of 0 makes the child fill the whole box.
    EXPECT_EQ(box.child()->geometry(), QRect(0, 0, 500, 500));

    auto& view = open(kBlueShader);
    EXPECT_DOUBLE_EQ(view.previewBox()->aspectRatio(), 16.0 / 9.0);
    // The preview box follows the canvas-size preferences while it is open. Setting 1080x1920
    // changes its ratio to 0.5625, a portrait shape.
    preferences->canvasWidth.set(1080);
    preferences->canvasHeight.set(1920);
    EXPECT_DOUBLE_EQ(view.previewBox()->aspectRatio(), 0.5625);
    const QRect preview = view.previewBox()->child()->geometry();
    EXPECT_LT(preview.width(), preview.height());

    EXPECT_EQ(view.minimumSize(), QSize(760, 480));
    EXPECT_EQ(view.editor()->minimumWidth(), 280);
    EXPECT_EQ(view.splitter()->widget(1)->minimumWidth(), 320);
    // The splitter cannot collapse either pane below the minimum widths checked above.
    EXPECT_FALSE(view.splitter()->childrenCollapsible());
}

}  // namespace
}  // namespace kel::test
