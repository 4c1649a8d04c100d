// The library at start: built-in slides, the stored records, the re-save and
// what happens to a damaged file; and the slide images themselves.
#include "control/ControlStateCodec.h"
#include "control/appstate/LibraryOpsFixture.h"
#include "library/persistence/LibraryFileCodec.h"
#include "platform/LogCapture.h"
#include "platform/images/ImageFileDecoder.h"
#include "support/FileText.h"

#include <gmock/gmock.h>

#include <cstdlib>

namespace kel::test {
namespace {

using control::LayerID;
using library::PersistedSlotRecord;
using rendering::MediaAsset;
using rendering::MediaKind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Uses the committed slide resources, so slots 254 and 255 receive the built-in slides unless a
// test points resourceFolder elsewhere before make().
class AppStateRestoreTest : public LibraryOpsFixture {
protected:
    AppStateRestoreTest() { resourceFolder = slideResources(); }

    // The real store over <dir>/data/library_slots.json.
    void useRealStore()
    {
        // Makes the state read and write libraryFile; store->saved collects each saved list, which
        // the tests compare with what fileRecords reads back.
        store = std::make_shared<RecordingLibraryStore>(libraryFile);
        persistence = store;
    }
    void writeLibrary(const std::vector<PersistedSlotRecord>& records)
    {
        // The data folder may not exist yet in a fresh temp dir, so it is created before the
        // write.
        std::filesystem::create_directories(libraryFile.parent_path());
        writeFileText(libraryFile, library::encodeLibraryFile(records));
    }
    std::vector<PersistedSlotRecord> fileRecords() const
    {
        // A file that fails to decode yields an empty list, so an unreadable file and an empty
        // library look alike here.
        auto decoded = library::decodeLibraryFile(readFileText(libraryFile));
        return decoded ? decoded.value() : std::vector<PersistedSlotRecord>{};
    }
    static std::vector<std::int64_t> indexes(const std::vector<PersistedSlotRecord>& records)
    {
        std::vector<std::int64_t> numbers;
        for (const auto& record : records)
            numbers.push_back(record.index);
        return numbers;
    }

