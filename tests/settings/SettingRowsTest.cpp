/*
 * Checks each kind of settings row against preferences backed by the fixture's memory store. A row
 * writes through its binding when the user acts, follows values other writers assign without
 * writing them back, and parses, clamps and formats numbers in the current locale. The size and
 * preset rows share the width and height preferences, so several tests record the order and count
 * of assignments through subscribeChanges, and what the preset menu showed at each one. The last
 * tests grab the rendered window to check that controls line up with the titles and that texts are
 * shown as plain text.
 */
#include "settings/ui/rows/CanvasDimensionsSettingRow.h"
#include "settings/ui/rows/CanvasPresetSettingRow.h"
#include "settings/ui/rows/InfoRow.h"
#include "platform/ui/LocaleIntegerField.h"
#include "settings/ui/rows/NumericSettingRow.h"
#include "settings/ui/rows/PickerSettingRow.h"
#include "settings/ui/rows/SettingDescription.h"
#include "settings/ui/rows/ToggleSettingRow.h"
#include "settings/ui/EnumMenu.h"
#include "settings/ui/SettingsComboBox.h"
#include "SettingsFixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

#include <cstdlib>
#include <map>

namespace kel::settings::test {
namespace {

class SettingRowsTest : public SettingsFixture {
protected:
    // add() stacks rows in this layout. setLayout and addWidget make m_window the parent of each
    // row, so m_window deletes them and the tests can create rows with plain new.
    SettingRowsTest() { m_window.setLayout(new QVBoxLayout); }

    template <typename Row>
    Row* add(Row* row)
    {
        m_window.layout()->addWidget(row);
        return row;
    }

    // Counts objectChanged notifications since the fixture was built. Tests use it to show that
    // nothing was assigned.
    int objectChanges() const { return m_objectChanges; }

