/*
 * Builds the widgets for one ISF input by its kind and keeps them in step with a value it does not
 * own. Every user action goes through writeLane, which sets the whole value with one lane changed
 * and then calls refresh; refresh reads the value back and shows it in every widget with their
 * signals blocked, so showing never writes. Float, colour and point inputs share one grid of
 * component rows, one per lane, built by addComponentRow and listed in m_rows.
 */
#include "shaders/ui/ISFInputControl.h"

#include "platform/ui/LocaleIntegerField.h"
#include "shaders/editor/ISFControlMapping.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace kel::shaders {

namespace {

constexpr int kValueTextMinimumWidth = 44;
constexpr int kTitleColumn = 0;
constexpr int kSliderColumn = 1;
constexpr int kValueColumn = 2;

using Kind = ISFDocument::Input::Kind;

QString qt(const std::string& text)
{
    return QString::fromStdString(text);
}

// The controls sit in a scrolling list: a wheel turned over a control the
// user has not picked scrolls the list instead of changing a value that the
// next Save would keep. Once focused (clicked or tabbed to), the wheel edits.
// Neither takes focus from the wheel itself.
template <typename Control>
class ISFWheelSafe final : public Control {
public:
    // StrongFocus lets a click or Tab focus the control, but not the wheel, which is what
    // wheelEvent checks.
    template <typename... Args>
    explicit ISFWheelSafe(Args&&... args)
        : Control(std::forward<Args>(args)...)
    {
        this->setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void wheelEvent(QWheelEvent* event) override
    {
        if (!this->hasFocus()) {
            // An ignored wheel event goes on to the parent, so the scrolling list receives it.
            event->ignore();
            return;
        }
        Control::wheelEvent(event);
    }
};

}  // namespace

ISFInputControl::ISFInputControl(ISFDocument::Input input, ValueBinding value, std::function<void()> trigger,
                                 QWidget* parent)
    : QWidget(parent)
    , m_input(std::move(input))
    , m_value(std::move(value))
    , m_trigger(std::move(trigger))
{
    const QString label = qt(m_input.label);
    switch (m_input.kind) {
    // A float has only lane 0, and its row title is the input's label, so it needs no title above.
    case Kind::float_: {
        auto* rows = makeComponentRows();
        rows->setContentsMargins(0, 0, 0, 0);
        setLayout(rows);
        addComponentRow(*rows, 0, label);
        break;
    }
    case Kind::bool_: {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        m_checkBox = new QCheckBox(label, this);
        // Stored as 1.0 or 0.0 in lane 0; refresh shows any non-zero lane 0 as checked.
        connect(m_checkBox, &QCheckBox::clicked, this, [this](bool checked) { writeLane(0, checked ? 1.0 : 0.0); });
        layout->addWidget(m_checkBox);
        layout->addStretch();
        break;
    }
    case Kind::long_: {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(makeTitle(label));
        // With options, item index i of the list writes the option value at index i; without, a
        // free integer field.
        if (!m_input.options.empty()) {
            m_choice = new ISFWheelSafe<QComboBox>(this);
            m_choice->setAccessibleName(label);
            for (const std::string& title : optionTitles(m_input))
                m_choice->addItem(qt(title));
            connect(m_choice, &QComboBox::activated, this, [this](int index) {
                // Only an index inside options writes, so -1 or an item beyond the options writes
                // nothing.
                if (index >= 0 && index < static_cast<int>(m_input.options.size()))
                    writeLane(0, static_cast<double>(m_input.options[static_cast<std::size_t>(index)]));
            });
            layout->addWidget(m_choice);
        } else {
            // Starts at lane 0 of the bound value, rounded.
            m_number = new LocaleIntegerField(roundedInteger(m_value.get()[0]), this);
            m_number->setAccessibleName(label);
            connect(m_number, &LocaleIntegerField::committed, this,
                    [this](std::int64_t typed) { writeLane(0, static_cast<double>(typed)); });
            layout->addWidget(m_number);
        }
        layout->addStretch();
        break;
    }
    case Kind::color: {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setAlignment(Qt::AlignLeading);
        layout->addWidget(makeTitle(label));
        auto* rows = makeComponentRows();
        layout->addLayout(rows);
        // Rows are added for lanes 0 to 3 in order, so each title matches its lane.
        const char* titles[] = {"Red", "Green", "Blue", "Alpha"};
        for (int lane = 0; lane < 4; ++lane)
            addComponentRow(*rows, lane, QString::fromLatin1(titles[lane]));
        break;
    }
    case Kind::point2D: {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(makeTitle(label));
        auto* rows = makeComponentRows();
        layout->addLayout(rows);
        addComponentRow(*rows, 0, QStringLiteral("X"));
        addComponentRow(*rows, 1, QStringLiteral("Y"));
        break;
    }
    case Kind::event: {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        m_eventButton = new QPushButton(label, this);
        // An event holds no value: the button only calls the trigger and writes nothing.
        connect(m_eventButton, &QPushButton::clicked, this, [this] {
            if (m_trigger)
                m_trigger();
        });
        layout->addWidget(m_eventButton);
        layout->addStretch();
        break;
    }
    }
    // Shows the bound value in the new widgets; the blockers inside keep this from writing it
    // back.
    refresh();
}

QLabel* ISFInputControl::makeTitle(const QString& text)
{
    auto* title = new QLabel(text, this);
    title->setTextFormat(Qt::PlainText);
    return title;
}

QGridLayout* ISFInputControl::makeComponentRows()
{
    // One column each for the titles, the sliders and the value texts, so the
    // tracks of a colour's or a point's lanes start and end at the same x
    // whatever their titles' widths.
    auto* rows = new QGridLayout;
    rows->setColumnStretch(kSliderColumn, 1);
    return rows;
}

void ISFInputControl::addComponentRow(QGridLayout& rows, int lane, const QString& title)
{
    // Rows count up from 0 in call order; since lanes are added in order, row equals lane.
    const int row = static_cast<int>(m_rows.size());  // a control has one grid
    const auto index = static_cast<std::size_t>(lane);
    const double minimum = m_input.minimum[index];
    const double maximum = m_input.maximum[index];
    QSlider* slider = nullptr;
    // A lane whose maximum is not above its minimum gets no slider: its title spans the title and
    // slider columns, and only the value text shows it.
    if (maximum > minimum) {
        rows.addWidget(makeTitle(title), row, kTitleColumn);
        slider = new ISFWheelSafe<QSlider>(Qt::Horizontal, this);
        // The slider moves over integer positions 0 to kSliderSteps; sliderValue turns a position
        // into a value within the lane's minimum and maximum.
        slider->setRange(0, kSliderSteps);
        // An arrow key moves a hundredth of the range; Page Up and Down and a
        // click on the track a tenth, a visible step.
        slider->setSingleStep(kSliderSteps / 100);
        slider->setPageStep(kSliderSteps / 10);
        slider->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        slider->setAccessibleName(qt(sliderAccessibleName(m_input.label, title.toStdString())));
        // The range is captured by value, as the input had it at construction.
        connect(slider, &QSlider::valueChanged, this, [this, lane, minimum, maximum](int position) {
            writeLane(lane, sliderValue(position, minimum, maximum));
        });
        rows.addWidget(slider, row, kSliderColumn);
    } else {
        rows.addWidget(makeTitle(title), row, kTitleColumn, 1, 2);
    }

    auto* valueText = new QLabel(this);
    valueText->setTextFormat(Qt::PlainText);
    // Digits of equal width, so the text does not jitter while a slider moves.
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system fixed font carries its own size; taking this widget's point size keeps the value
    // text the size of the titles.
    digits.setPointSizeF(font().pointSizeF());
    valueText->setFont(digits);
    valueText->setMinimumWidth(kValueTextMinimumWidth);
    valueText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    rows.addWidget(valueText, row, kValueColumn);

    m_rows.push_back({lane, slider, valueText});
}

void ISFInputControl::writeLane(int lane, double x)
{
    // With no setter the write is dropped, and refresh shows the held value again, undoing the
    // widget's change on screen.
    if (m_value.set)
        m_value.set(withLane(m_value.get(), lane, x));
    refresh();
}

void ISFInputControl::refresh()
{
    if (!m_value.get)
        return;
    const InputValue value = m_value.get();
    for (const ComponentRow& row : m_rows) {
        const auto index = static_cast<std::size_t>(row.lane);
        if (row.slider) {
            // Blocked so setValue emits no valueChanged that would write the value back through
            // writeLane.
            const QSignalBlocker blocker(row.slider);
            row.slider->setValue(sliderPosition(value[index], m_input.minimum[index], m_input.maximum[index]));
        }
        row.valueText->setText(qt(componentValueText(value[index])));
    }
    if (m_checkBox) {
        const QSignalBlocker blocker(m_checkBox);
        m_checkBox->setChecked(value[0] != 0);
    }
    if (m_choice) {
        const QSignalBlocker blocker(m_choice);
        m_choice->setCurrentIndex(optionIndex(m_input, value[0]));
    }
    if (m_number) {
        const QSignalBlocker blocker(m_number);
        m_number->setValue(roundedInteger(value[0]));
    }
}

}  // namespace kel::shaders
