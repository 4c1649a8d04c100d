#pragma once

#include "shaders/editor/ShaderEditorModel.h"

#include <QWidget>

#include <optional>

class QLabel;

namespace kel::shaders {

// The editor toolbar's message: hidden without one; otherwise a symbol and
// a selectable label in the caption font, both red for a compile error and
// orange for the editor's own message. Compiler logs are long and their
// first lines name the first error, so the label shows at most three lines,
// the third cut with "…", and the whole message is its tool tip.
// GUI thread only.
class ShaderStatusLine final : public QWidget {
public:
    static constexpr int kMaximumLines = 3;

    explicit ShaderStatusLine(QWidget* parent = nullptr);

    void setStatus(const std::optional<StatusLine>& status);
    const std::optional<StatusLine>& status() const { return m_status; }

    // For tests.
    QLabel* symbolLabel() const { return m_symbol; }
    QLabel* textLabel() const { return m_text; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void showSymbol();
    void layOutText();

    std::optional<StatusLine> m_status;
    QLabel* m_symbol;
    QLabel* m_text;
    int m_laidOutWidth = -1;
};

}  // namespace kel::shaders