    // Members of the derived class are destroyed before those of the base fixture, so this window
    // and its rows go away before the preferences they are bound to.
    QWidget m_window;

private:
    int m_objectChanges = 0;
    // Declared after m_objectChanges, so the counter is initialised before this connection can
    // increment it.
    Subscription m_counting = preferences.objectChanged.connect([this] { ++m_objectChanges; });
};

TEST_F(SettingRowsTest, ToggleWritesOnClickAndFollowsOtherWriters)
{
    auto* row = add(new ToggleSettingRow("sACN Smoothing", "sub", bind(preferences.sacnSmoothing)));
    m_window.show();
    // The checkbox is found by the row's title, and the next line checks that this reaches the
    // same widget as the row's own accessor.
    QCheckBox* box = control<QCheckBox>(m_window, "sACN Smoothing");
    ASSERT_EQ(box, row->checkBox());
    EXPECT_FALSE(box->isChecked());

    // The click checks the box, and the row assigns true to the preference with exactly one write,
    // under the key sacnSmoothing.
    box->click();
    EXPECT_TRUE(preferences.sacnSmoothing.get());
    ASSERT_EQ(defaults.writes().size(), 1u);
    EXPECT_EQ(defaults.writes()[0].key, "sacnSmoothing");

    // Clears the record, so only the write below is counted.
    defaults.clearRecord();
    preferences.sacnSmoothing.set(false);  // a menu command, say
    EXPECT_FALSE(box->isChecked());
    ASSERT_EQ(defaults.writes().size(), 1u);  // the other writer's own, nothing echoed
    // The single write is the other writer's false.
    EXPECT_EQ(defaults.writes()[0].value, DefaultsValue(false));
}

TEST_F(SettingRowsTest, EnumMenuAssignsItsItemAndFollowsWithoutWriting)
{
    // enumMenu places its subscriptions here. They live for the whole test, which keeps the menu
    // following the preference.
    std::vector<Subscription> subscriptions;
    using remote::SACNMode;
    SettingsComboBox* menu =
        enumMenu<SACNMode>("Mode", 170, preferences.sacnMode,
                           {{"Single Universe", SACNMode::singleUniverse}, {"Multi-Universe", SACNMode::multiUniverse}},
                           subscriptions);
    add(new PickerSettingRow("Mode", "sub", menu));
    // The menu opens on the preference's current value.
    EXPECT_EQ(menu->currentText(), "Single Universe");
    EXPECT_EQ(menu->width(), 170);

    choose(menu, "Multi-Universe");
    EXPECT_EQ(preferences.sacnMode.get(), SACNMode::multiUniverse);
    ASSERT_EQ(defaults.writes().size(), 1u);
    // The enum is stored as the text of its case name.
    EXPECT_EQ(defaults.writes()[0].value, DefaultsValue("multiUniverse"));

    defaults.clearRecord();
    // A snapshot, so only the assignment below counts.
    const int changesBefore = objectChanges();
    int indexSignals = 0;
    // Counts index signals. Following an outside change must emit none, or the menu would pass the
    // change back as if the user had chosen it.
    QObject::connect(menu, &QComboBox::currentIndexChanged, [&] { ++indexSignals; });
    preferences.sacnMode.set(SACNMode::singleUniverse);
    EXPECT_EQ(menu->currentText(), "Single Universe");
    EXPECT_EQ(indexSignals, 0);                  // moved under a blocker
    EXPECT_EQ(objectChanges(), changesBefore + 1);  // the other writer's assignment only
    EXPECT_EQ(defaults.writes().size(), 1u);
}

TEST_F(SettingRowsTest, NumericRowKeepsItsRange)
{
    // typed is the text entered; finish says whether the edit completes; stored is the value
    // expected afterwards; assigns says whether any change notification is expected.
    struct Case {
        const char* typed;
        bool finish;
        int stored;
        bool assigns;
    };
    // Out-of-range numbers are clamped and assigned (5000 to 999, 0 and -7 to 1). Text that is not
    // a whole number is rejected: abc, 19.5, empty, and 99999999999999999999, which is above the
    // int64 maximum. Rejected text leaves 1 stored and the field shows "1" again.
    const Case cases[] = {
        {"5000", true, 999, true}, {"0", true, 1, true}, {"42", true, 42, true}, {"-7", true, 1, true},
        {"abc", true, 1, false},   {"19.5", true, 1, false}, {"", true, 1, false}, {"99999999999999999999", true, 1, false},
        {"1", true, 1, false},  // equal to the bound value: nothing assigned
    };
    // English locale. Every stored value here is below 1000, so the text shown matches
    // QString::number without group separators.
    const ScopedLocale locale(kEnglish);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Each case starts from the lower bound, which is what makes the "1" case equal to the
        // bound value.
        preferences.sacnStartUniverse.set(1);
        // A fresh window for each case, so no text or focus carries over from the previous case.
        QWidget window;
        window.setLayout(new QVBoxLayout);
        auto* row = new NumericSettingRow("Start Universe", "sub", bindInteger(preferences.sacnStartUniverse),
                                          NumericRange{1, 999});
        window.layout()->addWidget(row);
        showActive(window);
        LocaleIntegerField* field = control<LocaleIntegerField>(window, "Start Universe");
        ASSERT_EQ(field, row->field());
        EXPECT_EQ(field->width(), 84);

        int changes = 0;
        // Counting starts after the row is built, so its construction is not counted.
        Subscription counting = preferences.objectChanged.connect([&] { ++changes; });
        type(field, QString::fromUtf8(c.typed), c.finish);
        EXPECT_EQ(preferences.sacnStartUniverse.get(), c.stored);
        EXPECT_EQ(field->text(), QString::number(c.stored));
        // Only the presence of a notification is compared, not the number of them.
        EXPECT_EQ(changes > 0, c.assigns);
    }
}

TEST_F(SettingRowsTest, NumericRowCommitsOnlyWhenEditingFinishes)
{
    auto* row = add(new NumericSettingRow("Start Universe", "sub", bindInteger(preferences.sacnStartUniverse),
                                          NumericRange{1, 999}));
    // A second focusable widget, so focus can leave the field.
    auto* other = add(new QLineEdit);
    showActive(m_window);
    std::vector<std::int64_t> commits;
    // Collects every value the field commits.
    QObject::connect(row->field(), &LocaleIntegerField::committed, [&](std::int64_t v) { commits.push_back(v); });
    // "1" is typed without finishing and "9" is then keyed in, giving pending text "19". Neither
    // step commits or assigns anything.
    type(row->field(), "1", false);
    QTest::keyClicks(row->field(), "9");
    EXPECT_TRUE(commits.empty());
    EXPECT_EQ(objectChanges(), 0);

    other->setFocus(Qt::TabFocusReason);  // leaving the field finishes the edit
    // Exactly one commit, carrying the whole pending number 19.
    EXPECT_EQ(commits, std::vector<std::int64_t>{19});
    EXPECT_EQ(preferences.sacnStartUniverse.get(), 19);
    EXPECT_EQ(defaults.writes().size(), 1u);
}

TEST_F(SettingRowsTest, NumericRowClampsValuesOtherWritersAssign)
{
    auto* row = add(new NumericSettingRow("Start Universe", "sub", bindInteger(preferences.sacnStartUniverse),
                                          NumericRange{1, 999}));
    std::vector<int> seen;
    // Records every value broadcast for the preference.
    Subscription recording = preferences.sacnStartUniverse.subscribeChanges([&](const int& v) { seen.push_back(v); });
    // 2000 is above the row's range of 1 to 999. The row clamps it back, so the store, the last
    // broadcast and the field all end at 999.
    preferences.sacnStartUniverse.set(2000);
    EXPECT_EQ(preferences.sacnStartUniverse.get(), 999);
    EXPECT_EQ(defaults.values().at("sacnStartUniverse"), DefaultsValue(999));
    EXPECT_EQ(seen.back(), 999);
    EXPECT_EQ(row->field()->value(), 999);
}

TEST_F(SettingRowsTest, FieldsFollowTheLocale)
{
    // Set before the row exists, so the field opens showing 3840.
    preferences.canvasWidth.set(3840);
    auto* row = add(new CanvasDimensionsSettingRow(bindInteger(preferences.canvasWidth),
                                                   bindInteger(preferences.canvasHeight)));
    showActive(m_window);
    LocaleIntegerField* width = control<LocaleIntegerField>(m_window, "Width");
    ASSERT_EQ(width, row->widthField());
    {
        const ScopedLocale english(kEnglish);
        // English groups thousands with a comma.
        EXPECT_EQ(width->text(), "3,840");
        // Text is accepted with or without the group separator. 1280 is shown as "1,280", and both
        // forms of 3840 leave 3840 shown as "3,840".
        for (const char* typed : {"1280", "3,840", "3840"}) {
            type(width, typed);
            EXPECT_EQ(preferences.canvasWidth.get(), typed == std::string("1280") ? 1280 : 3840) << typed;
            EXPECT_EQ(width->text(), typed == std::string("1280") ? "1,280" : "3,840");
        }
    }
    {
        const ScopedLocale german(kGerman);
        // The field reformats for the new locale without being typed into, and German groups
        // thousands with ".".
        EXPECT_EQ(width->text(), "3.840");
        defaults.clearRecord();
        type(width, "3,840");  // "," is the decimal separator here
        // "3,840" is not a whole number in German, so it is rejected like "19.5" above. The value
        // stays 3840, the text reverts, and nothing is written.
        EXPECT_EQ(preferences.canvasWidth.get(), 3840);
        EXPECT_EQ(width->text(), "3.840");
        EXPECT_TRUE(defaults.writes().empty());
        // "." is the German group separator, so "1.280" reads as 1280.
        type(width, "1.280");
        EXPECT_EQ(preferences.canvasWidth.get(), 1280);
    }
}

TEST_F(SettingRowsTest, PendingTypingSurvivesAChangeElsewhere)
{
    const ScopedLocale english(kEnglish);
    auto* row = add(new CanvasDimensionsSettingRow(bindInteger(preferences.canvasWidth),
                                                   bindInteger(preferences.canvasHeight)));
    showActive(m_window);
    // Typing without finishing leaves "2000" pending in the field.
    type(row->widthField(), "2000", false);
    preferences.canvasWidth.set(1280);  // say, an external display's native size
    // The outside assignment of 1280 does not replace the pending text.
    EXPECT_EQ(row->widthField()->text(), "2000");
    // Return finishes the edit, so the pending 2000 wins over the outside 1280 and is shown with
    // its separator.
    QTest::keyClick(row->widthField(), Qt::Key_Return);
    EXPECT_EQ(preferences.canvasWidth.get(), 2000);
    EXPECT_EQ(row->widthField()->text(), "2,000");
}

TEST_F(SettingRowsTest, SizeFieldsPassAnyNumberAndShowWhatTheStoreKept)
{
    const ScopedLocale english(kEnglish);
    auto* row = add(new CanvasDimensionsSettingRow(bindInteger(preferences.canvasWidth),
                                                   bindInteger(preferences.canvasHeight)));
    // The label between width and height is the multiplication sign U+00D7.
    EXPECT_EQ(row->separator()->text(), QString::fromUtf8("\u00D7"));
    showActive(m_window);
    std::vector<int> assigned;
    Subscription recording = preferences.canvasWidth.subscribeChanges([&](const int& v) { assigned.push_back(v); });

    type(row->widthField(), "10000");
    // The binding passes 10000 through unchanged. The store then clamps it to its maximum of 8192
    // and broadcasts again, so subscribers see both values and the field shows what was kept.
    EXPECT_EQ(assigned, (std::vector<int>{10000, 8192}));
    EXPECT_EQ(row->widthField()->text(), "8,192");

    // Below the store's minimum, so 10 becomes 16.
    type(row->widthField(), "10");
    EXPECT_EQ(preferences.canvasWidth.get(), 16);
    EXPECT_EQ(row->widthField()->text(), "16");

    preferences.canvasWidth.set(8192);
    // With 8192 already stored, the clamped result equals it. The stored value stays 8192 and the
    // field shows "8,192" again in place of the typed text.
    type(row->widthField(), "10000");
    EXPECT_EQ(preferences.canvasWidth.get(), 8192);
    EXPECT_EQ(row->widthField()->text(), "8,192");

    // A negative height is clamped up to the same minimum, 16.
    type(row->heightField(), "-5");
    EXPECT_EQ(preferences.canvasHeight.get(), 16);
}

class PresetRowTest : public SettingRowsTest {
protected:
    // The row is added to m_window but is not shown, so tests decide when it comes into view.
    CanvasPresetSettingRow* makeRow()
    {
        return add(new CanvasPresetSettingRow(bindInteger(preferences.canvasWidth),
                                              bindInteger(preferences.canvasHeight)));
    }

