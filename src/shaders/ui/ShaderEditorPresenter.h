#pragma once

#include "library/ui/SlotWindowPresenting.h"
#include "platform/MainExecutor.h"
#include "shaders/source/ShaderMediaSource.h"
#include "shaders/ui/ShaderEditorView.h"

#include <QMetaObject>
#include <QPointer>

#include <map>
#include <memory>

namespace kel::control {
class AppState;
}

namespace kel::shaders {

class ShaderEditorWindow;
class ShaderPreviewSession;

// Opens the shader editor windows: at most one per library slot, each with
// its own preview session, and forgets a window and stops its session once
// it has closed. The library window calls it through ShaderEditorPresenting.
//
// GUI thread only. Lives as long as the application (a library window is
// made anew after each close and must find the editors still open). Windows
// have no parent and are deleted only here: after a close by a posted task
// (never inside the close event), and at quit by the destructor, which
// closes every window first so that each session stops while the central
// state is still there.
class ShaderEditorPresenter final : public library::ShaderEditorPresenting {
public:
    struct Dependencies {
        std::shared_ptr<control::AppState> appState;
        std::shared_ptr<MainExecutor> mainExecutor;
        // The options of every shader source of the run (its vetting).
        ShaderMediaSource::Options sourceOptions;
        // Null: the modal open dialog.
        ShaderEditorView::ChooseShaderFile chooseShaderFile;
    };

    static constexpr int kWindowWidth = 960;
    static constexpr int kWindowHeight = 600;

    explicit ShaderEditorPresenter(Dependencies dependencies);
    ~ShaderEditorPresenter() override;
    ShaderEditorPresenter(const ShaderEditorPresenter&) = delete;
    ShaderEditorPresenter& operator=(const ShaderEditorPresenter&) = delete;

    // The slot's editor window, brought to the front when it is open;
    // otherwise a new one with the slot's shader text or the new-shader
    // template.
    void open(int slot) override;
    // After a close: removes the observer, stops the session, deletes the
    // window later.
    void forgetEditor(int slot);

    // For tests: null when the slot has no editor.
    ShaderEditorWindow* window(int slot) const;
    std::shared_ptr<ShaderPreviewSession> preview(int slot) const;

    static QString windowTitle(int slot);

private:
    struct State {
        std::map<int, QPointer<ShaderEditorWindow>> windows;
        std::map<int, std::shared_ptr<ShaderPreviewSession>> previews;
        std::map<int, QMetaObject::Connection> closeObservers;
    };

    Dependencies m_dependencies;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

}  // namespace kel::shaders
