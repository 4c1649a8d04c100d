#pragma once

#include "platform/Observable.h"
#include "settings/Binding.h"

#include <QWidget>

#include <cstdint>

class QLabel;

namespace kel {
class LocaleIntegerField;
}

namespace kel::settings {

class SettingDescription;

// "Custom Canvas Size": a width field and a height field (76 wide each) with
// "×" between them. It has no limits of its own: a typed number is assigned
// as it is, the store limits the canvas size, and the field then shows what
// was stored. GUI thread; the bound values outlive the row.
class CanvasDimensionsSettingRow final : public QWidget {
    Q_OBJECT

public:
    CanvasDimensionsSettingRow(Binding<std::int64_t> width, Binding<std::int64_t> height, QWidget* parent = nullptr);

    SettingDescription* description() const { return m_description; }
    LocaleIntegerField* widthField() const { return m_widthField; }
    LocaleIntegerField* heightField() const { return m_heightField; }
    QLabel* separator() const { return m_separator; }

private:
    Binding<std::int64_t> m_width;
    Binding<std::int64_t> m_height;
    SettingDescription* m_description;
    LocaleIntegerField* m_widthField;
    LocaleIntegerField* m_heightField;
    QLabel* m_separator;
    Subscription m_widthSubscription;
    Subscription m_heightSubscription;
};

}  // namespace kel::settings
