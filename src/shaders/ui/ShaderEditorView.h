#pragma once

#include "platform/MainExecutor.h"
#include "platform/Observable.h"
#include "shaders/editor/ShaderEditorModel.h"
#include "shaders/isf/ISFDocument.h"

#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class QSplitter;
class QVBoxLayout;

namespace kel::control {
class AppState;
}

namespace kel::rendering {
class MetalOutputSurfaceView;
}

namespace kel::shaders {

class AspectRatioBox;
class GLSLTextEditor;
class ISFInputControl;
class ShaderPreviewSession;
class ShaderStatusLine;

// The content of a shader editor window: the code on the left, the live
// preview at the canvas's shape and the ISF controls on the right, and a
// toolbar (Import…, the stage button, the status line, Save, Close). It
// shows one ShaderEditorModel, which it owns, and hands it every user edit.
//
// GUI thread only. The text binding is one-directional per keystroke: the
// editor's edits go to the model, and the model's text goes back into the
// editor only when it differs from the text last exchanged with it (an
// import, a header rewritten by a save), so typing never replaces the text.
class ShaderEditorView final : public QWidget {
public:
    using ChooseShaderFile = std::function<std::optional<std::filesystem::path>(QWidget* parent)>;

    struct Dependencies {
        std::shared_ptr<MainExecutor> mainExecutor;
        // Null: a modal open dialog for one existing .frag, .fs or .glsl file.
        ChooseShaderFile chooseShaderFile;
    };

    static constexpr int kMinimumWidth = 760;
    static constexpr int kMinimumHeight = 480;
    static constexpr int kMinimumCodeWidth = 280;
    static constexpr int kMinimumPreviewPaneWidth = 320;
    static constexpr int kMaximumControlsHeight = 220;

    ShaderEditorView(int slot, control::AppState& appState, std::shared_ptr<ShaderPreviewSession> preview,
                     std::function<void()> close, const QString& initialText, Dependencies dependencies,
                     QWidget* parent = nullptr);
    ~ShaderEditorView() override;

    // The modal open dialog the view uses when given none.
    static std::optional<std::filesystem::path> chooseWithDialog(QWidget* parent);

    ShaderEditorModel& model() { return *m_model; }

    // For tests.
    GLSLTextEditor* editor() const { return m_editor; }
    AspectRatioBox* previewBox() const { return m_previewBox; }
    rendering::MetalOutputSurfaceView* previewView() const { return m_previewView; }
    QScrollArea* controlsArea() const { return m_controlsArea; }
    const std::vector<ISFInputControl*>& controls() const { return m_controls; }
    QPushButton* importButton() const { return m_importButton; }
    QPushButton* stageButton() const { return m_stageButton; }
    QPushButton* saveButton() const { return m_saveButton; }
    QPushButton* closeButton() const { return m_closeButton; }
    ShaderStatusLine* statusLine() const { return m_statusLine; }
    QSplitter* splitter() const { return m_splitter; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makePreviewPane(Dependencies& dependencies);
    QLayout* makeToolbar();
    void importFromFile();
    void refresh();
    void refreshControls();
    void refreshStageButton();

    std::unique_ptr<ShaderEditorModel> m_model;
    std::function<void()> m_close;
    ChooseShaderFile m_chooseShaderFile;
    // The text last handed to or taken from the editor.
    QString m_exchangedText;
    std::vector<ISFDocument::Input> m_shownInputs;
    bool m_appeared = false;

    QSplitter* m_splitter = nullptr;
    GLSLTextEditor* m_editor = nullptr;
    AspectRatioBox* m_previewBox = nullptr;
    rendering::MetalOutputSurfaceView* m_previewView = nullptr;
    QScrollArea* m_controlsArea = nullptr;
    QVBoxLayout* m_controlsLayout = nullptr;
    std::vector<ISFInputControl*> m_controls;
    QPushButton* m_importButton = nullptr;
    QPushButton* m_stageButton = nullptr;
    ShaderStatusLine* m_statusLine = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_closeButton = nullptr;

    // Last member: ends before the model and the widgets it refreshes.
    Subscription m_modelChanged;
};

}  // namespace kel::shaders
