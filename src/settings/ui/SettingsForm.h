#pragma once

#include <QScrollArea>

class QGroupBox;
class QVBoxLayout;

namespace kel::settings {

// One tab of the settings window: a frameless scroll area holding titled
// sections (group boxes) of rows, top to bottom, then empty space. The
// content always takes the viewport's width, so the form scrolls only
// vertically and nothing is cut off at the side; a row that gets keyboard
// focus is scrolled into view. The scroll area and the sections take no
// focus, so Tab goes from the tab bar straight to the first row. GUI thread.
class SettingsForm : public QScrollArea {
    Q_OBJECT

public:
    explicit SettingsForm(QWidget* parent = nullptr);

    // A new section with this title (shown as written); rows go into the
    // returned layout.
    QVBoxLayout* addSection(const QString& title);
    // A section made elsewhere, placed after the others.
    void addSection(QGroupBox* section);

    QWidget* content() const { return m_content; }

    // The spacing and margins of a section's rows (for sections made elsewhere).
    static void layOutSection(QVBoxLayout* rows);

private:
    QWidget* m_content;
    QVBoxLayout* m_sections;
};

}  // namespace kel::settings
