/*
 * Tests LocaleIntegerField. parse reads integers with the current locale's grouping. The field
 * reports typed numbers through committed and then shows what the owner sets back. Refused or
 * unchanged input is restored without a report. The text reformats when the locale changes, and
 * typing still in progress survives a setValue from elsewhere.
 */
#include "platform/ui/LocaleIntegerField.h"

#include "support/ui/WidgetTesting.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace kel {
namespace {

using test::kEnglish;
using test::kGerman;
using test::ScopedLocale;
using test::showActive;
using test::type;

TEST(LocaleIntegerFieldTest, ReadsTheLocalesNumbersAndPlainDigitsOnly)
{
    struct Case {
        const QLocale* locale;
        const char* text;
        std::optional<std::int64_t> read;
    };
    // English groups with a comma and uses a point as decimal, so 19.5 is refused. German swaps
    // them, so 3,840 is a fraction and refused. A value past int64 is refused rather than
    // saturated. Surrounding spaces and a plus sign are accepted.
    const Case cases[] = {
        {&kEnglish, "1,234", 1234},
        {&kEnglish, " 42 ", 42},
        {&kEnglish, "-7", -7},
        {&kEnglish, "+5", 5},
        {&kEnglish, "19.5", std::nullopt},
        {&kEnglish, "abc", std::nullopt},
        {&kEnglish, "", std::nullopt},
        {&kEnglish, "-", std::nullopt},
        {&kEnglish, "99999999999999999999", std::nullopt},
        {&kGerman, "1.234", 1234},
        {&kGerman, "3840", 3840},
        {&kGerman, "3,840", std::nullopt},  // a decimal comma here
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.locale->name().toStdString() << " \"" << c.text << "\"");
        const ScopedLocale locale(*c.locale);
        EXPECT_EQ(LocaleIntegerField::parse(QString::fromUtf8(c.text)), c.read);
    }
}

// A field whose owner keeps the committed number inside 0 to 100, as the
// shader editor's number inputs and the settings rows do.
class ClampedField : public ::testing::Test {
protected:
    ClampedField()
    {
        m_window.setLayout(new QVBoxLayout);
        m_window.layout()->addWidget(field);
        // Records the raw typed number, clamps it into 0 to 100, and writes the result back, so
        // the field always ends up showing the kept value.
        QObject::connect(field, &LocaleIntegerField::committed, [this](std::int64_t typed) {
            commits.push_back(typed);
            stored = std::clamp<std::int64_t>(typed, 0, 100);
            field->setValue(stored);
        });
    }

    QWidget m_window;
    std::int64_t stored = 100;
    // Starts from stored, which is 100. Adding the field to the layout makes m_window its Qt
    // parent, which deletes it.
    LocaleIntegerField* field = new LocaleIntegerField(stored);
    std::vector<std::int64_t> commits;
};

TEST_F(ClampedField, ShowsTheKeptValueAfterACommitEvenWhenItDidNotChange)
{
    const ScopedLocale english(kEnglish);
    showActive(m_window);
    struct Case {
        std::int64_t before;
        const char* typed;
        std::vector<std::int64_t> commits;
        std::int64_t after;
    };
    // In the first case 250 clamps to 100, the value already stored, yet the field must show 100
    // again and not the typed 250. Typing the bound value reports nothing at all.
    const Case cases[] = {
        {100, "250", {250}, 100},  // clamped back to the number shown before the typing
        {50, "250", {250}, 100},
        {50, "-3", {-3}, 0},
        {50, "70", {70}, 70},
        {50, "50", {}, 50},        // the bound value: nothing to report
        {50, "abc", {}, 50},       // restored, reported nowhere
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        stored = c.before;
        field->setValue(c.before);
        commits.clear();
        type(field, QString::fromUtf8(c.typed));
        EXPECT_EQ(commits, c.commits);
        EXPECT_EQ(stored, c.after);
        EXPECT_EQ(field->text(), QString::number(c.after));
        // After a commit the text is the owner's value again, so the field no longer counts as
        // edited by the user.
        EXPECT_FALSE(field->isModified());
    }
}

TEST_F(ClampedField, FollowsTheLocaleAndKeepsPendingTyping)
{
    // setValue is not clamped: only values coming through committed pass the owner's clamp.
    field->setValue(1234);  // the owner may show what it likes; only commits are clamped
    {
        const ScopedLocale english(kEnglish);
        EXPECT_EQ(field->text(), "1,234");
        // The inner ScopedLocale takes over from the outer one, and the field's text follows the
        // change at once.
        const ScopedLocale german(kGerman);
        EXPECT_EQ(field->text(), "1.234");
    }

    const ScopedLocale english(kEnglish);
    showActive(m_window);
    type(field, "42", false);
    // A setValue while the user is typing leaves the typed text in place. Return then commits 42,
    // and the owner sets 42 back.
    field->setValue(7);  // another writer while the user types
    EXPECT_EQ(field->text(), "42");
    EXPECT_TRUE(commits.empty());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(commits, std::vector<std::int64_t>{42});
    EXPECT_EQ(field->text(), "42");
}

}  // namespace
}  // namespace kel
