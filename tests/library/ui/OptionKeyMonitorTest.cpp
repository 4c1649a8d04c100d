/*
 * Checks that OptionKeyMonitor reports Alt as held only between start and stop, that it reads the
 * state from the Alt flag in the modifiers of modifier-key events, and that it never takes a key
 * away from the widget that receives it. Each change in the held state reaches the callback given
 * to the constructor, in order. The tests send events straight to a plain widget, with no window
 * shown.
 */
#include "library/ui/OptionKeyMonitor.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace kel::library {
namespace {

// QApplication::sendEvent delivers the event synchronously, so the state checked right after the
// call already reflects it.
void sendKey(QWidget& target, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent event(type, key, modifiers);
    QApplication::sendEvent(&target, &event);
}

TEST(OptionKeyMonitorTest, FollowsAltThroughModifierKeysOnlyWhileStarted)
{
    QWidget target;
    std::vector<bool> changes;
    // Collects every change the monitor reports, in order, for the comparison after the loop.
    OptionKeyMonitor monitor([&](bool held) { changes.push_back(held); });
    EXPECT_FALSE(monitor.isOptionHeld());

    // An Alt press before start must leave the state false, because the monitor sees nothing until
    // started.
    sendKey(target, QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    EXPECT_FALSE(monitor.isOptionHeld()) << "not started";

    monitor.start();
    // Each row is one event and the state expected right after it. The Alt flag in the modifiers
    // decides, not the key, so CapsLock with AltModifier counts as held, and Meta with only
    // MetaModifier counts as released.
    const struct {
        QEvent::Type type;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool held;
    } steps[] = {
        {QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier, true},
        {QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, true},  // not a modifier key: says nothing
        {QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier, false},
        {QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier | Qt::AltModifier, true},
        {QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier, false},
        {QEvent::KeyPress, Qt::Key_CapsLock, Qt::AltModifier, true},
        {QEvent::KeyPress, Qt::Key_Meta, Qt::MetaModifier, false},
    };
    for (const auto& step : steps) {
        sendKey(target, step.type, step.key, step.modifiers);
        EXPECT_EQ(monitor.isOptionHeld(), step.held) << step.key;
    }
    // Seven steps but six changes: the Key_A press keeps the state true and so reports nothing.
    EXPECT_EQ(changes, (std::vector<bool>{true, false, true, false, true, false}));

    monitor.stop();
    sendKey(target, QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    EXPECT_FALSE(monitor.isOptionHeld()) << "stopped";
}

TEST(OptionKeyMonitorTest, NeverConsumesAKey)
{
    // Counts the presses that reach the widget; a key consumed by the monitor would leave the
    // count below 2.
    struct Recorder : QWidget {
        int keys = 0;
        void keyPressEvent(QKeyEvent*) override { ++keys; }
    } target;
    OptionKeyMonitor monitor;
    monitor.start();
    sendKey(target, QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    sendKey(target, QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_EQ(target.keys, 2);
}

}  // namespace
}  // namespace kel::library
