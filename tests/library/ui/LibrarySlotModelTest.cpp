/*
 * Tests LibrarySlotModel, the 255-row model over LibraryStore that also carries layer selections
 * and NDI/OMT discovery results for each slot. ModelFixture binds four layer control models to a
 * LibraryLayerStatus driven by a manual timer. It also records every row that dataChanged reports,
 * so a test can check that a store edit, a layer change or a new source list redraws only the
 * affected rows. Row n−1 holds slot n throughout. The other tests check the availability flags,
 * the tooltip text and the accessibility roles produced for a slot.
 */
#include "library/ui/LibrarySlotModel.h"

#include "control/model/LayerControlModel.h"
#include "library/LibraryStore.h"
#include "platform/MainTimer.h"
#include "streams/model/NDISourceDiscovery.h"
#include "streams/model/OMTSourceDiscovery.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kel::library {
namespace {

using namespace std::chrono_literals;
using control::LayerChannel;
using control::LayerControlModel;
using control::LayerID;
using rendering::MediaAsset;
using streams::NetworkRuntimeStatus;

struct ModelFixture {
    // Both runtimes default to available; the tooltip test passes unavailable statuses instead.
    explicit ModelFixture(NetworkRuntimeStatus ndiStatus = NetworkRuntimeStatus::available(),
                          NetworkRuntimeStatus omtStatus = NetworkRuntimeStatus::available())
        : ndi(std::move(ndiStatus))
        , omt(std::move(omtStatus))
    {
        // Without this binding, library selection and intensity changes on l1 to l4 would not
        // reach the status the model reads.
        status.bind(l1, l2, l3, l4);
        // Each range is expanded into single rows, so one signal covering rows 2 to 3 is recorded
        // as {2, 3}.
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& first, const QModelIndex& last) {
                             for (int row = first.row(); row <= last.row(); ++row)
                                 changedRows.push_back(row);
                         });
    }

    // Time moves only when a test calls advance, so layer status publishes at points the test
    // chooses.
    ManualMainTimer timer;
    LayerControlModel l1{LayerID::l1}, l2{LayerID::l2}, l3{LayerID::l3}, l4{LayerID::l4};
    LibraryStore store;
    LibraryLayerStatus status{timer};
    streams::NDISourceDiscovery ndi;
    streams::OMTSourceDiscovery omt;
    // Declared after store, status, ndi and omt because members are built in declaration order and
    // the model is given all four.
    LibrarySlotModel model{store, status, ndi, omt};
    std::vector<int> changedRows;
};

// Any non-null image works; its pixels are never inspected here.
Thumbnail someThumbnail()
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    return Thumbnail(image, std::nullopt);
}

TEST(LibrarySlotModelTest, ReportsOnlyTheRowsWhoseTileChanged)
{
    ModelFixture f;
    EXPECT_EQ(f.model.rowCount(), 255);
    f.store.setAsset(MediaAsset::ndi("Cam A"), std::nullopt, 3);
    f.store.setAsset(MediaAsset::ndi("Cam B"), std::nullopt, 9);
    f.store.setAsset(MediaAsset::omt("omt://h:1"), std::nullopt, 20);
    f.store.setAsset(MediaAsset::image("/p/a.png"), std::nullopt, 4);
    // Setup changes are dropped so only the steps below are counted.
    f.changedRows.clear();

    // Slot 7 lives on row 6.
    f.store.setThumbnail(someThumbnail(), 7);
    EXPECT_EQ(f.changedRows, std::vector<int>{6});

    f.changedRows.clear();
    // Swapping slots 3 and 4 reports rows 2 and 3; slot 4 now holds Cam A and slot 3 the image.
    f.store.swapSlots(3, 4);
    EXPECT_EQ(f.changedRows, (std::vector<int>{2, 3}));

    // A layer switching to slot 5 (and a key that names no slot) redraws
    // slot 5's row only, once the layer status publishes.
    f.changedRows.clear();
    f.timer.advance(200ms);
    control::setControlModelValue(f.l2, LayerChannel::librarySelect, 5);
    // 300 lies outside slots 1 to 255, so l3's selection adds no row.
    control::setControlModelValue(f.l3, LayerChannel::librarySelect, 300);
    f.timer.advance(200ms);
    // Row 4 is slot 5, reported only after the second advance.
    EXPECT_EQ(f.changedRows, std::vector<int>{4});
    EXPECT_EQ(f.model.slotView(5).layerSelections, (std::vector<LayerSelectionInfo>{{LayerID::l2, false}}));
    f.changedRows.clear();
    // An intensity change on a layer already on slot 5 redraws that same row.
    control::setControlModelValue(f.l2, LayerChannel::intensity, 10);
    f.timer.advance(200ms);
    EXPECT_EQ(f.changedRows, std::vector<int>{4});

    // A new NDI list redraws the NDI rows (slot 4 holds Cam A now, slot 9 Cam
    // B), not the OMT or image rows.
    f.changedRows.clear();
    // Rows 3 and 8 are slots 4 and 9, the two NDI slots; both redraw whether or not their name is
    // in the new list.
    f.ndi.sources().set({{"Cam B", std::nullopt}});
    EXPECT_EQ(f.changedRows, (std::vector<int>{3, 8}));
    f.changedRows.clear();
    // Row 19 is slot 20, the only OMT slot.
    f.omt.sources().set({{"omt://h:1", "Studio"}});
    EXPECT_EQ(f.changedRows, std::vector<int>{19});
}

