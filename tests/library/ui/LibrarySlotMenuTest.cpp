/*
 * Tests the per-slot context menu in two forms: the plain item list from LibrarySlotMenu::items,
 * and the QMenu that makeMenu builds around a RecordingSlotActions recorder. Each check compares
 * entry texts, with separators flattened to "-". Triggering an entry must record its action name
 * together with the slot number. Alt handling is tested by sending key events straight to a menu
 * that has already been popped up, so popup() has to run before those events.
 */
#include "library/ui/LibrarySlotMenu.h"

#include "RecordingSlotActions.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>

#include <gmock/gmock.h>

namespace kel::library {
namespace {

using ::testing::ElementsAre;

// Sets only the index, the asset and the Alt flag; every other field of the view keeps its
// default.
LibrarySlotView viewOf(int slot, std::optional<rendering::MediaAsset> asset, bool optionHeld = false)
{
    LibrarySlotView view;
    view.slot.index = slot;
    view.slot.asset = std::move(asset);
    view.isOptionHeld = optionHeld;
    return view;
}

// Hidden actions are skipped because Clear All can exist in the menu while staying hidden until
// Alt is seen; separators become "-" so they compare against plain strings.
std::vector<QString> visibleTexts(const QMenu& menu)
{
    std::vector<QString> texts;
    for (const QAction* action : menu.actions()) {
        if (action->isVisible())
            texts.push_back(action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return texts;
}

// Three slot kinds times two Alt states gives six lists. Only a shader asset turns the third entry
// into Edit Shader, and Alt appends a separator plus Clear All.
TEST(LibrarySlotMenuTest, ItemsDependOnTheShaderAndOnAlt)
{
    const QString newShader = QStringLiteral("New Shader\u2026");
    const QString editShader = QStringLiteral("Edit Shader\u2026");
    const struct {
        std::optional<rendering::MediaAsset> asset;
        QString shaderText;
    } kinds[] = {
        {std::nullopt, newShader},
        {rendering::MediaAsset::image("/m/a.png"), newShader},
        {rendering::MediaAsset::shader("/m/a.fs"), editShader},
    };
    for (const auto& kind : kinds) {
        for (bool alt : {false, true}) {
            std::vector<QString> texts;
            // The view's own isOptionHeld stays false here, so only the alt argument decides
            // whether the tail appears.
            for (const SlotMenuItem& item : LibrarySlotMenu::items(viewOf(7, kind.asset), alt))
                texts.push_back(item.action == SlotMenuItem::separator ? QStringLiteral("-") : item.text);
            std::vector<QString> expected{"NDI Video...", "OMT Video...", kind.shaderText, "-", "Clear"};
            if (alt) {
                expected.push_back("-");
                expected.push_back("Clear All Library...");
            }
            // The streamed text names the failing case.
            EXPECT_EQ(texts, expected) << kind.shaderText.toStdString() << alt;
        }
    }
}

TEST(LibrarySlotMenuTest, EntriesCallTheirActionsWithTheSlot)
{
    RecordingSlotActions actions;
    QWidget parent;
    // QPointer becomes null if the menu object is destroyed, which lets ASSERT_TRUE(menu) catch a
    // menu that closed and deleted itself on Alt.
    QPointer<QMenu> menu = LibrarySlotMenu::makeMenu(viewOf(7, std::nullopt, true), actions, &parent);
    EXPECT_EQ(menu->title(), "Slot 7 Actions");
    EXPECT_EQ(menu->accessibleName(), "Slot 7 Actions");
    EXPECT_THAT(visibleTexts(*menu), ElementsAre("NDI Video...", "OMT Video...", "New Shader\u2026", "-", "Clear", "-",
                                                 "Clear All Library..."));
    // Opened with Alt held, nothing is hidden; pressing Alt again keeps it open too.
    menu->popup(QPoint(10, 10));
    QKeyEvent alt(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    QApplication::sendEvent(menu, &alt);
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->isVisible());
    menu->hide();
    // Every entry is triggered in order, so each records one call; New Shader records editShader,
    // and Clear All records requestClearAll with no slot.
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator())
            action->trigger();
    }
    EXPECT_THAT(actions.calls,
                ElementsAre("configureNDI 7", "configureOMT 7", "editShader 7", "clearSlot 7", "requestClearAll"));
}

TEST(LibrarySlotMenuTest, PressingAltWhileOpenShowsClearAll)
{
    RecordingSlotActions actions;
    QWidget parent;
    QPointer<QMenu> menu = LibrarySlotMenu::makeMenu(viewOf(9, std::nullopt), actions, &parent);
    menu->popup(QPoint(10, 10));
    EXPECT_THAT(visibleTexts(*menu), ElementsAre("NDI Video...", "OMT Video...", "New Shader\u2026", "-", "Clear"));
    QKeyEvent alt(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    QApplication::sendEvent(menu, &alt);
    ASSERT_TRUE(menu);
    // Styles with Alt key navigation close an open menu on Alt; this one stays.
    EXPECT_TRUE(menu->isVisible());
    // Letting go of Alt must not hide Clear All again.
    QKeyEvent altUp(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    QApplication::sendEvent(menu, &altUp);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_THAT(visibleTexts(*menu), ElementsAre("NDI Video...", "OMT Video...", "New Shader\u2026", "-", "Clear", "-",
                                                 "Clear All Library..."));
    // Clear All is the last action, so back() reaches it without a text search.
    menu->actions().back()->trigger();
    EXPECT_THAT(actions.calls, ElementsAre("requestClearAll"));
    menu->hide();
}

}  // namespace
}  // namespace kel::library
