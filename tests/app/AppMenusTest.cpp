/*
 * Checks that AppMenus gives every main window it is installed on the same menus, with
 * application-wide shortcuts. It also checks that its window, settings and about actions open the
 * windows declared in the WindowRegistry. describe flattens a menu bar into comparable lines.
 */
#include "app/AppMenus.h"
#include "app/OutputWindow.h"
#include "app/WindowRegistry.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::app {
namespace {

// "Menu: item (shortcut)" lines, separators as "Menu: -".
std::vector<std::string> describe(QMenuBar* bar)
{
    std::vector<std::string> lines;
    for (QAction* menuAction : bar->actions()) {
        // Each menu-bar action is expected to carry a submenu.
        QMenu* menu = menuAction->menu();
        for (QAction* item : menu->actions()) {
            std::string line = menu->title().toStdString() + ": ";
            if (item->isSeparator()) {
                line += "-";
            } else {
                line += item->text().toStdString();
                if (!item->shortcut().isEmpty()) {
                    line += " (" + item->shortcut().toString(QKeySequence::PortableText).toStdString() + ")";
                    // The check runs for every shortcut found, so shortcuts must be
                    // application-wide to fire from windows without this menu bar.
                    EXPECT_EQ(item->shortcutContext(), Qt::ApplicationShortcut) << line;
                }
            }
            lines.push_back(line);
        }
    }
    return lines;
}

TEST(AppMenusTest, MenuBarsShareTheActions)
{
    WindowRegistry registry;
    AppMenus menus(registry);
    QMainWindow first;
    QMainWindow second;
    menus.install(first);
    menus.install(second);

    const std::vector<std::string> expected{
        "Kelvarin: About Kelvarin", "Kelvarin: -",         "Kelvarin: Settings… (Ctrl+,)", "Kelvarin: -",
        "Kelvarin: Quit (Ctrl+Q)",  "Window: Output (Ctrl+Shift+O)", "Window: Library (Ctrl+Shift+L)"};
    EXPECT_EQ(describe(first.menuBar()), expected);
    EXPECT_EQ(describe(second.menuBar()), expected);
    // Index 4 is Quit in the expected list, so the same QAction pointer in both bars shows the
    // actions are shared rather than made per window.
    EXPECT_EQ(first.menuBar()->actions()[0]->menu()->actions()[4], second.menuBar()->actions()[0]->menu()->actions()[4]);
}

TEST(AppMenusTest, WindowSettingsAndAboutCommandsOpenTheirWindows)
{
    WindowRegistry registry;
    AppMenus menus(registry);
    for (const char* id : {"output", "library", "settings", "about"}) {
        // Each factory makes a plain widget titled with its id, captured by value because the loop
        // variable does not outlive the loop.
        registry.declare(id, [id] {
            auto* window = new QWidget;
            window->setWindowTitle(id);
            return window;
        });
    }
    menus.outputWindowAction()->trigger();
    menus.libraryWindowAction()->trigger();
    menus.settingsAction()->trigger();
    menus.aboutAction()->trigger();
    for (const char* id : {"output", "library", "settings", "about"}) {
        // ASSERT stops the case before isVisible would be called on a null window.
        ASSERT_NE(registry.window(id), nullptr) << id;
        EXPECT_TRUE(registry.window(id)->isVisible()) << id;
    }
}

}  // namespace
}  // namespace kel::app
