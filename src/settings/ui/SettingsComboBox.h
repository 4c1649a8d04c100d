#pragma once

#include <QComboBox>

namespace kel::settings {

// The menu of a settings row: a combo box of a fixed width, its accessible
// name the row's hidden label, each item's data the value it selects.
// Without keyboard focus it leaves the mouse wheel to the scroll area around
// it: an operator scrolling the form must never switch a display or an sACN
// mode in passing. GUI thread.
class SettingsComboBox final : public QComboBox {
    Q_OBJECT

public:
    SettingsComboBox(const QString& accessibleName, int width, QWidget* parent = nullptr);

    // The index of the item whose data equals `data`, or -1.
    int indexOfData(const QVariant& data) const;

protected:
    void wheelEvent(QWheelEvent* event) override;
};

}  // namespace kel::settings
