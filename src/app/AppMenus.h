#pragma once

#include <QList>
#include <QObject>

class QAction;
class QKeyEvent;
class QMainWindow;
class QMenuBar;
class QWidget;

namespace kel::app {

class CheckForUpdatesCommand;
class OutputCommands;
class WindowRegistry;

// The commands whose items the menu bars carry besides their own.
struct AppMenuCommands {
    OutputCommands* output = nullptr;
    CheckForUpdatesCommand* checkForUpdates = nullptr;
};

// The application's menu commands: one set of shared actions, and a menu bar
// built from them for each main window. Menu "Kelvarin": "About Kelvarin",
// "Check for Updates…", "Settings…", "Quit"; menu "Output" (the output
// commands); menu "Window": "Output", "Library". A command left null leaves
// its items out. The shortcuts work in every window of the application:
// those with a menu bar, widget windows given addShortcuts(), and plain
// windows that pass their keys to triggerShortcut() (Qt matches an action's
// shortcut only while a widget window is active). GUI thread only; owned by
// KelvarinApp, which outlives the windows carrying its menu bars, and
// outlived by the commands.
class AppMenus final : public QObject {
public:
    using Commands = AppMenuCommands;

    explicit AppMenus(WindowRegistry& windows, Commands commands = {}, QObject* parent = nullptr);

    // Gives `window` a menu bar holding the shared actions.
    void install(QMainWindow& window) const;
    // Lets a window without a menu bar answer the shortcuts.
    void addShortcuts(QWidget& window) const;
    // Triggers the enabled action whose shortcut is `event`'s key; false
    // when none has it.
    bool triggerShortcut(const QKeyEvent& event) const;

    QAction* aboutAction() const { return m_about; }
    QAction* settingsAction() const { return m_settings; }
    QAction* quitAction() const { return m_quit; }
    QAction* outputWindowAction() const { return m_outputWindow; }
    QAction* libraryWindowAction() const { return m_libraryWindow; }

private:
    QMenuBar* makeMenuBar(QWidget* parent) const;
    QList<QAction*> shortcutActions() const;

    WindowRegistry& m_windows;
    Commands m_commands;
    QAction* m_about;
    QAction* m_settings;
    QAction* m_quit;
    QAction* m_outputWindow;
    QAction* m_libraryWindow;
};

}  // namespace kel::app
