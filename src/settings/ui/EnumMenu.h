#pragma once

#include "preferences/Preference.h"
#include "platform/Observable.h"
#include "settings/ui/SettingsComboBox.h"

#include <QSignalBlocker>

#include <initializer_list>
#include <utility>
#include <vector>

namespace kel::settings {

// A menu over an enumerated preference: items in the order given, each
// tagged with its value. A choice assigns the preference; a change made
// elsewhere moves the menu without writing back. The subscription goes into
// `subscriptions`, which the caller keeps no longer than the menu.
template <typename T>
SettingsComboBox* enumMenu(const QString& accessibleName, int width, preferences::Preference<T>& preference,
                           std::initializer_list<std::pair<const char*, T>> items,
                           std::vector<Subscription>& subscriptions)
{
    auto* menu = new SettingsComboBox(accessibleName, width);
    for (const auto& [text, value] : items)
        menu->addItem(QString::fromUtf8(text), static_cast<int>(value));
    subscriptions.push_back(preference.subscribe([menu](const T& value) {
        const QSignalBlocker blocker(menu);
        menu->setCurrentIndex(menu->indexOfData(static_cast<int>(value)));
    }));
    QObject::connect(menu, &QComboBox::activated, menu, [menu, &preference](int index) {
        preference.set(static_cast<T>(menu->itemData(index).toInt()));
    });
    return menu;
}

}  // namespace kel::settings
