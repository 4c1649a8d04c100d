/*
 * Checks how a store becomes the records handed to persistence, and how the saver throttles writes
 * over a manually advanced timer. A fake persistence keeps every record list it is given, so each
 * test counts writes and compares the last one with a fresh snapshot of the store. The saver tests
 * drive a burst of requests, an explicit flush and a zero interval, and check when each write
 * happens and what state it holds.
 */
#include "library/LibraryRecords.h"
#include "library/LibrarySaver.h"
#include "library/LibraryStore.h"
#include "library/persistence/LibraryPersisting.h"
#include "platform/MainTimer.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using kel::ManualMainTimer;
using kel::library::LibraryLoadResult;
using kel::library::LibraryPersisting;
using kel::library::libraryRecords;
using kel::library::LibrarySaver;
using kel::library::LibraryStore;
using kel::library::PersistedSlotRecord;
using kel::library::Thumbnail;
using kel::rendering::MediaAsset;
using kel::rendering::MediaKind;

namespace {

// Fake persistence: loading yields an empty result, and each save appends its own copy of the
// record list and reports success.
class RecordingPersistence final : public LibraryPersisting {
public:
    LibraryLoadResult load() override { return {}; }
    kel::Result<void> save(const std::vector<PersistedSlotRecord>& records) override
    {
        saves.push_back(records);
        return {};
    }

    std::vector<std::vector<PersistedSlotRecord>> saves;
};

}  // namespace

TEST(LibraryRecordsTest, OneRecordPerOccupiedSlotInSlotOrder)
{
    QImage image(4, 3, QImage::Format_ARGB32_Premultiplied);
    image.fill(0xff336699);
    // The test relies on the encoded thumbnail carrying PNG bytes, because two of the expected
    // records reuse those bytes.
    const auto encoded = *Thumbnail::fromImage(image);
    ASSERT_NE(encoded.pngData(), nullptr);

    LibraryStore store;
    store.setAsset(MediaAsset::video("/m/clip.mov"), std::nullopt, 12);
    store.setVideoInfo(12, 4.0, 25.0f);
    store.setAsset(MediaAsset::omt("omt://host:6400"), std::nullopt, 9);
    store.setAsset(MediaAsset::image("/m/still.png"), encoded, 3);
    store.setAsset(MediaAsset::ndi("HOST (Cam 1)"), encoded, 8);
    store.setAsset(MediaAsset::shader("/m/wave.fs"), Thumbnail(image, std::nullopt), 20);

    // The slots were filled in the order 12, 9, 3, 8, 20, but the records come out sorted by slot
    // number. NDI and OMT assets have an empty path, with their source name or URL in their own
    // field. The shader's thumbnail was built without PNG data, so its record has none. The
    // video's duration and frame rate are not part of any record.
    const std::vector<PersistedSlotRecord> expected = {
        {3, "/m/still.png", MediaKind::image, *encoded.pngData(), std::nullopt, std::nullopt},
        {8, "", MediaKind::ndi, *encoded.pngData(), std::string("HOST (Cam 1)"), std::nullopt},
        {9, "", MediaKind::omt, std::nullopt, std::nullopt, std::string("omt://host:6400")},
        {12, "/m/clip.mov", MediaKind::video, std::nullopt, std::nullopt, std::nullopt},
        {20, "/m/wave.fs", MediaKind::shader, std::nullopt, std::nullopt, std::nullopt},
    };
    EXPECT_EQ(libraryRecords(store), expected);
    // A store with no assets gives no records at all.
    EXPECT_TRUE(libraryRecords(LibraryStore()).empty());
}

TEST(LibrarySaverTest, SavesAtOnceThenFoldsABurstIntoOneSaveOfTheNewestState)
{
    ManualMainTimer timer;
    auto persistence = std::make_shared<RecordingPersistence>();
    LibraryStore store;
    LibrarySaver saver(persistence, store, timer);

    store.setAsset(MediaAsset::image("/m/0.png"), std::nullopt, 1);
    // No save has happened yet, so the first request is written at once rather than deferred.
    saver.requestSave();
    ASSERT_EQ(persistence->saves.size(), 1u);
    EXPECT_EQ(persistence->saves[0].size(), 1u);

    // Ten requests spread over 100 ms all fall inside the interval after the first write, so none
    // of them writes.
    for (int i = 1; i <= 10; ++i) {
        timer.advance(10ms);
        store.setAsset(MediaAsset::image("/m/" + std::to_string(i) + ".png"), std::nullopt, i + 1);
        saver.requestSave();
    }
    EXPECT_EQ(persistence->saves.size(), 1u);
    // By now the deferred save has fired once. It reads the store at firing time, so it holds all
    // 11 slots rather than the state at any single request.
    timer.advance(150ms);
    ASSERT_EQ(persistence->saves.size(), 2u);
    EXPECT_EQ(persistence->saves[1], libraryRecords(store));
    EXPECT_EQ(persistence->saves[1].size(), 11u);
    // Nothing is pending after that write, so the timer does not fire again.
    timer.advance(1000ms);
    EXPECT_EQ(persistence->saves.size(), 2u);
}

TEST(LibrarySaverTest, FlushWritesOnlyAPendingSave)
{
    ManualMainTimer timer;
    auto persistence = std::make_shared<RecordingPersistence>();
    LibraryStore store;
    LibrarySaver saver(persistence, store, timer);

    // Flushing with no request pending writes nothing.
    saver.flush();
    EXPECT_TRUE(persistence->saves.empty());
    saver.requestSave();
    saver.flush();
    EXPECT_EQ(persistence->saves.size(), 1u);

    store.setAsset(MediaAsset::image("/m/a.png"), std::nullopt, 5);
    // This request comes right after the previous save, so it is deferred; the flush writes it
    // immediately and cancels the timer, so no write follows later.
    saver.requestSave();
    EXPECT_EQ(persistence->saves.size(), 1u);
    saver.flush();
    ASSERT_EQ(persistence->saves.size(), 2u);
    EXPECT_EQ(persistence->saves[1], libraryRecords(store));
    timer.advance(1000ms);
    EXPECT_EQ(persistence->saves.size(), 2u);
}

TEST(LibrarySaverTest, IntervalZeroSavesEveryRequest)
{
    ManualMainTimer timer;
    auto persistence = std::make_shared<RecordingPersistence>();
    LibraryStore store;
    // A zero interval turns off deferral, so each of the five requests is a write.
    LibrarySaver saver(persistence, store, timer, 0ms);
    for (int i = 0; i < 5; ++i)
        saver.requestSave();
    EXPECT_EQ(persistence->saves.size(), 5u);
}
