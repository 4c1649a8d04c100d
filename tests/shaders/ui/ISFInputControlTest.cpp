/*
 * Tests the control that edits one ISF input, using Bound to stand in for the editor's store.
 * Bound's ValueBinding reads its value and records each proposed write, then keeps the sanitised
 * value, or the raw one when sanitising is off. It also counts event triggers. Each input kind is
 * built into a control and inspected through its child widgets: sliders, a check box, a combo box,
 * an integer field or a button. The tests require that only user actions write, that refresh only
 * shows the stored value, and that shown numbers use a point in every locale. Two more cases cover
 * the wheel, which is ignored until the control has focus, and the size of key and click steps.
 */
#include "shaders/ui/ISFInputControl.h"

#include "platform/ui/LocaleIntegerField.h"
#include "support/ui/WidgetTesting.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace kel::shaders {
namespace {

using Kind = ISFDocument::Input::Kind;
using test::kEnglish;
using test::kGerman;
using test::ScopedLocale;

// The default range is 0..1 on every lane.
ISFDocument::Input makeInput(Kind kind, std::string label, InputValue minimum = {0, 0, 0, 0},
                             InputValue maximum = {1, 1, 1, 1})
{
    ISFDocument::Input input;
    input.name = "value";
    input.label = std::move(label);
    input.kind = kind;
    input.minimum = minimum;
    input.maximum = maximum;
    return input;
}

// What the editor keeps behind a control: the value, sanitised as the editor
// does, and every write and trigger as proposed.
struct Bound {
    explicit Bound(InputValue initial)
        : value(initial)
    {
    }

    std::unique_ptr<ISFInputControl> make(const ISFDocument::Input& input, bool sanitising = true)
    {
        // The getter returns the stored value. The setter logs the proposal first, so writes shows
        // what the control sent even when sanitising changes it.
        ISFInputControl::ValueBinding binding{
            [this] { return value; },
            [this, input, sanitising](const InputValue& proposed) {
                writes.push_back(proposed);
                value = sanitising ? input.sanitize(proposed) : proposed;
            }};
        // The third argument counts event triggers.
        auto control = std::make_unique<ISFInputControl>(input, binding, [this] { ++triggers; });
        control->resize(400, 200);
        return control;
    }

