#include "app/AppMenus.h"

#include "app/CheckForUpdatesCommand.h"
#include "app/OutputCommands.h"
#include "app/WindowRegistry.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QVBoxLayout>

namespace kel::app {

namespace {

QAction* makeAction(QObject* parent, const QString& text, const QKeySequence& shortcut = {})
{
    auto* action = new QAction(text, parent);
    // The platform would otherwise move such items into its own menus.
    action->setMenuRole(QAction::NoRole);
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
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
    connect(m_about, &QAction::triggered, this, [this] { showAbout(); });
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
    return {m_settings, m_quit, m_outputWindow, m_libraryWindow};
}

void AppMenus::addShortcuts(QWidget& window) const
{
    window.addActions(shortcutActions());
}

bool AppMenus::triggerShortcut(const QKeyEvent& event) const
{
    const QKeySequence pressed(event.keyCombination());
    for (QAction* action : shortcutActions()) {
        if (action->isEnabled() && action->shortcut() == pressed) {
            action->trigger();
            return true;
        }
    }
    return false;
}

QMenuBar* AppMenus::makeMenuBar(QWidget* parent) const
{
    auto* bar = new QMenuBar(parent);
    QMenu* application = bar->addMenu(QStringLiteral("Kelvarin"));
    application->addAction(m_about);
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

void AppMenus::showAbout() const
{
    // Not QMessageBox::about: that box fixes its width to its text, or to its
    // title with room for a bare caption, and a window manager's title bar,
    // with its icon and buttons beside the title, then cuts the title short.
    auto* box = new QDialog(QApplication::activeWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(true);
    box->setWindowTitle(QStringLiteral("About Kelvarin"));
    auto* text = new QLabel(QStringLiteral("Kelvarin Server\nVersion %1").arg(QStringLiteral(KEL_VERSION)), box);
    text->setTextFormat(Qt::PlainText);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, box);
    QObject::connect(buttons, &QDialogButtonBox::accepted, box, &QDialog::accept);
    auto* layout = new QVBoxLayout(box);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(text);
    layout->addWidget(buttons);
    // The title in a bold caption font, and about two line heights for each
    // of the four things a title bar usually holds beside it (an icon and
    // three buttons).
    QFont caption = box->font();
    caption.setBold(true);
    const QFontMetrics metrics(caption);
    text->setMinimumWidth(metrics.horizontalAdvance(box->windowTitle()) + 8 * metrics.height());
    box->show();
}

}  // namespace kel::app
