#pragma once

#include "app/OutputCommandsModel.h"
#include "platform/Observable.h"

#include <QObject>

class QAction;
class QActionGroup;
class QMenu;

namespace kel::app {

// The "Output" menu's shared actions: "Show Output Window", "Preserve
// Aspect Ratio", "Enable OMT Out", "Enable NDI Out" (checkable, no
// shortcuts) and the "External Display" submenu with one exclusive choice
// per display. Check marks follow the preferences and the controller's
// selection through subscriptions; user choices arrive through `triggered`
// only, so a programmatic check change never acts. The submenu is rebuilt
// when the display list changes; labels are escaped so "&" shows as
// written. GUI thread; owned by the application, which outlives the menus.
class OutputCommands final : public QObject {
public:
    explicit OutputCommands(OutputCommandsModel& model, QObject* parent = nullptr);
    ~OutputCommands() override;

    // Adds the items (a separator before the submenu) to one window's menu.
    void populate(QMenu& output) const;

    QAction* showOutputWindowAction() const { return m_showOutputWindow; }
    QAction* preserveAspectAction() const { return m_preserveAspect; }
    QAction* omtOutputAction() const { return m_omtOutput; }
    QAction* ndiOutputAction() const { return m_ndiOutput; }
    QMenu* externalDisplayMenu() const { return m_externalDisplay; }

private:
    void rebuildDisplayChoices();
    void showSelection();

    OutputCommandsModel& m_model;
    QAction* m_showOutputWindow;
    QAction* m_preserveAspect;
    QAction* m_omtOutput;
    QAction* m_ndiOutput;
    QMenu* m_externalDisplay;  // owned here: a menu has no QObject parent
    QActionGroup* m_displayChoices = nullptr;
    std::vector<Subscription> m_subscriptions;
};

}  // namespace kel::app