    InputValue value;
    std::vector<InputValue> writes;
    int triggers = 0;
};

// The value texts of the control's rows, top to bottom.
std::vector<QString> valueTexts(const QWidget& control)
{
    std::vector<QString> texts;
    // Value labels are the right-aligned ones. titles takes the rest, so both helpers depend on
    // that alignment split.
    for (const QLabel* label : control.findChildren<QLabel*>())
        if (label->alignment() & Qt::AlignRight)
            texts.push_back(label->text());
    return texts;
}

std::vector<QString> titles(const QWidget& control)
{
    std::vector<QString> texts;
    for (const QLabel* label : control.findChildren<QLabel*>())
        if (!(label->alignment() & Qt::AlignRight))
            texts.push_back(label->text());
    return texts;
}

TEST(ISFInputControlTest, ValueTextsUseAPointInEveryLocale)
{
    // Traced: 0.123456 shows three decimals as "0.123", -0.0001 shows as "0" with no sign, and
    // German gives the same texts.
    const double values[] = {0.5, 1, 0.123456, -0.0001, 1234.5};
    const char* texts[] = {"0.5", "1", "0.123", "0", "1234.5"};
    for (const QLocale* locale : {&kEnglish, &kGerman}) {
        const ScopedLocale scoped(*locale);
        for (std::size_t i = 0; i < std::size(values); ++i) {
            Bound bound({values[i], 0, 0, 0});
            // The range -2000..2000 keeps every sample value unclamped.
            const auto control = bound.make(makeInput(Kind::float_, "Speed", {-2000, 0, 0, 0}, {2000, 1, 1, 1}));
            EXPECT_EQ(valueTexts(*control), std::vector<QString>{texts[i]}) << locale->name().toStdString();
        }
    }
}

TEST(ISFInputControlTest, SlidersMapTheRangeAndWriteOnlyOnUserMoves)
{
    Bound bound({2, 7, 8, 9});
    const auto control = bound.make(makeInput(Kind::float_, "Speed", {-1, 0, 0, 0}, {3, 1, 1, 1}));
    const auto sliders = control->findChildren<QSlider*>();
    ASSERT_EQ(sliders.size(), 1);
    QSlider* slider = sliders.front();
    EXPECT_EQ(slider->accessibleName(), "Speed");
    // The slider spans 0..10000 over -1..3. The value 2 maps to (2 + 1) / 4 * 10000 = 7500.
    EXPECT_EQ(slider->minimum(), 0);
    EXPECT_EQ(slider->maximum(), 10000);
    EXPECT_EQ(slider->value(), 7500);
    EXPECT_EQ(titles(*control), std::vector<QString>{"Speed"});

    // 5000 maps to -1 + 0.5 * 4 = 1 on lane x. The lanes 7, 8 and 9 are copied through.
    slider->setValue(5000);
    ASSERT_EQ(bound.writes.size(), 1u);
    EXPECT_EQ(bound.writes.back(), (InputValue{1, 7, 8, 9}));
    EXPECT_EQ(valueTexts(*control), std::vector<QString>{"1"});
    // The slider's end maps to the maximum, 3.
    slider->setValue(10000);
    EXPECT_EQ(bound.writes.back()[0], 3.0);

    // Showing another value moves the slider without writing.
    bound.value = {-1, 7, 8, 9};
    // refresh moves the slider to 0 for -1 without a third write.
    control->refresh();
    EXPECT_EQ(slider->value(), 0);
    EXPECT_EQ(valueTexts(*control), std::vector<QString>{"-1"});
    EXPECT_EQ(bound.writes.size(), 2u);

    // Equal bounds: the title in the slider's place.
    Bound fixed({0.5, 0, 0, 0});
    // When the minimum equals the maximum on lane x, there is no slider and only the title and
    // value show.
    const auto still = fixed.make(makeInput(Kind::float_, "Fixed", {0.5, 0, 0, 0}, {0.5, 1, 1, 1}));
    EXPECT_TRUE(still->findChildren<QSlider*>().empty());
    EXPECT_EQ(titles(*still), std::vector<QString>{"Fixed"});
    EXPECT_EQ(valueTexts(*still), std::vector<QString>{"0.5"});
}

TEST(ISFInputControlTest, SwitchWritesLaneXOnly)
{
    // Lane x holds 0.3, which shows as checked. The click writes 0 to x only.
    Bound bound({0.3, 0.5, 0.25, 1});
    const auto control = bound.make(makeInput(Kind::bool_, "Invert"));
    auto* box = control->findChild<QCheckBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Invert");
    EXPECT_TRUE(box->isChecked());
    box->click();
    ASSERT_EQ(bound.writes.size(), 1u);
    EXPECT_EQ(bound.writes[0], (InputValue{0, 0.5, 0.25, 1}));
    EXPECT_FALSE(box->isChecked());
}

TEST(ISFInputControlTest, ChoicesShowTheirLabelsAndWriteTheOption)
{
    ISFDocument::Input input = makeInput(Kind::long_, "Quality", {0, 0, 0, 0}, {2, 0, 0, 0});
    // There are three options but two labels, so the third option shows its number, "2".
    input.options = {0, 1, 2};
    input.optionLabels = {"Low", "High"};
    Bound bound({1, 0, 0, 0});
    const auto control = bound.make(input);
    auto* menu = control->findChild<QComboBox*>();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->count(), 3);
    EXPECT_EQ(menu->itemText(0), "Low");
    EXPECT_EQ(menu->itemText(1), "High");
    EXPECT_EQ(menu->itemText(2), "2");
    // The value 1 selects the option at index 1.
    EXPECT_EQ(menu->currentIndex(), 1);
    EXPECT_EQ(titles(*control), std::vector<QString>{"Quality"});

    // Choosing the "2" item writes option value 2 into lane x.
    test::choose(menu, "2");
    ASSERT_EQ(bound.writes.size(), 1u);
    EXPECT_EQ(bound.writes[0][0], 2.0);

    bound.value = {5, 0, 0, 0};  // no option: no selection, the value kept
    control->refresh();
    // The shown selection clears, but nothing is written back.
    EXPECT_EQ(menu->currentIndex(), -1);
    EXPECT_EQ(bound.writes.size(), 1u);
    EXPECT_EQ(bound.value[0], 5.0);
}

