#pragma once

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QLocale>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

// Driving widgets as a user does, for offscreen widget tests.
namespace kel::test {

// The control of `root` with this accessible name (tests find controls the
// way assistive tools do, never by position). Fails the test when absent.
template <typename W>
W* control(const QWidget& root, const QString& name)
{
    for (W* widget : root.findChildren<W*>())
        if (widget->accessibleName() == name)
            return widget;
    ADD_FAILURE() << "no control named " << name.toStdString();
    return nullptr;
}

// Picks an item as the user does: the menu shows it, then reports it.
inline void choose(QComboBox* menu, const QString& text)
{
    ASSERT_NE(menu, nullptr);
    const int index = menu->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    menu->setCurrentIndex(index);
    Q_EMIT menu->activated(index);
}

// Shows the window and makes it the active one, so its fields can hold focus.
inline void showActive(QWidget& window)
{
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

// Focuses the field, replaces its text by typing and, unless `finish` is
// false, presses Return.
inline void type(QLineEdit* field, const QString& text, bool finish = true)
{
    ASSERT_NE(field, nullptr);
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Backspace);
    else
        QTest::keyClicks(field, text);
    if (finish)
        QTest::keyClick(field, Qt::Key_Return);
}

// Sets the default locale for one test and tells the widgets, as a system
// locale change does; the previous default comes back afterwards.
class ScopedLocale {
public:
    explicit ScopedLocale(const QLocale& locale)
        : m_previous(QLocale())
    {
        apply(locale);
    }
    ~ScopedLocale() { apply(m_previous); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

    static void apply(const QLocale& locale)
    {
        QLocale::setDefault(locale);
        for (QWidget* widget : QApplication::allWidgets()) {
            QEvent change(QEvent::LocaleChange);
            QApplication::sendEvent(widget, &change);
        }
    }

private:
    QLocale m_previous;
};

inline const QLocale kEnglish{QLocale::English, QLocale::UnitedStates};
inline const QLocale kGerman{QLocale::German, QLocale::Germany};

}  // namespace kel::test
