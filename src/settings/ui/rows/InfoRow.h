#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace kel::settings {

// A note under a row: the info symbol, then the text in the caption font and
// the secondary colour, word-wrapped, starting at the leading edge. The
// symbol's top stays level with the text's first line. GUI thread.
class InfoRow final : public QWidget {
    Q_OBJECT

public:
    explicit InfoRow(const QString& text, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);

    QLabel* symbolLabel() const { return m_symbol; }
    QLabel* textLabel() const { return m_text; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateSymbol();

    QLabel* m_symbol;
    QLabel* m_text;
};

}  // namespace kel::settings