TEST(ISFInputControlTest, NumberFieldGroupsDigitsAndShowsTheSanitisedValue)
{
    const ScopedLocale english(kEnglish);
    ISFDocument::Input input = makeInput(Kind::long_, "Count", {0, 0, 0, 0}, {5000, 0, 0, 0});
    Bound bound({1234, 0, 0, 0});
    const auto control = bound.make(input);
    auto* field = control->findChild<LocaleIntegerField*>();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->accessibleName(), "Count");
    // English grouping uses a comma.
    EXPECT_EQ(field->text(), "1,234");
    {
        const ScopedLocale german(kGerman);
        // The text follows a locale change without a refresh.
        EXPECT_EQ(field->text(), "1.234");
    }

    ISFDocument::Input percent = makeInput(Kind::long_, "Percent", {0, 0, 0, 0}, {100, 0, 0, 0});
    // In both cases the field proposes 250 and Bound keeps 100. With a start of 100 the stored
    // value does not change, yet the field must still replace "250" with "100".
    for (double before : {100.0, 40.0}) {
        Bound clamped({before, 0, 0, 0});
        const auto other = clamped.make(percent);
        test::showActive(*other);
        auto* percentField = other->findChild<LocaleIntegerField*>();
        test::type(percentField, "250");
        ASSERT_EQ(clamped.writes.size(), 1u) << before;
        EXPECT_EQ(clamped.writes[0][0], 250.0);
        EXPECT_EQ(clamped.value[0], 100.0);
        EXPECT_EQ(percentField->text(), "100") << before;
    }
}

TEST(ISFInputControlTest, ColourAndPointRowsWriteTheirOwnLane)
{
    Bound colour({0.1, 0.2, 0.3, 1});
    const auto tint = colour.make(makeInput(Kind::color, "Tint"));
    // The title row comes first, then one row per channel.
    EXPECT_EQ(titles(*tint), (std::vector<QString>{"Tint", "Red", "Green", "Blue", "Alpha"}));
    const auto sliders = tint->findChildren<QSlider*>();
    ASSERT_EQ(sliders.size(), 4);
    EXPECT_EQ(sliders[1]->accessibleName(), "Tint Green");
    // Green 0.2 on a 0..1 range maps to 2000.
    EXPECT_EQ(sliders[1]->value(), 2000);
    // 7500 maps to 0.75 in lane y. Red, blue and alpha are kept.
    sliders[1]->setValue(7500);
    ASSERT_EQ(colour.writes.size(), 1u);
    EXPECT_EQ(colour.writes[0], (InputValue{0.1, 0.75, 0.3, 1}));
    EXPECT_EQ(valueTexts(*tint), (std::vector<QString>{"0.1", "0.75", "0.3", "1"}));
    // The four tracks start and end at the same x, whatever their titles.
    test::showActive(*tint);
    for (const QSlider* slider : sliders) {
        EXPECT_EQ(slider->geometry().left(), sliders[0]->geometry().left()) << slider->accessibleName().toStdString();
        EXPECT_EQ(slider->geometry().right(), sliders[0]->geometry().right()) << slider->accessibleName().toStdString();
    }

    Bound point({0.25, 0.5, 42, -7});
    // Sanitising is off so lanes z and w (42, -7), though outside the range, pass through as
    // stored. This shows the write changes only lane y.
    const auto where = point.make(makeInput(Kind::point2D, "Centre", {0, 0, 0, 0}, {1, 1, 0, 0}), false);
    EXPECT_EQ(titles(*where), (std::vector<QString>{"Centre", "X", "Y"}));
    const auto axes = where->findChildren<QSlider*>();
    ASSERT_EQ(axes.size(), 2);
    EXPECT_EQ(axes[0]->accessibleName(), "Centre X");
    // The slider's end maps to the maximum, 1, on Y.
    axes[1]->setValue(10000);
    ASSERT_EQ(point.writes.size(), 1u);
    EXPECT_EQ(point.writes[0], (InputValue{0.25, 1, 42, -7}));
}

TEST(ISFInputControlTest, EventsTriggerWithoutWriting)
{
    Bound bound({0, 0, 0, 0});
    const auto control = bound.make(makeInput(Kind::event, "Flash"));
    // An event input is a button whose clicks only trigger.
    auto* button = control->findChild<QPushButton*>();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Flash");
    for (int i = 0; i < 3; ++i)
        button->click();
    EXPECT_EQ(bound.triggers, 3);
    EXPECT_TRUE(bound.writes.empty());
}

