/*
 * Turns a drop on a tile into a slot action: classifyDrop picks the kind, a data drop is written
 * to the imported-file store at once, and the swap or import is posted to the main executor; a
 * refusal is logged.
 */
#include "library/ui/LibraryDropHandler.h"

#include "library/ImportedFileStore.h"
#include "library/SlotDragPayload.h"
#include "library/ui/DropPlan.h"
#include "library/ui/LibrarySlotActions.h"
#include "platform/Log.h"
#include "platform/MainExecutor.h"

#include <QMimeData>

namespace kel::library {

namespace {

const auto dropLog = kel::logger();

// The name data is kept under: nothing another program names reaches a path.
constexpr std::string_view kDroppedBaseName = "Dropped";

// Merges the lambdas below into one visitor, so std::visit calls the one matching the plan's
// alternative.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

}  // namespace

LibraryDropHandler::LibraryDropHandler(LibrarySlotActions& actions, QObject& guard, ImportedFileStore& importedFiles,
                                       MainExecutor& mainExecutor)
    : m_actions(actions)
    , m_guard(&guard)
    , m_importedFiles(importedFiles)
    , m_mainExecutor(mainExecutor)
{
}

template <typename Action>
void LibraryDropHandler::post(Action action)
{
    // Captures a QPointer copy of the guard and a pointer to the actions; if the guard object is
    // gone by the time the executor runs the task, the action is skipped.
    m_mainExecutor.post([guard = m_guard, actions = &m_actions, action = std::move(action)]() mutable {
        if (guard)
            action(*actions);
    });
}

bool LibraryDropHandler::handleDrop(const QMimeData& mimeData, int targetSlot)
{
    const DropPlan plan = classifyDrop(mimeData);
    return std::visit(
        Overloaded{
            [&](const SlotPayloadDrop& drop) {
                // An all-text drop is classed as a slot payload without parsing, so its text can
                // still fail here and be refused.
                const std::optional<int> source = parseSlotPayload(drop.text);
                if (!source) {
                    dropLog->info("KelDrop: text drop was not a slot payload");
                    return false;
                }
                post([source = *source, targetSlot](LibrarySlotActions& actions) {
                    actions.swapSlots(source, targetSlot);
                });
                return true;
            },
            [&](const FileDrop& drop) {
                post([files = drop.files, targetSlot](LibrarySlotActions& actions) mutable {
                    actions.importFiles(std::move(files), targetSlot);
                });
                return true;
            },
            [&](const DataDrop& drop) {
                // Read now, inside the drop event, while the mime data exists; an empty result
                // still goes on to storeData.
                const QByteArray bytes = dropData(mimeData, drop);
                auto stored = m_importedFiles.storeData(std::string_view(bytes.constData(), bytes.size()),
                                                        kDroppedBaseName, drop.extension);
                if (!stored) {
                    dropLog->info("KelDrop: copy failed {}: {}", drop.format.toStdString(), stored.error().message);
                    return false;
                }
                // The stored file is moved into the task and imported as a one-element list into
                // the target slot.
                post([file = std::move(stored).value(), targetSlot](LibrarySlotActions& actions) {
                    actions.importFiles({file}, targetSlot);
                });
                return true;
            },
            [&](const UnhandledDrop& drop) {
                const std::string formats = drop.formats.join(QLatin1Char(',')).toStdString();
                for (int line = 0; line < drop.lines; ++line)
                    dropLog->info("KelDrop: unhandled provider types={}", formats);
                return false;
            },
        },
        plan);
}

}  // namespace kel::library
