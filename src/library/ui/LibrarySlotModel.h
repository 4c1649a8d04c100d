#pragma once

#include "library/LibraryLayerStatus.h"
#include "library/ui/LibrarySlotView.h"
#include "platform/Observable.h"

#include <QAbstractListModel>

#include <vector>

namespace kel::streams {
class NDISourceDiscovery;
class OMTSourceDiscovery;
}  // namespace kel::streams

namespace kel::library {

class LibraryStore;

// The 255 library slots as rows (row n − 1 for slot n) for the Library
// window's grid. Keeps no copy of the slots: slotView() builds a tile's
// values from the live store, layer status and discovery objects whenever it
// is asked. It reports what changed row by row and never resets, so a
// thumbnail arriving or a layer switching redraws one tile, not the grid.
//
// GUI thread only. The store, the layer status and both discovery objects
// must outlive the model; its subscriptions end with it.
class LibrarySlotModel final : public QAbstractListModel {
public:
    LibrarySlotModel(LibraryStore& store, LibraryLayerStatus& layerStatus, streams::NDISourceDiscovery& ndiDiscovery,
                     streams::OMTSourceDiscovery& omtDiscovery, QObject* parent = nullptr);
    ~LibrarySlotModel() override;

    // The tile values of slot 1–255; an empty slot with that number outside.
    LibrarySlotView slotView(int slot) const;

    // The window's Alt key state, copied into every view built from now on.
    // Tiles do not show it, so no row changes.
    void setOptionHeld(bool held) { m_optionHeld = held; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void slotChanged(int slot);
    void selectionMapChanged(const SelectionMap& map);
    void sourcesChanged(rendering::MediaKind kind);

    LibraryStore& m_store;
    streams::NDISourceDiscovery& m_ndiDiscovery;
    streams::OMTSourceDiscovery& m_omtDiscovery;
    SelectionMap m_selectionMap;
    bool m_optionHeld = false;
    std::vector<Subscription> m_subscriptions;  // last: they end before the rest goes
};

}  // namespace kel::library