// One notch of the wheel over the middle of `widget`; whether it took it. An
// event it leaves goes on to its parents when it comes from the window
// system, and the scroll area around the controls then scrolls.
bool turnWheel(QWidget* widget)
{
    const QPointF centre = QRectF(widget->rect()).center();
    // This is one notch down: an angle delta of -120, no pixel delta and not inverted.
    QWheelEvent wheel(centre, widget->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
    // Accepted means the widget consumed the notch rather than passing it on to its parents.
    return wheel.isAccepted();
}

TEST(ISFInputControlTest, TheWheelIsLeftToTheListUntilAControlIsFocused)
{
    ISFDocument::Input choice = makeInput(Kind::long_, "Mode", {0, 0, 0, 0}, {2, 0, 0, 0});
    choice.options = {0, 1, 2};
    const ISFDocument::Input inputs[] = {makeInput(Kind::float_, "Level"), choice};
    for (const ISFDocument::Input& input : inputs) {
        SCOPED_TRACE(input.label);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* elsewhere = new QLineEdit;  // where the user last typed
        layout->addWidget(elsewhere);
        Bound bound({1, 0, 0, 0});
        auto control = bound.make(input);
        layout->addWidget(control.get());
        test::showActive(window);
        // Focus goes elsewhere by a non-user reason, so the control starts unfocused.
        elsewhere->setFocus(Qt::OtherFocusReason);
        QWidget* target = control->findChild<QSlider*>();
        if (!target)
            target = control->findChild<QComboBox*>();
        ASSERT_NE(target, nullptr);
        ASSERT_FALSE(target->hasFocus());

        // Unfocused, the control ignores the notch, writes nothing and does not take focus.
        EXPECT_FALSE(turnWheel(target));
        EXPECT_TRUE(bound.writes.empty());
        EXPECT_FALSE(target->hasFocus()) << "the wheel gave it focus";

        // Picked by the user, the control takes the wheel.
        target->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(target->hasFocus());
        EXPECT_TRUE(turnWheel(target));
        EXPECT_EQ(bound.writes.size(), 1u);
    }
}

// Over a range of 2: an arrow key moves a hundredth, Page Up and Down and a
// click on the track a tenth.
TEST(ISFInputControlTest, KeysAndClicksOnTheTrackMoveVisibleSteps)
{
    struct Step {
        const char* what;
        std::function<void(QSlider*)> act;
        double expected;
    };
    // The range -1..1 spans 2 and every step starts at 0. A hundredth is 0.02 and a tenth is 0.2,
    // with Left and Page Down going negative.
    const Step steps[] = {
        {"Right", [](QSlider* s) { QTest::keyClick(s, Qt::Key_Right); }, 0.02},
        {"Left", [](QSlider* s) { QTest::keyClick(s, Qt::Key_Left); }, -0.02},
        {"Page Up", [](QSlider* s) { QTest::keyClick(s, Qt::Key_PageUp); }, 0.2},
        {"Page Down", [](QSlider* s) { QTest::keyClick(s, Qt::Key_PageDown); }, -0.2},
        // Right of the handle, which sits in the middle.
        {"click", [](QSlider* s) {
             // A click near the right end moves one page step, 0.2, toward the click; it does not
             // jump to the click point.
             QTest::mouseClick(s, Qt::LeftButton, Qt::NoModifier, QPoint(s->width() - 4, s->height() / 2));
         }, 0.2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        Bound bound({0, 0, 0, 0});
        const auto control = bound.make(makeInput(Kind::float_, "Level", {-1, 0, 0, 0}, {1, 1, 1, 1}));
        test::showActive(*control);
        auto* slider = control->findChild<QSlider*>();
        ASSERT_NE(slider, nullptr);
        slider->setFocus(Qt::TabFocusReason);
        step.act(slider);
        ASSERT_EQ(bound.writes.size(), 1u);
        // The slider-to-value mapping is floating point, hence the tolerance.
        EXPECT_NEAR(bound.value[0], step.expected, 1e-9);
    }
}

TEST(ISFInputControlTest, ShowingValuesNeverWrites)
{
    ISFDocument::Input choice = makeInput(Kind::long_, "Mode", {0, 0, 0, 0}, {3, 0, 0, 0});
    // Options 0 and 3, so the values 1 and 0.5 match no option.
    choice.options = {0, 3};
    const ISFDocument::Input inputs[] = {
        makeInput(Kind::float_, "A"),  makeInput(Kind::bool_, "B"),    choice,
        makeInput(Kind::long_, "C", {0, 0, 0, 0}, {9, 0, 0, 0}),     makeInput(Kind::color, "D"),
        makeInput(Kind::point2D, "E"), makeInput(Kind::event, "F"),
    };
    for (const ISFDocument::Input& input : inputs) {
        SCOPED_TRACE(input.label);
        Bound bound({0.5, 0.5, 0.5, 0.5});
        const auto control = bound.make(input);
        // These include values outside the ranges and outside the options; none may cause a write.
        for (const InputValue& next : {InputValue{1, 0, 1, 0}, InputValue{3, 0.25, 0.75, 1}, InputValue{0, 0, 0, 0}}) {
            bound.value = next;
            control->refresh();
        }
        // Events must not trigger on refresh either.
        EXPECT_TRUE(bound.writes.empty());
        EXPECT_EQ(bound.triggers, 0);
    }
}

}  // namespace
}  // namespace kel::shaders