    // Every size assignment, with what the menu showed at that moment.
    struct Record {
        // 'w' for a width assignment, 'h' for a height assignment.
        char side;
        int value;
        QString menu;
    };
    // Subscribes to both sides and records the menu text at every assignment, to catch the menu
    // passing through Custom between two writes. m_recording keeps the subscriptions alive for the
    // test.
    void record(CanvasPresetSettingRow* row)
    {
        // This local add shadows the add template inside record and builds one recorder per side.
        auto add = [this, row](char side) {
            return [this, row, side](const int& value) { m_records.push_back({side, value, row->menu()->currentText()}); };
        };
        m_recording.push_back(preferences.canvasWidth.subscribeChanges(add('w')));
        m_recording.push_back(preferences.canvasHeight.subscribeChanges(add('h')));
    }

    std::vector<Record> m_records;
    std::vector<Subscription> m_recording;
};

TEST_F(PresetRowTest, ShowsThePresetOfTheSizeWhenItComesIntoView)
{
    struct Case {
        int width, height;
        const char* menu;
    };
    // Only the three exact named sizes map to a preset. Swapped sides, 4096 × 1080 and 2048 × 1080
    // stay Custom.
    const Case cases[] = {
        {1920, 1080, "1080 HD"}, {3840, 2160, "4K"},     {4096, 2160, "DCI 4K"},
        {4096, 1080, "Custom"},  {1080, 1920, "Custom"}, {2048, 1080, "Custom"},
    };
    for (const Case& c : cases) {
        preferences.canvasWidth.set(c.width);
        preferences.canvasHeight.set(c.height);
        // Clears the record, so only writes made while showing the row count.
        defaults.clearRecord();
        QWidget window;
        // Parented straight to the local window, which deletes the row at the end of each
        // iteration.
        auto* row = new CanvasPresetSettingRow(bindInteger(preferences.canvasWidth),
                                               bindInteger(preferences.canvasHeight), &window);
        EXPECT_EQ(row->menu()->currentText(), "Custom");  // until shown
        window.show();
        // Showing the row selects the preset that matches the current size.
        EXPECT_EQ(row->menu()->currentText(), c.menu) << c.width << " x " << c.height;
        EXPECT_TRUE(defaults.writes().empty());  // the apply that follows writes equal values
        EXPECT_EQ(preferences.canvasWidth.get(), c.width);
        EXPECT_EQ(preferences.canvasHeight.get(), c.height);
    }
}

TEST_F(PresetRowTest, ChoosingAPresetWritesWidthThenHeight)
{
    // With the width already 3840, choosing 4K changes only the height.
    preferences.canvasWidth.set(3840);
    auto* row = makeRow();
    EXPECT_EQ(control<QComboBox>(m_window, "Resolution Preset"), row->menu());
    EXPECT_EQ(row->description()->title(), "Resolution");
    m_window.show();
    // The height is still at its opening 1080 (see the next test), and 3840 × 1080 matches no
    // preset.
    EXPECT_EQ(row->menu()->currentText(), "Custom");
    // Recording starts after the row is shown, so the preset matching done on showing is not
    // recorded.
    record(row);

    choose(row->menu(), "4K");
    ASSERT_EQ(m_records.size(), 1u);  // the width already was 3840
    EXPECT_EQ(m_records[0].side, 'h');
    EXPECT_EQ(m_records[0].value, 2160);
    EXPECT_EQ(row->menu()->currentText(), "4K");
    // selectedPreset reports the chosen enum as well as the text.
    EXPECT_EQ(row->selectedPreset(), CanvasPreset::uhd4k);

    m_records.clear();
    // From 3840 × 2160 to 1920 × 1080 both sides change, and the width is written first.
    choose(row->menu(), "1080 HD");
    ASSERT_EQ(m_records.size(), 2u);
    EXPECT_EQ(m_records[0].side, 'w');
    EXPECT_EQ(m_records[0].value, 1920);
    EXPECT_EQ(m_records[1].side, 'h');
    EXPECT_EQ(m_records[1].value, 1080);
    for (const Record& r : m_records)
        EXPECT_EQ(r.menu, "1080 HD");  // never "Custom" between the two writes
    EXPECT_EQ(row->menu()->currentText(), "1080 HD");
}

TEST_F(PresetRowTest, CustomKeepsTheSizeUntilTheSizeMatchesAgain)
{
    auto* row = makeRow();
    auto* size = add(new CanvasDimensionsSettingRow(bindInteger(preferences.canvasWidth),
                                                    bindInteger(preferences.canvasHeight)));
    showActive(m_window);
    // The opening size is 1920 × 1080.
    EXPECT_EQ(row->menu()->currentText(), "1080 HD");

    defaults.clearRecord();
    // Custom writes nothing and keeps the size, and the menu stays on Custom even though the size
    // still matches 1080 HD.
    choose(row->menu(), "Custom");
    EXPECT_TRUE(defaults.writes().empty());
    EXPECT_EQ(row->menu()->currentText(), "Custom");

    type(size->widthField(), "1920");  // no change of value
    EXPECT_EQ(row->menu()->currentText(), "Custom");
    type(size->widthField(), "1280");
    EXPECT_EQ(row->menu()->currentText(), "Custom");
    // Only an actual change of value to a matching size re-selects the preset: 1280 × 1080 back to
    // 1920 × 1080.
    type(size->widthField(), "1920");
    EXPECT_EQ(row->menu()->currentText(), "1080 HD");
}

TEST_F(PresetRowTest, FollowsSizesSetElsewhere)
{
    auto* row = makeRow();
    m_window.show();
    preferences.canvasWidth.set(4096);  // a display's native size, one side at a time
    // 4096 × 1080 matches no preset.
    EXPECT_EQ(row->menu()->currentText(), "Custom");
    preferences.canvasHeight.set(2160);
    // 4096 × 2160 matches DCI 4K once the height arrives.
    EXPECT_EQ(row->menu()->currentText(), "DCI 4K");
    preferences.canvasWidth.set(3840);
    EXPECT_EQ(row->menu()->currentText(), "4K");
    // Following the outside writes changes neither side.
    EXPECT_EQ(preferences.canvasWidth.get(), 3840);
    EXPECT_EQ(preferences.canvasHeight.get(), 2160);
}

// The baseline of dark text on a light ground inside `area` of `image`: the
// row where most columns' lowest ink lies (descenders are few, so they do
// not move it).
int inkBaseline(const QImage& image, const QRect& area)
{
    // Maps each pixel row to the number of columns whose lowest ink lies in it.
    std::map<int, int> lowestInk;
    for (int x = area.left(); x <= area.right(); ++x) {
        // Scans each column upward from the bottom and stops at its first dark pixel. Columns
        // without ink add nothing.
        for (int y = area.bottom(); y >= area.top(); --y) {
            // Grey levels run from 0 to 255, and anything below 100 counts as ink.
            if (qGray(image.pixel(x, y)) < 100) {
                ++lowestInk[y];
                break;
            }
        }
    }
    // Stays -1 when the area holds no ink, which the test's ASSERT_GT rejects.
    int baseline = -1;
    int most = 0;
    for (const auto& [y, columns] : lowestInk) {
        // std::map iterates y in ascending order and the comparison is strict, so on a tie the
        // upper row wins. For example, 30 columns ending at y = 20 and 4 descender columns at y =
        // 23 give 20.
        if (columns > most) {
            baseline = y;
            most = columns;
        }
    }
    return baseline;
}

TEST_F(SettingRowsTest, ControlsStandOnTheTitlesBaseline)
{
    const ScopedLocale english(kEnglish);
    // A light palette gives dark text on a light ground, which inkBaseline relies on.
    QPalette light = m_window.palette();
    light.setColor(QPalette::Window, QColor(236, 236, 236));
    light.setColor(QPalette::WindowText, Qt::black);
    light.setColor(QPalette::Base, Qt::white);
    light.setColor(QPalette::Text, Qt::black);
    light.setColor(QPalette::Button, QColor(236, 236, 236));
    light.setColor(QPalette::ButtonText, Qt::black);
    m_window.setPalette(light);
    preferences.canvasWidth.set(1920);
    preferences.canvasHeight.set(1080);
    preferences.sacnStartUniverse.set(7);
    auto* numeric = add(new NumericSettingRow("Start Universe", "The first universe.",
                                              bindInteger(preferences.sacnStartUniverse), NumericRange{1, 999}));
    auto* preset =
        add(new CanvasPresetSettingRow(bindInteger(preferences.canvasWidth), bindInteger(preferences.canvasHeight)));
    auto* size = add(new CanvasDimensionsSettingRow(bindInteger(preferences.canvasWidth),
                                                    bindInteger(preferences.canvasHeight)));
    // A fixed size, so the three rows are laid out the same on every run.
    m_window.resize(560, 260);
    m_window.show();
    // Lets layout and painting settle before the window is grabbed.
    QApplication::processEvents();
    const QImage shown = m_window.grab().toImage();
    // Maps a widget's rectangle into window coordinates and shrinks it by inset on each side, so
    // frame borders do not count as ink.
    const auto areaOf = [this](const QWidget* widget, int inset) {
        return QRect(widget->mapTo(&m_window, QPoint(0, 0)), widget->size()).adjusted(inset, inset, -inset, -inset);
    };
    const auto titleBaseline = [&](const SettingDescription* description) {
        return inkBaseline(shown, areaOf(description->titleLabel(), 0));
    };
    // Inside the controls' frames, left of a menu's arrow.
    QRect menuText = areaOf(preset->menu(), 3);
    // The left half holds the menu's text and leaves out the arrow.
    menuText.setWidth(menuText.width() / 2);
    const struct {
        const char* row;
        int title;
        int control;
    } rows[] = {
        {"numeric", titleBaseline(numeric->description()), inkBaseline(shown, areaOf(numeric->field(), 3))},
        {"preset", titleBaseline(preset->description()), inkBaseline(shown, menuText)},
        {"size", titleBaseline(size->description()), inkBaseline(shown, areaOf(size->widthField(), 3))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.row);
        ASSERT_GT(row.title, 0);
        ASSERT_GT(row.control, 0);
        // A title and its control may differ by at most one pixel.
        EXPECT_LE(std::abs(row.title - row.control), 1);
    }
}

TEST_F(SettingRowsTest, NoteKeepsItsSymbolLevelWithTheFirstLine)
{
    // Three lines, so the text label is taller than the symbol.
    auto* note = add(new InfoRow("First line\nsecond line\nthird line"));
    m_window.resize(300, 200);
    m_window.show();
    QApplication::processEvents();
    EXPECT_FALSE(note->symbolLabel()->pixmap().isNull());
    EXPECT_GT(note->textLabel()->height(), note->symbolLabel()->height());
    // The symbol's top matches the text's top, which keeps it level with the first line rather
    // than centred.
    EXPECT_EQ(note->symbolLabel()->geometry().top(), note->textLabel()->geometry().top());
    EXPECT_LT(note->symbolLabel()->geometry().left(), note->textLabel()->geometry().left());
}

TEST_F(SettingRowsTest, TextsAreNeverMarkup)
{
    // Both strings hold characters that markup would interpret.
    auto* description = new SettingDescription("A & B", "<b>bold</b> &amp;");
    add(description);
    auto* note = add(new InfoRow("<i>x</i> & y"));
    // PlainText shows the "&" and the tags literally.
    EXPECT_EQ(description->titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(description->subtitleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(note->textLabel()->textFormat(), Qt::PlainText);
    // The subtitle is returned exactly as given, entity included.
    EXPECT_EQ(description->subtitle(), "<b>bold</b> &amp;");
}

}  // namespace
}  // namespace kel::settings::test
