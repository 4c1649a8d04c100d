/*
 * Turns the library store, the per-slot layer selections and NDI and OMT discovery into row values
 * for the Library grid. The constructor subscribes to all four. Each callback only emits
 * dataChanged for the rows it affects, and the view then calls data or slotView, which rebuild a
 * row's values from the live objects. The selection map is the one thing copied, because a new map
 * must be compared with the previous one to find the rows that differ.
 */
#include "library/ui/LibrarySlotModel.h"

#include "library/LibraryStore.h"
#include "streams/model/NDISourceDiscovery.h"
#include "streams/model/OMTSourceDiscovery.h"

namespace kel::library {

namespace {
// Handed out by reference for slots with no entry, so entryOf never copies and always returns a
// value that outlives the call.
const std::vector<LayerSelectionInfo> kNoSelections;

const std::vector<LayerSelectionInfo>& entryOf(const SelectionMap& map, int slot)
{
    const auto found = map.find(slot);
    return found == map.end() ? kNoSelections : found->second;
}
}  // namespace

LibrarySlotModel::LibrarySlotModel(LibraryStore& store, LibraryLayerStatus& layerStatus,
                                   streams::NDISourceDiscovery& ndiDiscovery, streams::OMTSourceDiscovery& omtDiscovery,
                                   QObject* parent)
    : QAbstractListModel(parent)
    , m_store(store)
    , m_ndiDiscovery(ndiDiscovery)
    , m_omtDiscovery(omtDiscovery)
{
    m_subscriptions.push_back(m_store.connectSlotChanged([this](int slot) { slotChanged(slot); }));
    m_subscriptions.push_back(
        layerStatus.subscribeSelectionMap([this](const SelectionMap& map) { selectionMapChanged(map); }));
    m_subscriptions.push_back(subscribeChanges<std::vector<streams::NDISourceDescriptor>>(
        m_ndiDiscovery.sources(), [this](const auto&) { sourcesChanged(rendering::MediaKind::ndi); }));
    m_subscriptions.push_back(subscribeChanges<std::vector<streams::OMTSourceDescriptor>>(
        m_omtDiscovery.sources(), [this](const auto&) { sourcesChanged(rendering::MediaKind::omt); }));
}

LibrarySlotModel::~LibrarySlotModel() = default;

LibrarySlotView LibrarySlotModel::slotView(int slot) const
{
    LibrarySlotView view;
    // Runtime availability is filled in before the store lookup, so even an empty slot carries it.
    view.ndiRuntimeAvailable = m_ndiDiscovery.runtimeStatus().isAvailable();
    view.omtRuntimeAvailable = m_omtDiscovery.runtimeStatus().isAvailable();
    view.isOptionHeld = m_optionHeld;
    const LibrarySlot* stored = m_store.slot(slot);
    // A number the store does not return a slot for gives a view that carries only that number and
    // the runtime and Alt flags.
    if (!stored) {
        view.slot.index = slot;
        return view;
    }
    view.slot = *stored;
    // A slot missing from the map gets an empty list, which means no layer badges.
    view.layerSelections = entryOf(m_selectionMap, slot);
    if (view.slot.asset) {
        // Source availability is looked up only when the asset names an NDI source or an OMT
        // address; otherwise the flags keep their defaults.
        if (const std::string* name = view.slot.asset->ndiSourceName())
            view.ndiSourceAvailable = m_ndiDiscovery.containsSource(*name);
        if (const std::string* address = view.slot.asset->omtAddress())
            view.omtSourceAvailable = m_omtDiscovery.containsSource(*address);
    }
    return view;
}

int LibrarySlotModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the invisible root has children, kLibrarySlotCount of them.
    return parent.isValid() ? 0 : kLibrarySlotCount;
}

QVariant LibrarySlotModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= kLibrarySlotCount)
        return {};
    const int slot = index.row() + 1;
    switch (role) {
    case Qt::DisplayRole:
        // The display text is the slot number, for example "7" for row 6.
        return QString::number(slot);
    case Qt::AccessibleTextRole:
        return accessibleSlotName(slotView(slot));
    case Qt::AccessibleDescriptionRole:
        return accessibleSlotDescription(slotView(slot));
    default:
        return {};
    }
}

Qt::ItemFlags LibrarySlotModel::flags(const QModelIndex& index) const
{
    // Enabled but not selectable or editable: the grid selects nothing.
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

void LibrarySlotModel::slotChanged(int slot)
{
    // Notifications for numbers with no row are dropped, since index(slot - 1) would not be a
    // valid row.
    if (!isLibrarySlot(slot))
        return;
    const QModelIndex changed = index(slot - 1);
    Q_EMIT dataChanged(changed, changed);
}

void LibrarySlotModel::selectionMapChanged(const SelectionMap& map)
{
    // std::exchange stores the new map and returns the old one, so each slot's entries can be
    // compared before and after.
    const SelectionMap previous = std::exchange(m_selectionMap, map);
    // Keys above 255 (channel values that name no slot) have no tile.
    for (int slot = 1; slot <= kLibrarySlotCount; ++slot) {
        // If only slot 12 gains a selection, only row 11 is reported.
        if (entryOf(previous, slot) != entryOf(m_selectionMap, slot)) {
            const QModelIndex changed = index(slot - 1);
            Q_EMIT dataChanged(changed, changed);
        }
    }
}

void LibrarySlotModel::sourcesChanged(rendering::MediaKind kind)
{
    // Store position i is reported as row i. Every slot whose asset has the kind whose source list
    // changed is redrawn, because its availability flag may have flipped.
    const auto& slots = m_store.slots();
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].asset && slots[i].asset->kind() == kind) {
            const QModelIndex changed = index(static_cast<int>(i));
            Q_EMIT dataChanged(changed, changed);
        }
    }
}

}  // namespace kel::library
