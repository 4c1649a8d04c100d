/*
 * Creates a fixed-width combo box that stays out of the way of scrolling and provides a linear
 * lookup by item data. It passes the mouse wheel to its parent unless it already has focus.
 */
#include "settings/ui/SettingsComboBox.h"

#include <QWheelEvent>

namespace kel::settings {

SettingsComboBox::SettingsComboBox(const QString& accessibleName, int width, QWidget* parent)
    : QComboBox(parent)
{
    setAccessibleName(accessibleName);
    setFixedWidth(width);
    // `StrongFocus` allows focus by Tab or click but not by wheel, so scrolling never focuses the
    // menu and changes its item.
    setFocusPolicy(Qt::StrongFocus);
}

int SettingsComboBox::indexOfData(const QVariant& data) const
{
    // The search is linear and returns the first match, so an item with duplicate data is never
    // found.
    for (int i = 0; i < count(); ++i)
        if (itemData(i) == data)
            return i;
    return -1;
}

void SettingsComboBox::wheelEvent(QWheelEvent* event)
{
    if (!hasFocus()) {
        event->ignore();  // on to the parent: the form scrolls
        return;
    }
    QComboBox::wheelEvent(event);
}

}  // namespace kel::settings