TEST(LibrarySlotModelTest, SourceFlagsFollowDiscovery)
{
    ModelFixture f;
    f.store.setAsset(MediaAsset::ndi("Cam B"), std::nullopt, 9);
    f.store.setAsset(MediaAsset::omt("omt://h:1"), std::nullopt, 10);
    EXPECT_FALSE(f.model.slotView(9).ndiSourceAvailable);
    EXPECT_FALSE(f.model.slotView(10).omtSourceAvailable);
    // NDI sources match the slot by name.
    f.ndi.sources().set({{"Cam A", std::nullopt}, {"Cam B", std::nullopt}});
    // Listed by address, not by name.
    f.omt.sources().set({{"omt://other:1", "omt://h:1"}});
    EXPECT_TRUE(f.model.slotView(9).ndiSourceAvailable);
    // An NDI slot never reports an OMT source as available.
    EXPECT_FALSE(f.model.slotView(9).omtSourceAvailable);
    EXPECT_FALSE(f.model.slotView(10).omtSourceAvailable);
    f.omt.sources().set({{"omt://h:1", "Studio"}});
    EXPECT_TRUE(f.model.slotView(10).omtSourceAvailable);
    // Runtime flags come from the fixture's statuses, so they are set even on a slot of the other
    // kind.
    EXPECT_TRUE(f.model.slotView(10).ndiRuntimeAvailable);
}

TEST(LibrarySlotModelTest, StatusTooltipPutsAMissingRuntimeFirst)
{
    struct Case {
        bool runtime;
        bool listed;
        const char* ndi;
        const char* omt;
    };
    // Without the runtime, the runtime message wins even when the source is listed.
    const Case cases[] = {
        {false, false, "NDI runtime unavailable", "OMT runtime unavailable"},
        {false, true, "NDI runtime unavailable", "OMT runtime unavailable"},
        {true, false, "NDI source unavailable", "OMT source unavailable"},
        {true, true, "NDI source available", "OMT source available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "runtime " << c.runtime << ", listed " << c.listed);
        const auto status =
            c.runtime ? NetworkRuntimeStatus::available() : NetworkRuntimeStatus::unavailable("not installed");
        // The same status is used for both runtimes.
        ModelFixture f(status, status);
        f.store.setAsset(MediaAsset::ndi("Cam"), std::nullopt, 1);
        f.store.setAsset(MediaAsset::omt("omt://h:1"), std::nullopt, 2);
        if (c.listed) {
            f.ndi.sources().set({{"Cam", std::nullopt}});
            f.omt.sources().set({{"omt://h:1", "Cam"}});
        }
        EXPECT_EQ(statusTooltip(f.model.slotView(1)), QString::fromUtf8(c.ndi));
        EXPECT_EQ(statusTooltip(f.model.slotView(2)), QString::fromUtf8(c.omt));
    }
    ModelFixture f;
    f.store.setAsset(MediaAsset::shader("/s/a.fs"), std::nullopt, 3);
    // A shader slot and an empty slot get no tooltip.
    EXPECT_EQ(statusTooltip(f.model.slotView(3)), std::nullopt);
    EXPECT_EQ(statusTooltip(f.model.slotView(4)), std::nullopt);
}

TEST(LibrarySlotModelTest, RowsNameTheSlotAndWhatItsBadgeShows)
{
    ModelFixture f;
    f.store.setAsset(MediaAsset::video("/v/a.mp4"), std::nullopt, 1);
    // 65.5 s at 24 fps: 65 s is 1m 5s, and 0.5 × 24 gives 12 frames.
    f.store.setVideoInfo(1, 65.5, 24.0f);
    f.store.setAsset(MediaAsset::video("/v/b.mp4"), std::nullopt, 2);
    f.store.setAsset(MediaAsset::ndi("Cam"), std::nullopt, 3);
    f.store.setAsset(MediaAsset::omt("omt://h:1"), std::nullopt, 4);
    f.omt.sources().set({{"omt://h:1", "Cam"}});
    f.store.setAsset(MediaAsset::image("/p/a.png"), std::nullopt, 5);
    f.store.setAsset(MediaAsset::shader("/s/a.fs"), std::nullopt, 6);
    struct Case {
        int slot;
        const char* description;
    };
    const Case cases[] = {
        {1, "Video, 1m 5s 12f"}, {2, "Video"},  {3, "NDI source, Unavailable"}, {4, "OMT source, Available"},
        {5, "Image"},            {6, "Shader"}, {255, "Empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        // Slot n is row n−1.
        const QModelIndex index = f.model.index(c.slot - 1);
        EXPECT_EQ(index.data(Qt::AccessibleDescriptionRole).toString(), QString::fromUtf8(c.description));
        EXPECT_EQ(index.data(Qt::AccessibleTextRole).toString(), QStringLiteral("Slot %1").arg(c.slot));
        EXPECT_EQ(index.data(Qt::DisplayRole).toString(), QString::number(c.slot));
    }
    EXPECT_EQ(f.model.index(254).data(Qt::DisplayRole).toString(), QStringLiteral("255"));
    // A restored video may have a duration without a frame rate: 30 per second.
    LibrarySlotView restored = f.model.slotView(2);
    // Only the duration is set on the copy, so 0.5 s × 30 gives 15 frames.
    restored.slot.videoDuration = 65.5;
    EXPECT_EQ(accessibleSlotDescription(restored), QStringLiteral("Video, 1m 5s 15f"));
    EXPECT_EQ(f.model.index(254).data(Qt::AccessibleTextRole).toString(), QStringLiteral("Slot 255"));
}

}  // namespace
}  // namespace kel::library
