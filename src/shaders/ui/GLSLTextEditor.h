#pragma once

#include <QPlainTextEdit>

namespace kel::shaders {

class GLSLSyntaxHighlighter;

// The code pane of the shader editor: plain text, undo, no substitutions,
// monospaced on a dark background, coloured by GLSLSyntaxHighlighter. GUI
// thread only.
class GLSLTextEditor final : public QPlainTextEdit {
    Q_OBJECT

public:
    // The initial text is not an undoable step.
    explicit GLSLTextEditor(const QString& initialText, QWidget* parent = nullptr);

    // The whole text as the shader sees it: block breaks as "\n", everything
    // else as typed.
    QString text() const;
    // An outside change (import, the text stored by a save): when `text`
    // differs from text(), replaces the whole text as one undo step, caret at
    // the start; emits nothing.
    void setText(const QString& text);

    GLSLSyntaxHighlighter* highlighter() const { return m_highlighter; }

Q_SIGNALS:
    // After every change the user makes (typing, paste, cut, drop, undo,
    // redo), with the whole text.
    void textEdited(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Colours the blocks in view that still wait for it, then paints.
    void paintEvent(QPaintEvent* event) override;

private:
    void applyStyle();

    GLSLSyntaxHighlighter* m_highlighter;
    bool m_replacing = false;
};

}  // namespace kel::shaders
