#pragma once

#include <QWidget>

namespace kel::shaders {

class ShaderEditorView;

// One shader editor window: a top-level widget without parent holding its
// ShaderEditorView. Titled, closable and resizable, without a minimise
// button (a window manager may still offer one) and without a menu bar.
// Closing never deletes it (the presenter decides when it goes); every way
// of closing (the title bar, "Close", Escape) runs closeEvent, which stops
// the view's preview and then tells the presenter. GUI thread only.
class ShaderEditorWindow final : public QWidget {
    Q_OBJECT

public:
    static constexpr Qt::WindowFlags kFlags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                              Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint;

    ShaderEditorWindow();

    // Takes ownership of the view, the window's only child.
    void setView(ShaderEditorView* view);
    ShaderEditorView* view() const { return m_view; }

Q_SIGNALS:
    void willClose();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    ShaderEditorView* m_view = nullptr;
};

}  // namespace kel::shaders
