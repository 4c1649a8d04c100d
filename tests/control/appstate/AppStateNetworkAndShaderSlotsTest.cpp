// Network sources into slots, and the shader text the editor reads and
// saves.
#include "control/appstate/LibraryOpsFixture.h"
#include "platform/PixelBuffer.h"
#include "support/FileText.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

namespace kel::test {
namespace {

using rendering::MediaAsset;
using streams::NDISourceDescriptor;
using streams::OMTSourceDescriptor;
using ::testing::IsEmpty;
using ::testing::SizeIs;

std::shared_ptr<const PixelBuffer> frame(int width, int height)
{
    // Makes a BGRA8 frame of the given size and publishes it as shared data; value() assumes make
    // succeeds for these sizes.
    auto buffer = PixelBuffer::make(PixelFormat::bgra8, width, height);
    return std::move(buffer).value().publish();
}

class AppStateNetworkSlotsTest : public LibraryOpsFixture {
protected:
    // Slot 8 holds an image with its 16 × 12 thumbnail; saves and log clear.
    void imageInSlot8()
    {
        ready();
        state->assignAsset(8, media / "photo.png");
        generator->release("photo.png");
        applyResults(1);
        // An ASSERT here returns only from this helper, not from the test that calls it.
        ASSERT_EQ(thumbnailSize(8), QSize(16, 12));
        quiet();
    }
};

TEST_F(AppStateNetworkSlotsTest, NDISourceKeepsTheSlotsThumbnailUntilItsFrameGivesOne)
{
    imageInSlot8();
    // An NDI source with no frame: the slot's asset changes but the image's 16 × 12 thumbnail
    // stays.
    state->assignNDISource(NDISourceDescriptor{"Camera 1", std::nullopt}, nullptr, 8);
    EXPECT_EQ(slot(8).asset, MediaAsset::ndi("Camera 1"));
    EXPECT_EQ(thumbnailSize(8), QSize(16, 12));
    const auto calls = log->take();
    ASSERT_FALSE(calls.empty());
    // The change is saved at once, before any layer call.
    EXPECT_EQ(calls.front(), "library.save");
    EXPECT_EQ(saveCount(), 1u);

    quiet();
    // The same source again, now with a 40 × 30 frame: the old thumbnail stays until that frame's
    // task is released.
    state->assignNDISource(NDISourceDescriptor{"Camera 1", std::nullopt}, frame(40, 30), 8);
    EXPECT_EQ(thumbnailSize(8), QSize(16, 12));
    // The generator names a frame's task by its size, here "frame 40x30".
    generator->release("frame 40x30");
    applyResults(1);
    EXPECT_EQ(thumbnailSize(8), QSize(40, 30));
    // The new thumbnail is saved when the window ends, with the source's name in the record.
    timer.advance(kSaveWindow);
    ASSERT_EQ(saveCount(), 2u);
    EXPECT_TRUE(libraryPersistence->saved[1][0].thumbnailPNGData);
    EXPECT_EQ(libraryPersistence->saved[1][0].ndiSourceName, "Camera 1");
}

TEST_F(AppStateNetworkSlotsTest, AFrameWithoutThumbnailLeavesTheOldOneAndSavesNothing)
{
    imageInSlot8();
    // The task for this 2 × 2 frame is told to fail.
    generator->fail("frame 2x2");
    state->assignNDISource(NDISourceDescriptor{"Camera 1", std::nullopt}, frame(2, 2), 8);
    generator->release("frame 2x2");
    applyResults(1);
    timer.advance(kSaveWindow);
    timer.advance(kSaveWindow);
    EXPECT_EQ(thumbnailSize(8), QSize(16, 12));
    // Two full windows pass and the only save is the one from the assignment.
    EXPECT_EQ(saveCount(), 1u);
}

TEST_F(AppStateNetworkSlotsTest, AThumbnailForASourceNoLongerInTheSlotIsDropped)
{
    imageInSlot8();
    // An OMT source with a frame, then an NDI source into the same slot before either task
    // finishes.
    state->assignOMTSource(OMTSourceDescriptor{"omt://10.0.0.5:6400", "Stage"}, frame(20, 10), 8);
    EXPECT_EQ(slot(8).asset, MediaAsset::omt("omt://10.0.0.5:6400"));
    state->assignNDISource(NDISourceDescriptor{"Camera 1", std::nullopt}, frame(30, 10), 8);
    generator->release("frame 20x10");
    applyResults(1);
    // The OMT frame's result arrives after its source left the slot and is dropped.
    EXPECT_EQ(thumbnailSize(8), QSize(16, 12));
    generator->release("frame 30x10");
    applyResults(1);
    EXPECT_EQ(thumbnailSize(8), QSize(30, 10));
}

TEST_F(AppStateNetworkSlotsTest, TheSameSourceTwiceAppliesBothThumbnailsInOrder)
{
    imageInSlot8();
    // Both results belong to the slot's current source, so each is applied as it arrives: 20 × 10,
    // then 30 × 10.
    state->assignNDISource(NDISourceDescriptor{"Camera 1", std::nullopt}, frame(20, 10), 8);
    state->assignNDISource(NDISourceDescriptor{"Camera 1", std::nullopt}, frame(30, 10), 8);
    generator->release("frame 20x10");
    applyResults(1);
    EXPECT_EQ(thumbnailSize(8), QSize(20, 10));
    generator->release("frame 30x10");
    applyResults(1);
    EXPECT_EQ(thumbnailSize(8), QSize(30, 10));
}

TEST_F(AppStateNetworkSlotsTest, MissingOrEmptySourcesAndBadSlotsDoNothing)
{
    imageInSlot8();
    // No source, an empty name, and slots 0, 256 and -1 are each ignored before any save, layer
    // call or thumbnail task.
    state->assignNDISource(std::nullopt, frame(20, 10), 8);
    state->assignNDISource(NDISourceDescriptor{"", std::nullopt}, frame(20, 10), 8);
    state->assignOMTSource(std::nullopt, frame(20, 10), 8);
    state->assignOMTSource(OMTSourceDescriptor{"", "Stage"}, frame(20, 10), 8);
    for (const int bad : {0, 256, -1}) {
        state->assignNDISource(NDISourceDescriptor{"Camera 1", std::nullopt}, frame(20, 10), bad);
        state->assignOMTSource(OMTSourceDescriptor{"omt://10.0.0.5:6400", "Stage"}, frame(20, 10), bad);
    }
    EXPECT_EQ(slot(8).asset, MediaAsset::image(media / "photo.png"));
    EXPECT_EQ(saveCount(), 0u);
    EXPECT_THAT(log->calls(), IsEmpty());
    EXPECT_EQ(generator->calls("frame 20x10"), 0);
}

using AppStateShaderSlotsTest = LibraryOpsFixture;

TEST_F(AppStateShaderSlotsTest, ShaderTextIsGivenOnlyForReadableUtf8ShaderFiles)
{
    ready();
    // Text beyond ASCII that is valid UTF-8, which must come back unchanged.
    const std::string copyright = "// \xC2\xA9 2026\nvoid main() {}\n";
    putInSlot(1, MediaAsset::shader(mediaFile("ok.frag", copyright)));
    putInSlot(2, MediaAsset::video(mediaFile("clip.mov", copyright)));
    putInSlot(3, MediaAsset::shader(media / "deleted.frag"));
    const auto fifo = media / "pipe.frag";
    // A FIFO named like a shader, which is not a regular file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    putInSlot(4, MediaAsset::shader(fifo));
    putInSlot(5, MediaAsset::shader(media));  // a folder

    EXPECT_EQ(state->shaderSourceText(1), copyright);
    // No text for a video, a missing file, the FIFO, a folder, the empty slot 6 or slots 0 and
    // 256.
    for (const int number : {2, 3, 4, 5, 6, 0, 256})
        EXPECT_EQ(state->shaderSourceText(number), std::nullopt) << number;

    // Each entry is a byte sequence that is not valid UTF-8, named for the check it fails.
    const std::vector<std::pair<std::string, std::string>> invalid{
        {"overlong", "a\xC0\xAF"},
        {"surrogate", "a\xED\xA0\x80"},
        {"above U+10FFFF", "a\xF4\x90\x80\x80"},
        {"cut", "a\xE2\x82"},
    };
    for (const auto& [name, bytes] : invalid) {
        // Each case rewrites bad.frag and puts it in slot 7 again.
        putInSlot(7, MediaAsset::shader(mediaFile("bad.frag", bytes)));
        EXPECT_EQ(state->shaderSourceText(7), std::nullopt) << name;
    }
}

TEST_F(AppStateShaderSlotsTest, OnlyShadersInTheManagedFolderAreManaged)
{
    ready();
    // Assigned from outside, so the slot holds the copy in the managed folder.
    state->assignAsset(1, mediaFile("wave.frag", "void main() {}\n"));  // copied in
    const auto managed = *slot(1).asset->filePath();
    putInSlot(2, MediaAsset::shader(media / "wave.frag"));
    putInSlot(3, MediaAsset::image(shaderFolder / "picture.png"));
    // Only a shader whose file lies in the managed folder is managed: not an outside shader, an
    // image in the folder, an empty slot or slot 0.
    EXPECT_EQ(state->managedShaderURL(1), managed);
    EXPECT_EQ(state->managedShaderURL(2), std::nullopt);
    EXPECT_EQ(state->managedShaderURL(3), std::nullopt);
    EXPECT_EQ(state->managedShaderURL(4), std::nullopt);
    EXPECT_EQ(state->managedShaderURL(0), std::nullopt);
}

TEST_F(AppStateShaderSlotsTest, SavingAnOutsideShaderMakesAManagedFileThatLaterSavesOverwrite)
{
    ready();
    const auto outside = mediaFile("desktop.frag", "void main() { /* mine */ }\n");
    // An outside shader put straight into the slot, with no copy.
    putInSlot(6, MediaAsset::shader(outside));

    // The save writes the text to a new file in the managed folder and points the slot at it; the
    // outside file keeps its text.
    ASSERT_TRUE(state->saveShaderSource("void main() { /* edited */ }\n", 6));
    ASSERT_TRUE(slot(6).asset);
    const auto managed = *slot(6).asset->filePath();
    EXPECT_EQ(slot(6).asset->kind(), rendering::MediaKind::shader);
    EXPECT_EQ(managed.parent_path(), shaderFolder);
    EXPECT_EQ(managed.extension(), ".frag");
    EXPECT_EQ(readFileText(managed), "void main() { /* edited */ }\n");
    EXPECT_EQ(readFileText(outside), "void main() { /* mine */ }\n");
    // Pointing the slot at the new file is a library change, saved once, and it starts a thumbnail
    // for that file.
    EXPECT_EQ(saveCount(), 1u);
    EXPECT_TRUE(generator->waitForCalls(managed.filename().string()));  // its thumbnail is made

    // A second save overwrites the same managed file: the slot keeps its path and the folder still
    // holds one file.
    ASSERT_TRUE(state->saveShaderSource("void main() { /* again */ }\n", 6));
    EXPECT_EQ(slot(6).asset, MediaAsset::shader(managed));
    EXPECT_EQ(readFileText(managed), "void main() { /* again */ }\n");
    EXPECT_THAT(fileNamesIn(shaderFolder), SizeIs(1));

    // An empty slot gets a new file too.
    ASSERT_TRUE(state->saveShaderSource("void main() {}\n", 7));
    EXPECT_EQ(slot(7).asset->filePath()->extension(), ".frag");
    EXPECT_THAT(fileNamesIn(shaderFolder), SizeIs(2));
}

TEST_F(AppStateShaderSlotsTest, FailedSavesChangeNothing)
{
    // A plain file where the folder should be, so no managed file can be written.
    std::filesystem::create_directories(shaderFolder.parent_path());
    writeFileText(shaderFolder, "a file where the folder belongs");
    ready();
    putInSlot(6, MediaAsset::image(media / "photo.png"));
    // Fails for the image slot and for slots 0 and 256; the slot, the library and the layers stay
    // as they were and the blocking file keeps its text.
    EXPECT_FALSE(state->saveShaderSource("void main() {}\n", 6));
    EXPECT_FALSE(state->saveShaderSource("void main() {}\n", 0));
    EXPECT_FALSE(state->saveShaderSource("void main() {}\n", 256));
    EXPECT_EQ(slot(6).asset, MediaAsset::image(media / "photo.png"));
    EXPECT_EQ(saveCount(), 0u);
    EXPECT_THAT(log->calls(), IsEmpty());
    EXPECT_EQ(readFileText(shaderFolder), "a file where the folder belongs");
}

TEST_F(AppStateShaderSlotsTest, SlotZeroWritesNoFile)
{
    ready();
    // Slot 0 is refused before the managed folder is made.
    EXPECT_FALSE(state->saveShaderSource("void main() {}\n", 0));
    EXPECT_FALSE(std::filesystem::exists(shaderFolder));
}

TEST_F(AppStateShaderSlotsTest, AnUnreadableManagedFileIsNeverOverwrittenByTheTemplate)
{
    ready();
    std::filesystem::create_directories(shaderFolder);
    const auto unreadable = shaderFolder / "0A1B2C3D-0000-4000-8000-000000000000.frag";
    // A file inside the managed folder whose bytes are not valid UTF-8.
    writeFileText(unreadable, "bad \xC0\xAF bytes");
    putInSlot(6, MediaAsset::shader(unreadable));
    ASSERT_EQ(state->managedShaderURL(6), unreadable);

    // The save goes to a new file rather than over the unreadable one, which keeps its bytes.
    ASSERT_TRUE(state->saveShaderSource("void main() { /* template */ }\n", 6));
    const auto saved = *slot(6).asset->filePath();
    EXPECT_NE(saved, unreadable);
    EXPECT_EQ(saved.parent_path(), shaderFolder);
    EXPECT_EQ(readFileText(saved), "void main() { /* template */ }\n");
    EXPECT_EQ(readFileText(unreadable), "bad \xC0\xAF bytes");
}

TEST_F(AppStateShaderSlotsTest, ASymlinkInTheManagedFolderIsReplacedNotFollowed)
{
    ready();
    std::filesystem::create_directories(shaderFolder);
    const auto outside = mediaFile("elsewhere.frag", "void main() { /* outside */ }\n");
    const auto link = shaderFolder / "linked.frag";
    // The managed folder holds a symbolic link to a file outside it.
    std::filesystem::create_symlink(outside, link);
    putInSlot(6, MediaAsset::shader(link));

    // The save replaces the link with a regular file of the new text at the same path, and the
    // link's target is untouched.
    ASSERT_TRUE(state->saveShaderSource("void main() { /* edited */ }\n", 6));
    EXPECT_EQ(slot(6).asset, MediaAsset::shader(link));
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readFileText(link), "void main() { /* edited */ }\n");
    EXPECT_EQ(readFileText(outside), "void main() { /* outside */ }\n");
}

}  // namespace
}  // namespace kel::test
