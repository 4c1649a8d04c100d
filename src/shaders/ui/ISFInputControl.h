#pragma once

#include "shaders/isf/ISFDocument.h"

#include <QWidget>

#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QSlider;

namespace kel {
class LocaleIntegerField;
}

namespace kel::shaders {

// One control of an ISF input, shaped by its kind. Holds no value: reads it
// through `value.get`, writes a whole four-lane value through `value.set`
// (the editor sanitises), fires `trigger`. Widgets are updated with their
// signals blocked, so every write comes from the user and showing a value
// never writes it back. GUI thread; owned by its parent (the editor view).
class ISFInputControl final : public QWidget {
public:
    struct ValueBinding {
        std::function<InputValue()> get;
        std::function<void(const InputValue&)> set;
    };

    ISFInputControl(ISFDocument::Input input, ValueBinding value, std::function<void()> trigger,
                    QWidget* parent = nullptr);

    const ISFDocument::Input& input() const { return m_input; }

    // Shows the bound value again; never writes.
    void refresh();

private:
    // The slider and value text of one lane.
    struct ComponentRow {
        int lane;
        QSlider* slider;  // null when the lane's range is empty
        QLabel* valueText;
    };

    // The grid of title, slider and value text that a control's lanes share.
    static QGridLayout* makeComponentRows();
    void addComponentRow(QGridLayout& rows, int lane, const QString& title);
    QLabel* makeTitle(const QString& text);
    // Writes `x` into one lane of the bound value, then shows what the binding
    // kept.
    void writeLane(int lane, double x);

    ISFDocument::Input m_input;
    ValueBinding m_value;
    std::function<void()> m_trigger;

    std::vector<ComponentRow> m_rows;
    QCheckBox* m_checkBox = nullptr;
    QComboBox* m_choice = nullptr;
    LocaleIntegerField* m_number = nullptr;
    QPushButton* m_eventButton = nullptr;
};

}  // namespace kel::shaders
