#pragma once

#include "control/appstate/AppStateFixture.h"
#include "library/ThumbnailGenerating.h"
#include "library/ThumbnailWorker.h"
#include "library/persistence/LibraryPersistenceStore.h"
#include "shaders/files/ShaderFileStore.h"
#include "support/TempDir.h"

#include <QImage>
#include <QSize>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kel::test {

inline constexpr auto kResultGuard = std::chrono::seconds(30);
inline constexpr auto kSaveWindow = std::chrono::milliseconds(250);

// Thumbnails and probes that wait until the test releases them. Each call
// waits on its key: the file name for a file thumbnail ("clip.mov"; a
// video's probe then runs in the same task without a second wait), "probe
// <file name>" for a probe on its own, "frame <w>x<h>" for a frame. Images
// come back as: images 16 × 12 red, videos 16 × 9 green, shaders 12 × 12
// blue, frames at the frame's size; probes 12.5 s at 25 fps. Keys listed in
// `failing` give none instead.
class LatchedGenerator final : public library::ThumbnailGenerating {
public:
    std::optional<QImage> thumbnail(std::shared_ptr<const PixelBuffer> frame, double, double) override;
    std::optional<QImage> imageThumbnail(const std::filesystem::path& path, double, double) override;
    std::optional<QImage> videoThumbnail(const std::filesystem::path& path, double, double) override;
    std::optional<QImage> shaderThumbnail(const std::filesystem::path& path, double, double) override;
    std::optional<library::VideoProbe> probeVideo(const std::filesystem::path& path) override;
    void stop() override;

    // Lets `count` more calls for the key finish.
    void release(const std::string& key, int count = 1);
    // Whether `count` calls for the key have begun (waits up to the guard).
    bool waitForCalls(const std::string& key, int count = 1);
    // Calls begun for the key so far.
    int calls(const std::string& key) const;
    void fail(const std::string& key);

private:
    // False when stopped or failing.
    bool pass(const std::string& key);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, int> m_calls;
    std::map<std::string, int> m_permits;
    std::set<std::string> m_failing;
    bool m_stopped = false;
};

// The real library store with every saved list kept.
class RecordingLibraryStore final : public library::LibraryPersisting {
public:
    explicit RecordingLibraryStore(std::filesystem::path file);
    library::LibraryLoadResult load() override { return m_store.load(); }
    Result<void> save(const std::vector<library::PersistedSlotRecord>& records) override;

    std::vector<std::vector<library::PersistedSlotRecord>> saved;

private:
    library::LibraryPersistenceStore m_store;
};

// A central state with the library's real worker (two threads, over the
// latched generator, results on an executor of their own), a managed shader
// folder in a temporary folder, and saves in the fake persistence's list and
// the call log ("library.save").
class LibraryOpsFixture : public AppStateFixture {
protected:
    LibraryOpsFixture();
    ~LibraryOpsFixture() override;

    // make(), then the restore's save window closed and the logs cleared.
    void ready();
    // Two save windows pass (a pending save is written and the window
    // closes); then the saves and the call log are cleared.
    void quiet();
    // Lets the two slides' thumbnail tasks of the restore finish and applies
    // them (the worker has two threads: held tasks would block the rest).
    void releaseSlides();
    // Waits until `count` thumbnail or probe results reached the main thread
    // and runs them.
    void applyResults(std::size_t count);
    // Writes a file into the media folder and gives its path.
    std::filesystem::path mediaFile(const std::string& name, const std::string& bytes = "x");
    // A real 8 × 8 PNG.
    std::filesystem::path pngFile(const std::string& name);

    const library::LibrarySlot& slot(int number) const { return *state->libraryStore().slot(number); }
    std::optional<QSize> thumbnailSize(int number) const;
    // The fake persistence's saves so far.
    std::size_t saveCount() const { return libraryPersistence->saved.size(); }

    TempDir dir;
    std::filesystem::path media = dir / "media";
    std::filesystem::path shaderFolder = dir / "data" / "Shaders";
    std::shared_ptr<LatchedGenerator> generator = std::make_shared<LatchedGenerator>();
    std::shared_ptr<ManualExecutor> thumbnailExecutor = std::make_shared<ManualExecutor>();
    std::shared_ptr<library::ThumbnailWorker> worker;
};

// The committed slides.
std::filesystem::path slideResources();
// PNG bytes of a w × h image.
std::vector<std::uint8_t> pngBytes(int width, int height);

}  // namespace kel::test
