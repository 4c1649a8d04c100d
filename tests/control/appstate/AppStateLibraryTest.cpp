// The library's slot operations: files into slots, shader copies, planned
// imports, late thumbnails and probes, clearing, swapping and saving.
#include "control/appstate/LibraryOpsFixture.h"
#include "platform/LogCapture.h"
#include "shaders/text/ShaderFileText.h"
#include "support/FileText.h"

#include <gmock/gmock.h>

namespace kel::test {
namespace {

using control::LayerChannel;
using control::LayerID;
using rendering::MediaAsset;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;

// Returns the text of each line the capture recorded under the "Kelvarin" category, in order, so a
// test can match the KelDrop lines exactly with ElementsAre.
std::vector<std::string> dropLines(const LogCapture& capture)
{
    std::vector<std::string> texts;
    for (const auto& line : capture.linesOf("Kelvarin"))
        texts.push_back(line.text);
    return texts;
}

// What every finished library change does after its save: the four layers
// reconciled in order (l1 showing `l1Source`), then their playback.
std::vector<std::string> reconcileRound(const std::string& l1Source)
{
    // The four layers come in order l1 to l4, each as a setSource then a shader load, and only
    // after all eight do the four setPlayback calls follow; only l1's source is a parameter.
    return {"l1.video.setSource(" + l1Source + ")", "l1.shader.load(none)", "l2.video.setSource(none)",
            "l2.shader.load(none)", "l3.video.setSource(none)", "l3.shader.load(none)", "l4.video.setSource(none)",
            "l4.shader.load(none)", "l1.video.setPlayback(1.0078125, true)", "l2.video.setPlayback(1.0078125, true)",
            "l3.video.setPlayback(1.0078125, true)", "l4.video.setPlayback(1.0078125, true)"};
}

std::vector<std::string> withSave(const std::string& l1Source)
{
    // The expected log for a change that is saved at once: "library.save" first, then the
    // reconcile round, so withSave("none") gives 13 calls.
    auto calls = reconcileRound(l1Source);
    calls.insert(calls.begin(), "library.save");
    return calls;
}

using AppStateLibraryTest = LibraryOpsFixture;

TEST_F(AppStateLibraryTest, AssignedVideoIsSavedAndShownAtOnceThenGetsItsThumbnailAndDuration)
{
    ready();
    attachEngine();
    // Layer l1 selects slot 3, so after the assignment l1's reconcile shows the clip's path
    // instead of none.
    sendLayer(LayerID::l1, LayerChannel::librarySelect, 3);
    settleSnapshots();
    // Drops the calls made by ready, the engine and the selection, so take() below holds only what
    // the assignment caused.
    log->clear();
    const int buildsBefore = builds();
    const auto clip = media / "clip.MOV";

    // Started before the call, so it holds exactly the one KelDrop line the assignment writes.
    LogCapture capture;
    state->assignAsset(3, clip);

    EXPECT_THAT(dropLines(capture), ElementsAre("KelDrop: assignAsset slot=3 url=" + clip.string() + " kind=video"));
    EXPECT_EQ(slot(3).asset, MediaAsset::video(clip));
    // No thumbnail yet: the generator holds each task until release() is called for its file name.
    EXPECT_FALSE(slot(3).thumbnail);
    EXPECT_EQ(log->take(), withSave(clip.string()));
    ASSERT_EQ(saveCount(), 1u);
    // One record, since slot 3 is the only filled slot of the library.
    EXPECT_EQ(libraryPersistence->saved[0].size(), 1u);
    // The change starts a snapshot push; settling it adds exactly one build to the count taken
    // before the assignment.
    EXPECT_TRUE(state->isSnapshotPushInFlight());
    settleSnapshots();
    EXPECT_EQ(builds(), buildsBefore + 1);

    generator->release("clip.MOV");
    // Applies one finished result: the test generator gives the clip a 16 × 9 thumbnail, a 12.5
    // duration and a 25 frame rate.
    applyResults(1);
    EXPECT_EQ(thumbnailSize(3), QSize(16, 9));
    EXPECT_EQ(slot(3).videoDuration, 12.5);
    EXPECT_EQ(slot(3).videoFrameRate, 25.0f);
    // The layers and the snapshot are left alone; the save waits for the
    // window that the change opened.
    EXPECT_THAT(log->take(), IsEmpty());
    EXPECT_FALSE(state->isSnapshotPushInFlight());
    EXPECT_EQ(saveCount(), 1u);
    // Advancing the fake timer by the save window fires the deferred save, whose record now
    // carries the PNG data of the new thumbnail.
    timer.advance(kSaveWindow);
    ASSERT_EQ(saveCount(), 2u);
    EXPECT_TRUE(libraryPersistence->saved[1][0].thumbnailPNGData);
}

TEST_F(AppStateLibraryTest, RejectedAssignmentsLogTwoLinesAndChangeNothing)
{
    ready();
    putInSlot(3, MediaAsset::image("/photos/keep.png"));
    // Each case is a slot, a file name and the kind the first log line should name; "nil" marks a
    // name with no supported kind.
    struct Case {
        int slot;
        std::string file;
        std::string kind;
    };
    // Four unsupported names (txt, avi, a double extension ending in zip, no extension) into a
    // valid slot, then three supported kinds into slots 0, 256 and -1, all outside 1–255.
    const std::vector<Case> cases{
        {3, "notes.txt", "nil"},      {3, "movie.avi", "nil"}, {3, "archive.png.zip", "nil"},
        {3, "README", "nil"},         {0, "clip.mov", "video"}, {256, "a.png", "image"},
        {-1, "wave.frag", "shader"},
    };
    for (const auto& c : cases) {
        // A fresh capture per case keeps each case's two lines apart from the others'.
        LogCapture capture;
        const auto file = media / c.file;
        state->assignAsset(c.slot, file);
        // Every case logs the kind line and then a REJECTED line with the same slot, whether the
        // kind or the slot is at fault.
        EXPECT_THAT(dropLines(capture),
                    ElementsAre(fmt::format("KelDrop: assignAsset slot={} url={} kind={}", c.slot, file.string(), c.kind),
                                fmt::format("KelDrop: assignAsset REJECTED slot={}", c.slot)))
            << c.file;
    }
    EXPECT_EQ(slot(3).asset, MediaAsset::image("/photos/keep.png"));
    // Nothing was saved, no layer was touched and no thumbnail task started for any rejected file.
    EXPECT_EQ(saveCount(), 0u);
    EXPECT_THAT(log->calls(), IsEmpty());
    EXPECT_EQ(generator->calls("clip.mov") + generator->calls("a.png") + generator->calls("wave.frag"), 0);
}

// The library file is JSON text: a Latin-1 name would be saved with U+FFFD in
// place of its byte and the slot lost at the next start, so it is refused.
TEST_F(AppStateLibraryTest, APathThatIsNotUtf8IsRefusedAndNothingChanges)
{
    ready();
    putInSlot(3, MediaAsset::image("/photos/keep.png"));
    const auto reason = std::string(" reason=path is not UTF-8 text, which the library file cannot store");
    // The kind is logged from the extension first; the UTF-8 check follows and gives the REJECTED
    // line its reason.
    for (const std::string name : {"caf\xe9.png", "caf\xe9.mov", "\xff\xfe.jpg"}) {
        LogCapture capture;
        const auto file = media / name;
        state->assignAsset(3, file);
        EXPECT_THAT(dropLines(capture),
                    ElementsAre(fmt::format("KelDrop: assignAsset slot=3 url={} kind={}", file.string(),
                                            name.ends_with(".mov") ? "video" : "image"),
                                "KelDrop: assignAsset REJECTED slot=3" + reason));
    }
    EXPECT_EQ(slot(3).asset, MediaAsset::image("/photos/keep.png"));

    // In a planned import only that file is left out, with a line naming it.
    LogCapture capture;
    const auto latin1 = media / "caf\xe9.png";
    // One name that is not UTF-8 and one that is: the import goes on past the refused file.
    state->importPlacements({{4, latin1}, {5, media / "caf\xc3\xa9.png"}});
    EXPECT_FALSE(slot(4).asset);
    EXPECT_EQ(slot(5).asset, MediaAsset::image(media / "caf\xc3\xa9.png"));
    EXPECT_THAT(dropLines(capture), ElementsAre("KelDrop: importPlacements REJECTED slot=4 url=" + latin1.string() + reason));
    ASSERT_EQ(saveCount(), 1u);
    // Two records: slot 3's keep.png and the new image in slot 5; the refused slot 4 is not among
    // them.
    ASSERT_THAT(libraryPersistence->saved[0], SizeIs(2));
    // Refused names never reach the thumbnail generator.
    EXPECT_EQ(generator->calls("caf\xe9.png") + generator->calls("caf\xe9.mov"), 0);

    capture.clear();
    // An import whose only file is refused logs its one line but saves nothing, so the count stays
    // at 1.
    state->importPlacements({{6, media / "\xe9t\xe9.mov"}});
    EXPECT_FALSE(slot(6).asset);
    EXPECT_THAT(dropLines(capture), SizeIs(1));
    EXPECT_EQ(saveCount(), 1u);
}

// A shader is stored as its managed copy, whose name is new: the place it
// came from does not need to be storable.
TEST_F(AppStateLibraryTest, AShaderWithALatin1NameIsKeptAsItsManagedCopy)
{
    ready();
    // The shader sits in a subfolder of media under a name that is not UTF-8.
    const auto outside = mediaFile("desktop/caf\xe9.frag", "void main() {}\n");
    state->assignAsset(4, outside);
    ASSERT_TRUE(slot(4).asset);
    // The stored path is the copy in the managed folder with the same text, so only the copy's
    // name reaches the library file.
    EXPECT_EQ(slot(4).asset->filePath()->parent_path(), shaderFolder);
    EXPECT_EQ(readFileText(*slot(4).asset->filePath()), "void main() {}\n");
}

TEST_F(AppStateLibraryTest, ShaderFromOutsideIsCopiedIntoTheManagedFolderAndAManagedOneIsNot)
{
    ready();
    const auto outside = mediaFile("desktop/wave.frag", "void main() {}\n");

    LogCapture capture;
    state->assignAsset(4, outside);
    ASSERT_TRUE(slot(4).asset);
    // The slot now refers to the copy, not to the dropped file.
    const auto copy = *slot(4).asset->filePath();
    EXPECT_EQ(slot(4).asset->kind(), rendering::MediaKind::shader);
    EXPECT_EQ(copy.parent_path(), shaderFolder);
    EXPECT_EQ(copy.extension(), ".frag");
    EXPECT_EQ(copy.stem().string().size(), 36u);  // an upper-case UUID
    EXPECT_EQ(readFileText(copy), "void main() {}\n");
    // The original is left in place with its text.
    EXPECT_EQ(readFileText(outside), "void main() {}\n");
    // Two lines: the assignment, then the copy from the dropped path to its new path.
    EXPECT_THAT(dropLines(capture), ElementsAre("KelDrop: assignAsset slot=4 url=" + outside.string() + " kind=shader",
                                                "KelDrop: importCopy " + outside.string() + " -> " + copy.string()));

    capture.clear();
    // Assigning a file already in the managed folder uses it as it is: one log line and no second
    // copy.
    state->assignAsset(5, copy);
    EXPECT_EQ(slot(5).asset, MediaAsset::shader(copy));
    EXPECT_THAT(dropLines(capture), SizeIs(1));
    EXPECT_THAT(fileNamesIn(shaderFolder), SizeIs(1));

    // Images and videos are never copied.
    EXPECT_EQ(state->importCopy(MediaAsset::image(media / "a.png")), MediaAsset::image(media / "a.png"));
    EXPECT_EQ(state->importCopy(MediaAsset::video(media / "b.mov")), MediaAsset::video(media / "b.mov"));
}

TEST_F(AppStateLibraryTest, ShaderThatCannotBeCopiedIsUsedWhereItLies)
{
    // A plain file where the shader folder should be makes the folder impossible to create, so the
    // copy fails.
    std::filesystem::create_directories(shaderFolder.parent_path());
    writeFileText(shaderFolder, "a file where the folder belongs");
    ready();
    const auto outside = mediaFile("wave.fs", "void main() {}\n");

    LogCapture capture;
    state->assignAsset(4, outside);
    // On failure the slot takes the dropped file's own path.
    EXPECT_EQ(slot(4).asset, MediaAsset::shader(outside));
    const auto lines = dropLines(capture);
    ASSERT_THAT(lines, SizeIs(2));
    // The failure line names the source path and, after it, text that includes the folder's path.
    EXPECT_THAT(lines[1], ::testing::StartsWith("KelDrop: importCopy FAILED " + outside.string() + ": "));
    EXPECT_THAT(lines[1], ::testing::HasSubstr(shaderFolder.string()));
    // The assignment is still saved.
    EXPECT_EQ(saveCount(), 1u);
}

TEST_F(AppStateLibraryTest, ShadersOverTheSizeLimitAreRefusedBeforeTheyAreReadOrCopied)
{
    ready();
    const std::uintmax_t limit = shaders::kMaxShaderTextBytes;
    const auto fits = mediaFile("fits.frag", std::string(limit, ' '));
    const auto large = mediaFile("large.fs", std::string(limit + 1, ' '));
    // The message's byte count is limit + 1, so this expectation holds only when
    // kMaxShaderTextBytes is 1048576.
    const library::ImportRefusal refusal{large, "The shader is too large: 1048577 bytes; the limit is 1 MiB."};

    // One file into a slot, as a drop on a tile makes it.
    EXPECT_EQ(state->assignAsset(4, large), refusal);
    EXPECT_FALSE(slot(4).asset);
    EXPECT_EQ(state->assignAsset(4, fits), std::nullopt);
    ASSERT_TRUE(slot(4).asset);
    // The copy holds the whole file, limit bytes long.
    EXPECT_EQ(std::filesystem::file_size(*slot(4).asset->filePath()), limit);

    // Several files: the one over the limit is named, the others come in.
    EXPECT_THAT(state->importPlacements({{10, fits}, {11, large}, {12, media / "a.png"}}), ElementsAre(refusal));
    EXPECT_TRUE(slot(10).asset);
    EXPECT_FALSE(slot(11).asset);
    EXPECT_EQ(slot(12).asset, MediaAsset::image(media / "a.png"));
    // Each drop of fits.frag from outside made its own copy, at slot 4 and at slot 10; large.fs
    // left none.
    EXPECT_THAT(fileNamesIn(shaderFolder), SizeIs(2));  // the copies of fits.frag only
}

TEST_F(AppStateLibraryTest, PlannedImportFillsSupportedFilesAndSavesOnceBeforeAnyThumbnail)
{
    ready();
    LogCapture capture;
    // Slot 11 gets an unsupported file and slots 0 and 300 lie outside 1–255, so only slots 10 and
    // 12 fill.
    state->importPlacements({{10, media / "a.png"}, {11, media / "notes.txt"}, {12, media / "b.mov"},
                             {0, media / "c.png"}, {300, media / "d.png"}});
    EXPECT_EQ(slot(10).asset, MediaAsset::image(media / "a.png"));
    EXPECT_FALSE(slot(11).asset);
    EXPECT_EQ(slot(12).asset, MediaAsset::video(media / "b.mov"));
    // The import is saved at once, before any thumbnail, with its two records.
    EXPECT_EQ(log->take(), withSave("none"));
    ASSERT_EQ(saveCount(), 1u);
    EXPECT_EQ(libraryPersistence->saved[0].size(), 2u);
    // Skipped placements here write no KelDrop line, unlike the rejections of assignAsset.
    EXPECT_THAT(dropLines(capture), IsEmpty());

    generator->release("a.png");
    generator->release("b.mov");
    applyResults(2);
    // Image thumbnails come back as 16 × 12 and video ones as 16 × 9 from the test generator.
    EXPECT_EQ(thumbnailSize(10), QSize(16, 12));
    EXPECT_EQ(thumbnailSize(12), QSize(16, 9));
    EXPECT_EQ(slot(12).videoDuration, 12.5);
    // Placements outside the slot range never start a thumbnail task.
    EXPECT_EQ(generator->calls("c.png") + generator->calls("d.png"), 0);
}

TEST_F(AppStateLibraryTest, PlannedImportOfOnlyUnsupportedFilesDoesNothing)
{
    ready();
    attachEngine();
    const int buildsBefore = builds();
    // Three unsupported files, then an empty list: neither call saves, reconciles layers, pushes a
    // snapshot or builds.
    state->importPlacements({{10, media / "notes.txt"}, {11, media / "movie.avi"}, {12, media / "noext"}});
    state->importPlacements({});
    EXPECT_EQ(saveCount(), 0u);
    EXPECT_THAT(log->calls(), IsEmpty());
    EXPECT_FALSE(state->isSnapshotPushInFlight());
    EXPECT_EQ(builds(), buildsBefore);
}

TEST_F(AppStateLibraryTest, OnlyTheNewestAssetOfASlotKeepsItsLateResults)
{
    // Runs once with the newer asset's result arriving first and once with the older one's first;
    // the outcome must be the same.
    for (const bool newestFirst : {true, false}) {
        SCOPED_TRACE(newestFirst ? "B released first" : "A released first");
        ready();
        // Each round uses its own names, so generator calls and releases of one round cannot match
        // a task of the other.
        const std::string a = newestFirst ? "a1.mov" : "a2.mov";
        const std::string b = newestFirst ? "b1.png" : "b2.png";
        state->assignAsset(5, media / a);
        state->assignAsset(5, media / b);
        // Both tasks must have started before either is released, so the release order below is
        // the order the results arrive.
        ASSERT_TRUE(generator->waitForCalls(a));
        ASSERT_TRUE(generator->waitForCalls(b));
        if (newestFirst) {
            generator->release(b);
            applyResults(1);
            // The older video's result comes last and is discarded, since slot 5 no longer holds
            // that video.
            generator->release(a);
            applyResults(1);
        } else {
            generator->release(a);
            applyResults(1);
            // The older video's result is dropped even when it arrives first: the slot still has
            // no thumbnail.
            EXPECT_FALSE(thumbnailSize(5));
            generator->release(b);
            applyResults(1);
        }
        EXPECT_EQ(slot(5).asset, MediaAsset::image(media / b));
        EXPECT_EQ(thumbnailSize(5), QSize(16, 12));
        // The video's duration and frame rate never land on the image that replaced it.
        EXPECT_FALSE(slot(5).videoDuration);
        EXPECT_FALSE(slot(5).videoFrameRate);
        // Shuts down and destroys the state so the next round's ready() starts with a new one.
        state->shutdown();
        state.reset();
    }
}

TEST_F(AppStateLibraryTest, AThumbnailThatCannotBeMadeLeavesThePlaceholder)
{
    ready();
    // The generator is told to fail this file, so its task yields no thumbnail.
    generator->fail("broken.png");
    state->assignAsset(6, media / "broken.png");
    generator->release("broken.png");
    applyResults(1);
    EXPECT_EQ(slot(6).asset, MediaAsset::image(media / "broken.png"));
    EXPECT_FALSE(slot(6).thumbnail);
}

TEST_F(AppStateLibraryTest, ClearingASlideSlotPutsTheSlideBackAndOtherSlotsEmpty)
{
    // With slide resources, slot 254 starts out holding its built-in slide image.
    resourceFolder = slideResources();
    ready();
    releaseSlides();
    const auto slide = resourceFolder / "Slides" / "default_254.png";
    ASSERT_EQ(slot(254).asset, MediaAsset::image(slide));

    // The user's image replaces the slide, and slot 100 gets a video that will have a duration.
    state->assignAsset(254, media / "mine.png");
    state->assignAsset(100, media / "clip.mov");
    generator->release("mine.png");
    generator->release("clip.mov");
    applyResults(2);
    ASSERT_EQ(slot(100).videoDuration, 12.5);
    quiet();

    // Clearing slot 254 puts the slide back with no thumbnail yet and saves at once.
    state->clearSlot(254);
    EXPECT_EQ(slot(254).asset, MediaAsset::image(slide));
    EXPECT_FALSE(slot(254).thumbnail);
    // The second call for default_254.png is the thumbnail task made by the clear.
    EXPECT_TRUE(generator->waitForCalls("default_254.png", 2));  // a new thumbnail task
    EXPECT_EQ(log->take(), withSave("none"));
    generator->release("default_254.png");
    applyResults(1);
    EXPECT_EQ(thumbnailSize(254), QSize(16, 12));
    quiet();

    // Slot 100 has no slide, so clearing it empties it and drops its duration and frame rate.
    state->clearSlot(100);
    EXPECT_FALSE(slot(100).asset);
    EXPECT_FALSE(slot(100).videoDuration);
    EXPECT_FALSE(slot(100).videoFrameRate);
    EXPECT_EQ(saveCount(), 1u);

    // Outside 1–255: nothing.
    state->clearSlot(0);
    state->clearSlot(256);
    // Slots 0 and 256 are ignored: even after a full save window the count stays at 1.
    timer.advance(kSaveWindow);
    EXPECT_EQ(saveCount(), 1u);
}

TEST_F(AppStateLibraryTest, ClearingASlideSlotWithoutSlideResourcesEmptiesIt)
{
    // A resource folder that does not exist gives no slides, so slot 254 starts empty.
    resourceFolder = dir / "no-resources";
    ready();
    EXPECT_FALSE(slot(254).asset);
    state->assignAsset(254, media / "mine.png");
    state->clearSlot(254);
    EXPECT_FALSE(slot(254).asset);
    // restoreBuiltInSlide returns false when it has no slide to put back, for 254 as for 1.
    EXPECT_FALSE(state->restoreBuiltInSlide(254));
    EXPECT_FALSE(state->restoreBuiltInSlide(1));
}

TEST_F(AppStateLibraryTest, ClearingTheLibraryEmptiesEverySlotWithItsDuration)
{
    resourceFolder = slideResources();
    ready();
    releaseSlides();
    state->assignAsset(1, media / "clip.mov");
    state->assignAsset(200, media / "a.png");
    generator->release("clip.mov");
    applyResults(1);
    ASSERT_TRUE(slot(1).videoDuration);
    // Slot 255 holds a slide, so the loop below shows clearLibrary empties slide slots too, unlike
    // clearSlot.
    ASSERT_TRUE(slot(255).asset);
    quiet();

    state->clearLibrary();
    // Every slot, whatever its index, must end with no asset, thumbnail or duration.
    for (const auto& s : state->libraryStore().slots()) {
        EXPECT_FALSE(s.asset) << s.index;
        EXPECT_FALSE(s.thumbnail) << s.index;
        EXPECT_FALSE(s.videoDuration) << s.index;
    }
    EXPECT_EQ(log->take(), withSave("none"));
    ASSERT_EQ(saveCount(), 1u);
    // The saved library has no records at all.
    EXPECT_THAT(libraryPersistence->saved[0], IsEmpty());
}

TEST_F(AppStateLibraryTest, SwapMovesAssetThumbnailAndDurationTogether)
{
    ready();
    state->assignAsset(7, media / "clip.mov");
    generator->release("clip.mov");
    applyResults(1);
    quiet();

    // Swapping a slot with itself or with a slot outside 1–255 does nothing: no save and no layer
    // calls.
    state->swapSlots(7, 7);
    state->swapSlots(7, 300);
    state->swapSlots(0, 7);
    EXPECT_EQ(saveCount(), 0u);
    EXPECT_THAT(log->calls(), IsEmpty());

    // Swapping with the empty slot 9 moves asset, thumbnail and duration there, leaves 7 empty and
    // saves at once.
    state->swapSlots(7, 9);
    EXPECT_FALSE(slot(7).asset);
    EXPECT_FALSE(slot(7).videoDuration);
    EXPECT_EQ(slot(9).asset, MediaAsset::video(media / "clip.mov"));
    EXPECT_EQ(thumbnailSize(9), QSize(16, 9));
    EXPECT_EQ(slot(9).videoDuration, 12.5);
    EXPECT_EQ(log->take(), withSave("none"));
    EXPECT_EQ(saveCount(), 1u);
}

TEST_F(AppStateLibraryTest, ABurstOfThumbnailsIsSavedOnceWhenTheWindowEnds)
{
    ready();
    // Ten images into slots 1 to 10, saved once at import.
    std::vector<library::LibraryImportPlanner::Placement> placements;
    for (int i = 1; i <= 10; ++i)
        placements.push_back({i, media / fmt::format("p{}.png", i)});
    state->importPlacements(placements);
    ASSERT_EQ(saveCount(), 1u);

    // Timing: results land at 50 ms, there is no save at 100 ms, the second save comes by 250 ms
    // and none more by 1250 ms, so a burst of thumbnails costs one save.
    timer.advance(std::chrono::milliseconds(50));
    for (int i = 1; i <= 10; ++i)
        generator->release(fmt::format("p{}.png", i));
    applyResults(10);
    timer.advance(std::chrono::milliseconds(50));
    EXPECT_EQ(saveCount(), 1u);
    timer.advance(std::chrono::milliseconds(150));  // the window ends
    ASSERT_EQ(saveCount(), 2u);
    // The one deferred save carries all ten records, each with its thumbnail.
    ASSERT_THAT(libraryPersistence->saved[1], SizeIs(10));
    for (const auto& record : libraryPersistence->saved[1])
        EXPECT_TRUE(record.thumbnailPNGData) << record.index;
    timer.advance(std::chrono::seconds(1));
    EXPECT_EQ(saveCount(), 2u);
}

TEST_F(AppStateLibraryTest, ShutdownWritesAPendingSaveAndDropsLaterResults)
{
    ready();
    state->assignAsset(1, media / "a.png");
    state->assignAsset(2, media / "b.png");
    // Two assignments but one save: the second waits in the save window the first opened.
    ASSERT_EQ(saveCount(), 1u);
    generator->release("a.png");
    applyResults(1);
    EXPECT_EQ(saveCount(), 1u);  // pending in the window

    // Shutdown writes the pending save at once without waiting for the window, and it holds
    // a.png's thumbnail.
    state->shutdown();
    ASSERT_EQ(saveCount(), 2u);
    EXPECT_TRUE(libraryPersistence->saved[1][0].thumbnailPNGData);

    // After shutdown, b.png's result is not applied and no later save happens.
    generator->release("b.png");
    applyResults(1);
    timer.advance(std::chrono::seconds(1));
    EXPECT_FALSE(slot(2).thumbnail);
    EXPECT_EQ(saveCount(), 2u);
    // Calls after shutdown change nothing: the clear leaves slot 1 filled and nothing is saved.
    state->assignAsset(3, media / "c.png");
    state->clearLibrary();
    EXPECT_EQ(saveCount(), 2u);
    EXPECT_TRUE(slot(1).asset);
}

bool holdsSlot(const std::vector<library::PersistedSlotRecord>& records, std::int64_t slot)
{
    // True when any record has the given slot index.
    return std::ranges::any_of(records, [slot](const auto& record) { return record.index == slot; });
}

TEST_F(AppStateLibraryTest, ALibraryChangedWhileSavesFailIsWrittenLaterAndAtShutdown)
{
    ready();
    LogCapture capture;
    // Every save fails from here, so both assignments are still unsaved after three seconds.
    libraryPersistence->failSaves = true;
    state->assignAsset(1, media / "a.png");
    timer.advance(std::chrono::seconds(1));
    state->assignAsset(2, media / "b.png");
    timer.advance(std::chrono::seconds(2));
    EXPECT_EQ(saveCount(), 0u);

    libraryPersistence->failSaves = false;
    // With saves working again, a retry within four more seconds writes the library once, now
    // holding slot 2.
    timer.advance(std::chrono::seconds(4));
    ASSERT_EQ(saveCount(), 1u);
    EXPECT_TRUE(holdsSlot(libraryPersistence->saved[0], 2));

    // A change made while saves fail is written by shutdown once saves work.
    libraryPersistence->failSaves = true;
    state->assignAsset(3, media / "c.png");
    libraryPersistence->failSaves = false;
    state->shutdown();
    ASSERT_EQ(saveCount(), 2u);
    EXPECT_TRUE(holdsSlot(libraryPersistence->saved[1], 3));

    std::vector<std::string> lines;
    for (const auto& line : capture.linesOf("LibraryPersistence"))
        lines.push_back(line.text);
    // Each failing spell logs one failure line, however many changes it spans, and one line when a
    // save succeeds again.
    EXPECT_THAT(lines, ElementsAre("Could not save library: disk full", StartsWith("Saved library again after "),
                                   "Could not save library: disk full", StartsWith("Saved library again after ")));
}

// The disk still full at quit: the changes waiting to be saved are tried once
// more, and each store says once what it lost, with no retry scheduled.
TEST_F(AppStateLibraryTest, SavesThatStillFailAtShutdownAreLoggedOnceEachAsLost)
{
    ready();
    preferences->retainStateOnRelaunch.set(true);
    state->assignAsset(1, media / "a.png");
    sendLayer(LayerID::l1, LayerChannel::intensity, 7);
    LogCapture capture;
    libraryPersistence->failSaves = true;
    // From here both stores fail, so the second asset and the second intensity change are unsaved
    // when shutdown runs.
    controlStore->failSaves = true;
    state->assignAsset(2, media / "b.png");
    sendLayer(LayerID::l1, LayerChannel::intensity, 9);
    state->shutdown();

    // One failure per store: no earlier failure line is logged below, so the count is the shutdown
    // attempt alone.
    EXPECT_EQ(libraryPersistence->failedSaves, 1);
    EXPECT_EQ(controlStore->failedSaves, 1);
    const auto texts = [&](const std::string& category) {
        std::vector<std::string> lines;
        for (const auto& line : capture.linesOf(category))
            lines.push_back(line.text);
        return lines;
    };
    EXPECT_THAT(texts("LibraryPersistence"), ElementsAre("Changes to the library were not saved at quit: disk full"));
    EXPECT_THAT(texts("ControlStatePersistence"),
                ElementsAre("Changes to the control state were not saved at quit: disk full"));
    // Sixty seconds on, neither store has tried again.
    timer.advance(std::chrono::seconds(60));
    EXPECT_EQ(libraryPersistence->failedSaves, 1);
    EXPECT_EQ(controlStore->failedSaves, 1);
}

}  // namespace
}  // namespace kel::test
