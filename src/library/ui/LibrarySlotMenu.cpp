#include "library/ui/LibrarySlotMenu.h"

#include "library/ui/LibrarySlotActions.h"
#include "library/ui/OptionKeyMonitor.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>

namespace kel::library::LibrarySlotMenu {

namespace {

// Shows a menu's hidden Alt entries once Alt is pressed while it is open.
// The open menu has the keyboard, so its key events arrive here. The Alt
// press itself is taken: styles with Alt key navigation (Fusion among them)
// close an open menu on it, which would take the entries away again.
class AltEntriesRevealer final : public QObject {
public:
    AltEntriesRevealer(QMenu& menu, std::vector<QAction*> entries)
        : QObject(&menu)
        , m_entries(std::move(entries))
    {
        menu.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const auto& key = *static_cast<QKeyEvent*>(event);
            if (OptionKeyMonitor::optionHeldAfter(key).value_or(false)) {
                for (QAction* entry : m_entries)
                    entry->setVisible(true);
            }
            if (event->type() == QEvent::KeyPress && key.key() == Qt::Key_Alt)
                return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::vector<QAction*> m_entries;
};

}  // namespace

std::vector<SlotMenuItem> items(const LibrarySlotView& view, bool altHeld)
{
    const bool isShader = view.kind() == rendering::MediaKind::shader;
    std::vector<SlotMenuItem> entries{
        {QStringLiteral("NDI Video..."), SlotMenuItem::configureNDI},
        {QStringLiteral("OMT Video..."), SlotMenuItem::configureOMT},
        {isShader ? QStringLiteral("Edit Shader\u2026") : QStringLiteral("New Shader\u2026"), SlotMenuItem::editShader},
        {QString(), SlotMenuItem::separator},
        {QStringLiteral("Clear"), SlotMenuItem::clearSlot},
    };
    if (altHeld) {
        entries.push_back({QString(), SlotMenuItem::separator});
        entries.push_back({QStringLiteral("Clear All Library..."), SlotMenuItem::requestClearAll});
    }
    return entries;
}

bool isAltHeld(const LibrarySlotView& view)
{
    return view.isOptionHeld || QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
}

QMenu* makeMenu(const LibrarySlotView& view, LibrarySlotActions& actions, QWidget* parent)
{
    const int slot = view.slot.index;
    const QString title = QStringLiteral("Slot %1 Actions").arg(slot);
    auto* menu = new QMenu(title, parent);
    menu->setAccessibleName(title);
    // A menu hides rather than closes; deleted later, it is still there when
    // the chosen entry's trigger arrives right after the hide.
    QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);

    const bool altHeld = isAltHeld(view);
    // The full list; the Alt entries are hidden when Alt is not held.
    const std::vector<SlotMenuItem> entries = items(view, true);
    const std::size_t visibleCount = items(view, altHeld).size();
    std::vector<QAction*> hidden;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const SlotMenuItem& entry = entries[i];
        QAction* action = nullptr;
        if (entry.action == SlotMenuItem::separator) {
            action = menu->addSeparator();
        } else {
            action = menu->addAction(entry.text);
            // The slot is bound now: the menu acts on the tile it was opened for.
            QObject::connect(action, &QAction::triggered, menu, [&actions, slot, what = entry.action] {
                switch (what) {
                case SlotMenuItem::configureNDI: actions.configureNDI(slot); break;
                case SlotMenuItem::configureOMT: actions.configureOMT(slot); break;
                case SlotMenuItem::editShader: actions.editShader(slot); break;
                case SlotMenuItem::clearSlot: actions.clearSlot(slot); break;
                case SlotMenuItem::requestClearAll: actions.requestClearAll(); break;
                case SlotMenuItem::separator: break;
                }
            });
        }
        if (i >= visibleCount) {
            action->setVisible(false);
            hidden.push_back(action);
        }
    }
    // Also without hidden entries, so that Alt never closes the menu.
    new AltEntriesRevealer(*menu, std::move(hidden));
    return menu;
}

}  // namespace kel::library::LibrarySlotMenu
