/*
 * Builds one set of menu actions and shares them across every window. The constructor makes five
 * actions and wires each one either to a registry window id or to quitting. makeMenuBar then
 * places those same actions into a new bar for each main window. Windows without a bar get the
 * four keyed actions added to them directly. Windows that handle raw keys hand each key to
 * triggerShortcut, which matches it against those same four actions.
 */
#include "app/AppMenus.h"

#include "app/CheckForUpdatesCommand.h"
#include "app/OutputCommands.h"
#include "app/WindowRegistry.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>

namespace kel::app {

namespace {

QAction* makeAction(QObject* parent, const QString& text, const QKeySequence& shortcut = {})
{
    auto* action = new QAction(text, parent);
    // The platform would otherwise move such items into its own menus.
    action->setMenuRole(QAction::NoRole);
    // An empty sequence, as About is given, leaves the action with no shortcut at all.
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
        // The key fires while any application window is active, not only the window holding the
        // action, because one action sits in several windows' menu bars.
        action->setShortcutContext(Qt::ApplicationShortcut);
    }
    return action;
}

}  // namespace

AppMenus::AppMenus(WindowRegistry& windows, Commands commands, QObject* parent)
    : QObject(parent)
    , m_windows(windows)
    , m_commands(commands)
    , m_about(makeAction(this, QStringLiteral("About Kelvarin")))
    , m_settings(makeAction(this, QStringLiteral("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma)))
    , m_quit(makeAction(this, QStringLiteral("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q)))
    , m_outputWindow(makeAction(this, QStringLiteral("Output"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)))
    , m_libraryWindow(makeAction(this, QStringLiteral("Library"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L)))
{
    // These strings are registry ids and must match the names under which KelvarinApp declares its
    // windows.
    connect(m_about, &QAction::triggered, this, [this] { m_windows.open("about"); });
    connect(m_settings, &QAction::triggered, this, [this] { m_windows.open("settings"); });
    // Quitting leaves the event loop; the orderly shutdown runs on aboutToQuit.
    connect(m_quit, &QAction::triggered, this, [] { QCoreApplication::quit(); });
    connect(m_outputWindow, &QAction::triggered, this, [this] { m_windows.open("output"); });
    connect(m_libraryWindow, &QAction::triggered, this, [this] { m_windows.open("library"); });
}

void AppMenus::install(QMainWindow& window) const
{
    window.setMenuBar(makeMenuBar(&window));
}

QList<QAction*> AppMenus::shortcutActions() const
{
    // About is left out because it has no shortcut, so matching it could never succeed.
    return {m_settings, m_quit, m_outputWindow, m_libraryWindow};
}

void AppMenus::addShortcuts(QWidget& window) const
{
    window.addActions(shortcutActions());
}

bool AppMenus::triggerShortcut(const QKeyEvent& event) const
{
    // keyCombination carries the key together with its modifiers, so Ctrl+Shift+O builds the same
    // one-key sequence as the Output action's shortcut.
    const QKeySequence pressed(event.keyCombination());
    for (QAction* action : shortcutActions()) {
        // A disabled action is skipped, so its key falls through as unhandled (false). The first
        // match wins.
        if (action->isEnabled() && action->shortcut() == pressed) {
            action->trigger();
            return true;
        }
    }
    return false;
}

QMenuBar* AppMenus::makeMenuBar(QWidget* parent) const
{
    // Each call makes a new bar parented to the window, which then deletes it. The actions stay
    // owned by AppMenus, so one action can appear in many bars.
    auto* bar = new QMenuBar(parent);
    QMenu* application = bar->addMenu(QStringLiteral("Kelvarin"));
    application->addAction(m_about);
    // A null command leaves its item out, here and for the Output menu below.
    if (m_commands.checkForUpdates)
        application->addAction(m_commands.checkForUpdates->action());
    application->addSeparator();
    application->addAction(m_settings);
    application->addSeparator();
    application->addAction(m_quit);

    if (m_commands.output)
        m_commands.output->populate(*bar->addMenu(QStringLiteral("Output")));

    QMenu* window = bar->addMenu(QStringLiteral("Window"));
    window->addAction(m_outputWindow);
    window->addAction(m_libraryWindow);
    return bar;
}

}  // namespace kel::app
