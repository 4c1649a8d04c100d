#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace kel::settings {

// The label block of a settings row: the title in bold above the subtitle in
// the caption font and the secondary colour. An empty subtitle keeps its
// (empty) label, so the block keeps its shape. GUI thread; owned by its row.
class SettingDescription final : public QWidget {
    Q_OBJECT

public:
    SettingDescription(const QString& title, const QString& subtitle, QWidget* parent = nullptr);

    QString title() const;
    QString subtitle() const;
    void setSubtitle(const QString& subtitle);

    QLabel* titleLabel() const { return m_title; }
    QLabel* subtitleLabel() const { return m_subtitle; }

private:
    QLabel* m_title;
    QLabel* m_subtitle;
};

}  // namespace kel::settings