    std::filesystem::path libraryFile = dir / "data" / "library_slots.json";
    std::filesystem::path slides = slideResources() / "Slides";
    std::shared_ptr<RecordingLibraryStore> store;
};

// Builds a file-backed record; the two trailing fields, which the NDI and OMT records below fill
// with a source name and an address, stay empty.
PersistedSlotRecord fileRecord(std::int64_t index, const std::filesystem::path& path, MediaKind kind,
                               std::optional<std::vector<std::uint8_t>> png = std::nullopt)
{
    return {index, path.string(), kind, std::move(png), std::nullopt, std::nullopt};
}

TEST_F(AppStateRestoreTest, WithoutAFileTheSlidesAreSavedAtOnceAndAgainWithTheirThumbnails)
{
    useRealStore();
    make();
    EXPECT_EQ(slot(254).asset, MediaAsset::image(slides / "default_254.png"));
    EXPECT_EQ(slot(255).asset, MediaAsset::image(slides / "default_255.png"));
    // The slides are saved once during construction, before any thumbnail exists.
    ASSERT_THAT(store->saved, SizeIs(1));
    EXPECT_THAT(indexes(store->saved[0]), ElementsAre(254, 255));
    EXPECT_FALSE(store->saved[0][0].thumbnailPNGData);
    EXPECT_FALSE(store->saved[0][1].thumbnailPNGData);
    EXPECT_EQ(fileRecords(), store->saved[0]);
    // Neither layers nor snapshot: construction reconciles later, without an
    // engine.
    EXPECT_FALSE(state->isSnapshotPushInFlight());

    // Releasing the slide thumbnail work and closing the save window produces the second save, now
    // with both thumbnails.
    releaseSlides();
    timer.advance(kSaveWindow);
    ASSERT_THAT(store->saved, SizeIs(2));
    EXPECT_TRUE(store->saved[1][0].thumbnailPNGData);
    EXPECT_TRUE(store->saved[1][1].thumbnailPNGData);
    EXPECT_EQ(fileRecords(), store->saved[1]);
}

TEST_F(AppStateRestoreTest, StoredRecordsAreJudgedOneByOne)
{
    useRealStore();
    const auto deleted = pngFile("deleted.png");
    const auto clip = mediaFile("clip.mov");
    const auto bare = mediaFile("bare.mp4");
    const auto first = pngFile("first.png");
    const auto later = pngFile("later.png");
    const auto huge = pngFile("huge.png");
    const auto notes = mediaFile("notes.txt");
    // Slot 3's record points at a file removed before the restore.
    std::filesystem::remove(deleted);
    const auto thumb = pngBytes(16, 12);
    writeLibrary({
        fileRecord(3, deleted, MediaKind::image, thumb),
        fileRecord(4, clip, MediaKind::image, thumb),  // the extension decides: a video
        fileRecord(0, first, MediaKind::image),
        fileRecord(300, first, MediaKind::image),
        {5, "", MediaKind::ndi, thumb, std::string(), std::nullopt},
        {6, "/ignored.png", MediaKind::ndi, thumb, std::string("Camera 1"), std::nullopt},
        {7, "", MediaKind::omt, std::nullopt, std::nullopt, std::string()},
        {8, "", MediaKind::omt, thumb, std::nullopt, std::string("omt://10.0.0.5:6400")},
        fileRecord(9, first, MediaKind::image, thumb),
        fileRecord(9, later, MediaKind::image, thumb),
        fileRecord(10, bare, MediaKind::video),
        fileRecord(11, "media/first.png", MediaKind::image, thumb),
        fileRecord(12, huge, MediaKind::image, pngBytes(2000, 2000)),
        fileRecord(13, notes, MediaKind::image, thumb),
        {14, "", MediaKind::ndi, std::vector<std::uint8_t>{1, 2, 3}, std::string("Broken Thumb"), std::nullopt},
        // The name up to the NUL is a file that exists.
        fileRecord(15, first.string() + std::string(1, '\0') + "x.png", MediaKind::image, thumb),
        fileRecord(16, media / "gone.txt", MediaKind::image),
    });
    make();

    // Slot 3 is empty because its file is gone, yet its record survives the re-save below.
    EXPECT_FALSE(slot(3).asset);
    EXPECT_EQ(slot(4).asset, MediaAsset::video(clip));
    EXPECT_EQ(thumbnailSize(4), QSize(16, 12));
    // Slot 5 has an empty NDI name and slot 7 an empty OMT address; both stay empty, while slot
    // 6's path plays no part in its NDI asset.
    EXPECT_FALSE(slot(5).asset);
    EXPECT_EQ(slot(6).asset, MediaAsset::ndi("Camera 1"));
    EXPECT_EQ(thumbnailSize(6), QSize(16, 12));
    EXPECT_FALSE(slot(7).asset);
    EXPECT_EQ(slot(8).asset, MediaAsset::omt("omt://10.0.0.5:6400"));
    EXPECT_EQ(thumbnailSize(8), QSize(16, 12));
    // Index 9 is listed twice, and the later record, later.png, wins.
    EXPECT_EQ(slot(9).asset, MediaAsset::image(later));
    EXPECT_EQ(slot(10).asset, MediaAsset::video(bare));
    EXPECT_FALSE(slot(10).thumbnail);
    // A relative path (11), a .txt file (13), a name with an embedded NUL (15) and a missing .txt
    // (16) all leave their slots empty.
    EXPECT_FALSE(slot(11).asset);
    // Slot 12 keeps its asset but drops the 2000x2000 stored thumbnail; slot 14 likewise drops
    // thumbnail bytes that are not a PNG.
    EXPECT_EQ(slot(12).asset, MediaAsset::image(huge));
    EXPECT_FALSE(slot(12).thumbnail);
    EXPECT_FALSE(slot(13).asset);
    EXPECT_EQ(slot(14).asset, MediaAsset::ndi("Broken Thumb"));
    EXPECT_FALSE(slot(14).thumbnail);
    EXPECT_FALSE(slot(15).asset);
    EXPECT_FALSE(slot(16).asset);

    // The re-save holds what was restored, the slides included, and the
    // record of the missing file as it was; unusable records are gone.
    ASSERT_THAT(store->saved, SizeIs(1));
    const auto saved = fileRecords();
    // Indexes 0, 300, 5, 7, 11, 13, 15 and 16 are gone; 3 is kept although its file is missing,
    // and 254 and 255 are the slides.
    EXPECT_THAT(indexes(saved), ElementsAre(3, 4, 6, 8, 9, 10, 12, 14, 254, 255));
    EXPECT_EQ(saved[0], fileRecord(3, deleted, MediaKind::image, thumb));

    // Tasks: the clip with a stored thumbnail is only probed; the bare video
    // and the huge thumbnail are made again; network sources get none.
    releaseSlides();
    generator->release("probe clip.mov");
    generator->release("bare.mp4");
    generator->release("huge.png");
    // Waits for the three released results: the clip probe, the bare video and the huge image.
    applyResults(3);
    // Clip.mov already had a thumbnail, so its only task is the probe, which supplies the 12.5
    // duration.
    EXPECT_EQ(generator->calls("clip.mov"), 0);
    EXPECT_EQ(slot(4).videoDuration, 12.5);
    EXPECT_EQ(thumbnailSize(4), QSize(16, 12));
    EXPECT_EQ(thumbnailSize(10), QSize(16, 9));
    EXPECT_EQ(slot(10).videoDuration, 12.5);
    EXPECT_EQ(thumbnailSize(12), QSize(16, 12));
    EXPECT_FALSE(slot(14).thumbnail);
    // Image records with a usable stored thumbnail start no generation at all.
    EXPECT_EQ(generator->calls("later.png") + generator->calls("first.png"), 0);
}

TEST_F(AppStateRestoreTest, AMissingFilesEntryIsKeptUntilItsSlotChangesAndReturnsWithTheFile)
{
    useRealStore();
    const auto drive = dir / "drive";
    const auto thumb = pngBytes(16, 12);
    const std::vector<PersistedSlotRecord> onDrive{
        fileRecord(3, drive / "a.png", MediaKind::image, thumb), fileRecord(5, drive / "b.png", MediaKind::image),
        fileRecord(7, drive / "c.mov", MediaKind::video), fileRecord(8, drive / "d.png", MediaKind::image, thumb),
        fileRecord(254, drive / "e.png", MediaKind::image, thumb)};
    writeLibrary(onDrive);
    {
        // Scoped so that only construction's log lines are counted: one per missing file, five in
        // all.
        LogCapture capture;
        make();
        std::vector<std::string> kept;
        for (const auto& line : capture.linesOf("AppState"))
            kept.push_back(line.text);
        EXPECT_THAT(kept, ::testing::Contains("Library slot 3: the file is missing; the entry is kept for a later "
                                              "start: " + (drive / "a.png").string()));
        EXPECT_THAT(kept, SizeIs(5));
    }
    for (const int number : {3, 5, 7, 8, 254})
        EXPECT_FALSE(slot(number).asset) << number;
    // Slot 254 is held by the missing e.png record, so only slide 255 is added to the file.
    auto expected = onDrive;
    expected.push_back(fileRecord(255, slides / "default_255.png", MediaKind::image));
    EXPECT_EQ(fileRecords(), expected);

    // An assignment, a clear and a swap replace the record as for any slot.
    releaseSlides();
    const auto other = pngFile("other.png");
    state->assignAsset(3, other);
    state->clearSlot(5);
    // After the swap, slot 7 holds slide 255 and slot 255 holds nothing, so c.mov's kept record
    // does not follow it.
    state->swapSlots(7, 255);
    // Shutdown writes the pending save, so fileRecords reads the final list.
    state->shutdown();
    auto records = fileRecords();
    // Slot 5's record is gone after clearSlot; 8 and 254 remain as untouched kept entries.
    EXPECT_THAT(indexes(records), ElementsAre(3, 7, 8, 254));
    EXPECT_EQ(records[0].path, other.string());
    EXPECT_EQ(records[1].path, (slides / "default_255.png").string());
    EXPECT_EQ(records[2], onDrive[3]);
    EXPECT_EQ(records[3], onDrive[4]);

    // The drive is back at the next start.
    std::filesystem::create_directories(drive);
    // The files reappear as copies of other.png, and slot 254's returned record again wins over
    // the slide.
    std::filesystem::copy_file(other, drive / "d.png");
    std::filesystem::copy_file(other, drive / "e.png");
    make();
    EXPECT_EQ(slot(8).asset, MediaAsset::image(drive / "d.png"));
    EXPECT_EQ(thumbnailSize(8), QSize(16, 12));
    EXPECT_EQ(slot(254).asset, MediaAsset::image(drive / "e.png"));
    // Slot 8's record is written back unchanged once its file exists.
    EXPECT_EQ(fileRecords()[2], onDrive[3]);
}

TEST_F(AppStateRestoreTest, ClearAllRemovesKeptEntriesToo)
{
    useRealStore();
    writeLibrary({fileRecord(3, dir / "drive" / "a.png", MediaKind::image)});
    make();
    // The kept entry for the missing a.png sits beside the two slides before the clear.
    ASSERT_THAT(indexes(fileRecords()), ElementsAre(3, 254, 255));
    state->clearLibrary();
    state->shutdown();
    // Kept entries and slides alike are removed.
    EXPECT_THAT(fileRecords(), IsEmpty());
}

TEST_F(AppStateRestoreTest, AProbeForASlotThatChangedMeanwhileIsDropped)
{
    useRealStore();
    const auto clip = mediaFile("clip.mov");
    writeLibrary({fileRecord(4, clip, MediaKind::video, pngBytes(16, 9))});
    make();
    releaseSlides();
    // Waiting for the probe to start ensures that the reassignment happens while it runs.
    ASSERT_TRUE(generator->waitForCalls("probe clip.mov"));
    state->assignAsset(4, media / "other.mov");
    generator->release("probe clip.mov");
    // The probe's result arrives for an asset no longer in slot 4 and sets no duration on
    // other.mov.
    applyResults(1);
    EXPECT_EQ(slot(4).asset, MediaAsset::video(media / "other.mov"));
    EXPECT_FALSE(slot(4).videoDuration);
}

TEST_F(AppStateRestoreTest, AUsersRecordInASlideSlotWinsOverTheSlide)
{
    useRealStore();
    const auto mine = mediaFile("mine.mov");
    writeLibrary({fileRecord(255, mine, MediaKind::video)});
    make();
    EXPECT_EQ(slot(255).asset, MediaAsset::video(mine));
    EXPECT_EQ(slot(254).asset, MediaAsset::image(slides / "default_254.png"));
    releaseSlides();  // the 255 slide's thumbnail finds another asset
    // The slide's thumbnail is discarded rather than shown for the user's video.
    EXPECT_FALSE(slot(255).thumbnail);
    generator->release("mine.mov");
    applyResults(1);
    EXPECT_EQ(thumbnailSize(255), QSize(16, 9));
    EXPECT_EQ(slot(255).videoDuration, 12.5);
}

TEST_F(AppStateRestoreTest, ACorruptFileIsKeptAsideAtTheFirstSave)
{
    useRealStore();
    std::filesystem::create_directories(libraryFile.parent_path());
    // A JSON array cut off before its closing brackets.
    const std::string damaged = "[{\"index\":1,\"path\":\"/a.png\"";
    writeFileText(libraryFile, damaged);
    make();
    EXPECT_FALSE(slot(1).asset);
    EXPECT_TRUE(slot(254).asset);
    EXPECT_TRUE(slot(255).asset);
    // The first save, at construction, rewrote the file with only the slides.
    EXPECT_THAT(indexes(fileRecords()), ElementsAre(254, 255));
    std::vector<std::string> copies;
    for (const auto& name : fileNamesIn(libraryFile.parent_path())) {
        if (name.starts_with("library_slots.json.corrupt-"))
            copies.push_back(name);
    }
    ASSERT_THAT(copies, SizeIs(1));
    // The copy keeps the damaged text byte for byte.
    EXPECT_EQ(readFileText(libraryFile.parent_path() / copies[0]), damaged);
}

// What stands where the library file should be is set aside, kept as it
// was, and the run's assignments are saved.
TEST_F(AppStateRestoreTest, AnUnreadableFileIsSetAsideAndTheRunIsSaved)
{
    useRealStore();
    std::filesystem::create_directories(libraryFile);  // a folder in its place
    make();
    EXPECT_TRUE(slot(254).asset);
    EXPECT_TRUE(slot(255).asset);
    releaseSlides();
    state->assignAsset(3, media / "a.png");
    timer.advance(kSaveWindow);
    state->shutdown();
    EXPECT_TRUE(std::filesystem::is_regular_file(libraryFile));
    // The run's assignment of a.png reached the new regular file.
    EXPECT_NE(readFileText(libraryFile).find("a.png"), std::string::npos);
    std::vector<std::string> asides;
    for (const auto& name : fileNamesIn(libraryFile.parent_path()))
        if (name.starts_with("library_slots.json.unreadable-"))
            asides.push_back(name);
    ASSERT_THAT(asides, SizeIs(1));
    // The folder that stood in the file's place is what was moved aside.
    EXPECT_TRUE(std::filesystem::is_directory(libraryFile.parent_path() / asides[0]));
}

TEST_F(AppStateRestoreTest, WithoutSlideResourcesTheSlideSlotsStayEmptyAndNothingIsLogged)
{
    resourceFolder = dir / "resources-without-slides";
    // An empty Slides folder, so neither slide file is found.
    std::filesystem::create_directories(resourceFolder / "Slides");
    LogCapture capture;
    make();
    EXPECT_FALSE(slot(254).asset);
    EXPECT_FALSE(slot(255).asset);
    EXPECT_THAT(capture.lines(), IsEmpty());
    ASSERT_EQ(saveCount(), 1u);
    // The single construction save writes an empty list.
    EXPECT_THAT(libraryPersistence->saved[0], IsEmpty());
}

TEST_F(AppStateRestoreTest, ASlideAtTheTopOfTheResourcesIsFoundToo)
{
    resourceFolder = dir / "flat";
    std::filesystem::create_directories(resourceFolder);
    // Only default_255.png is copied, and to the folder's top rather than its Slides subfolder.
    std::filesystem::copy_file(slides / "default_255.png", resourceFolder / "default_255.png");
    make();
    EXPECT_FALSE(slot(254).asset);
    EXPECT_EQ(slot(255).asset, MediaAsset::image(resourceFolder / "default_255.png"));
    EXPECT_EQ(state->builtInSlideURL(255), resourceFolder / "default_255.png");
    // No built-in slide exists for 253, so no URL is returned.
    EXPECT_EQ(state->builtInSlideURL(253), std::nullopt);
}

TEST_F(AppStateRestoreTest, ARestoredVideoReachesItsLayerAtConstruction)
{
    // Preferences are rebuilt so that retention is on when the state is constructed and the stored
    // control values are loaded.
    defaults.set("retainStateOnRelaunch", true);
    preferences = std::make_unique<preferences::AppPreferences>(defaults);
    control::PersistedControlSnapshot stored;
    // Layer 2's librarySelect is stored as 3, the slot that holds the restored clip.
    stored.layers.push_back({2, {{control::rawValue(control::LayerChannel::librarySelect), 3}}});
    controlStore->stored = stored;
    const auto clip = mediaFile("clip.mov");
    libraryPersistence->stored = {library::LibraryFileStatus::ok, {fileRecord(3, clip, MediaKind::video)}};
    make();
    const auto calls = log->calls();
    EXPECT_NE(std::ranges::find(calls, "l2.video.setSource(" + clip.string() + ")"), calls.end());
    // The restore reads the library once, even though the layer needed the slot during
    // construction.
    EXPECT_EQ(libraryPersistence->loads, 1);
}

TEST(SlideImagesTest, TheCommittedSlidesAreFullHDAndSmall)
{
    for (const char* name : {"default_254.png", "default_255.png"}) {
        const auto path = slideResources() / "Slides" / name;
        const auto decoded = images::ImageFileDecoder::decode(path, 4096);
        // On failure the decoder's message is printed beside the name of the slide that could not
        // be read.
        ASSERT_TRUE(decoded) << name << ": " << decoded.error().message;
        EXPECT_EQ(decoded->width, 1920) << name;
        EXPECT_EQ(decoded->height, 1080) << name;
        EXPECT_LT(std::filesystem::file_size(path), 200u * 1024u) << name;
    }
}

TEST(SlideImagesTest, TheToolDrawsBothSlides)
{
    TempDir out;
    // The output path is single-quoted for the shell that std::system runs.
    const std::string command = std::string(KEL_MAKE_SLIDES) + " '" + (out / "slides").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (const char* name : {"default_254.png", "default_255.png"}) {
        const auto decoded = images::ImageFileDecoder::decode(out / "slides" / name, 4096);
        ASSERT_TRUE(decoded) << name;
        EXPECT_EQ(decoded->width, 1920) << name;
        EXPECT_EQ(decoded->height, 1080) << name;
    }
    // Run without an output folder, the tool must fail; its error output is discarded.
    EXPECT_NE(std::system((std::string(KEL_MAKE_SLIDES) + " 2>/dev/null").c_str()), 0);
}

}  // namespace
}  // namespace kel::test
