/*
 * Tracks whether Alt is held by filtering every key press and release in the application while
 * started, and reports each change through the callback. optionHeldAfter decides what one event
 * says about Alt; eventFilter stores that answer and calls back only when it differs. start and
 * stop guard against double installing or removing, and the destructor stops the filter.
 */
#include "library/ui/OptionKeyMonitor.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace kel::library {

OptionKeyMonitor::OptionKeyMonitor(std::function<void(bool held)> changed)
    : m_changed(std::move(changed))
{
}

OptionKeyMonitor::~OptionKeyMonitor()
{
    stop();
}

void OptionKeyMonitor::start()
{
    // With no application object there is nothing to filter; m_installed stays false, so a later
    // start() can still install the filter.
    if (m_installed || !QCoreApplication::instance())
        return;
    QCoreApplication::instance()->installEventFilter(this);
    m_installed = true;
}

void OptionKeyMonitor::stop()
{
    if (!m_installed)
        return;
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
    m_installed = false;
}

std::optional<bool> OptionKeyMonitor::optionHeldAfter(const QKeyEvent& event)
{
    switch (event.key()) {
    case Qt::Key_Alt:
        // For Alt's own press or release, the event type alone decides, not the modifiers it
        // carries.
        return event.type() == QEvent::KeyPress;
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
        // Another modifier's event carries the current modifier set, so Alt is read from it:
        // pressing Shift with Alt down gives true.
        return event.modifiers().testFlag(Qt::AltModifier);
    default:
        return std::nullopt;
    }
}

bool OptionKeyMonitor::eventFilter(QObject* watched, QEvent* event)
{
    // A key event reaches an application filter once for every widget it
    // propagates through; setting the same value again changes nothing.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        const std::optional<bool> held = optionHeldAfter(*static_cast<QKeyEvent*>(event));
        if (held && *held != m_held) {
            m_held = *held;
            if (m_changed)
                m_changed(m_held);
        }
    }
    // The base implementation's result is returned, so this filter never consumes an event.
    return QObject::eventFilter(watched, event);
}

}  // namespace kel::library
