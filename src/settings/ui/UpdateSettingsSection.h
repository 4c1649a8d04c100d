#pragma once

#include "platform/Observable.h"

#include <QGroupBox>

namespace kel::update {
class Updater;
}

namespace kel::settings {

class ToggleSettingRow;

// "Updates": the two automatic-update options. Both are the section's own
// state, read from the updater once when the section is made and not
// followed afterwards; a click sets the state and, when it changed, the
// updater's flag. The download option is greyed while checking is off, and
// switching checking off leaves the download option and flag as they are.
// Showing the section writes nothing. GUI thread; the updater outlives it.
class UpdateSettingsSection final : public QGroupBox {
    Q_OBJECT

public:
    explicit UpdateSettingsSection(update::Updater& updater, QWidget* parent = nullptr);

    ToggleSettingRow* checkRow() const { return m_checkRow; }
    ToggleSettingRow* downloadRow() const { return m_downloadRow; }

private:
    update::Updater& m_updater;
    Observable<bool> m_checks;
    Observable<bool> m_downloads;
    ToggleSettingRow* m_checkRow;
    ToggleSettingRow* m_downloadRow;
    Subscription m_enabling;
};

}  // namespace kel::settings
