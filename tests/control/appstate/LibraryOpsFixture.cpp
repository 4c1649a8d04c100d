/*
 * Supplies the library test fixture: a thumbnail generator whose every call blocks on a per-key
 * permit until the test releases it, a persistence store that records each saved list before
 * writing it, and helpers that build the state, let save windows pass and wait for worker results.
 * Worker threads block in pass(), while the test thread calls release(), fail() and waitForCalls()
 * under the same mutex and condition variable. A test can therefore hold a task mid-flight, count
 * its calls and decide whether it succeeds. The destructor shuts the state down before the worker.
 */
#include "control/appstate/LibraryOpsFixture.h"

#include "support/FileText.h"

#include <QBuffer>

#include <thread>

namespace kel::test {

namespace {

// Sizes differ per method (16 × 12, 16 × 9, 12 × 12, frame size), so a thumbnail's size shows
// which path made it.
QImage filled(int width, int height, Qt::GlobalColor colour)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// A video's probe inside its thumbnail task runs right after the thumbnail
// on the same worker and needs no release of its own.
thread_local bool t_probeFollowsThumbnail = false;

}  // namespace

bool LatchedGenerator::pass(const std::string& key)
{
    std::unique_lock lock(m_mutex);
    // The call is counted and announced before waiting, so waitForCalls sees a call that has begun
    // even while it is still held.
    ++m_calls[key];
    m_changed.notify_all();
    // A stop wins over permits: once stopped, the call returns false even if a permit was waiting.
    m_changed.wait(lock, [&] { return m_stopped || m_permits[key] > 0; });
    if (m_stopped)
        return false;
    // One permit per finished call, so release(key, 2) lets exactly two through; a failing key
    // still uses its permit and still counts as a call.
    --m_permits[key];
    return !m_failing.contains(key);
}

std::optional<QImage> LatchedGenerator::thumbnail(std::shared_ptr<const PixelBuffer> frame, double, double)
{
    // Frames have no file name, so a 320 by 180 frame waits on "frame 320x180".
    const std::string key = "frame " + std::to_string(frame->width()) + "x" + std::to_string(frame->height());
    if (!pass(key))
        return std::nullopt;
    return filled(frame->width(), frame->height(), Qt::gray);
}

std::optional<QImage> LatchedGenerator::imageThumbnail(const std::filesystem::path& path, double, double)
{
    if (!pass(path.filename().string()))
        return std::nullopt;
    return filled(16, 12, Qt::red);
}

std::optional<QImage> LatchedGenerator::videoThumbnail(const std::filesystem::path& path, double, double)
{
    // Set before the wait, so the flag is up whatever the thumbnail's outcome; the next probeVideo
    // on this thread consumes it.
    t_probeFollowsThumbnail = true;
    if (!pass(path.filename().string()))
        return std::nullopt;
    return filled(16, 9, Qt::green);
}

std::optional<QImage> LatchedGenerator::shaderThumbnail(const std::filesystem::path& path, double, double)
{
    if (!pass(path.filename().string()))
        return std::nullopt;
    return filled(12, 12, Qt::blue);
}

std::optional<library::VideoProbe> LatchedGenerator::probeVideo(const std::filesystem::path& path)
{
    const std::string key = "probe " + path.filename().string();
    // The flag is thread_local, so only a probe on the thread that just ran videoThumbnail skips
    // counting and permits, yet it still honours stop() and a failing "probe <name>".
    if (t_probeFollowsThumbnail) {
        t_probeFollowsThumbnail = false;
        std::lock_guard lock(m_mutex);
        if (m_stopped || m_failing.contains(key))
            return std::nullopt;
        return library::VideoProbe{12.5, 25.0f};
    }
    if (!pass(key))
        return std::nullopt;
    return library::VideoProbe{12.5, 25.0f};
}

void LatchedGenerator::stop()
{
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    m_changed.notify_all();
}

void LatchedGenerator::release(const std::string& key, int count)
{
    std::lock_guard lock(m_mutex);
    m_permits[key] += count;
    m_changed.notify_all();
}

bool LatchedGenerator::waitForCalls(const std::string& key, int count)
{
    std::unique_lock lock(m_mutex);
    // Returns false if the count is not reached within kResultGuard; the predicate is rechecked on
    // each notify from pass().
    return m_changed.wait_for(lock, kResultGuard, [&] { return m_calls[key] >= count; });
}

int LatchedGenerator::calls(const std::string& key) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_calls.find(key);
    // find instead of operator[], since this method is const and must not insert.
    return it == m_calls.end() ? 0 : it->second;
}

void LatchedGenerator::fail(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    m_failing.insert(key);
}

RecordingLibraryStore::RecordingLibraryStore(std::filesystem::path file)
    : m_store(std::move(file))
{
}

Result<void> RecordingLibraryStore::save(const std::vector<library::PersistedSlotRecord>& records)
{
    // The list is kept before the real store writes it, so saved grows even if the write fails.
    saved.push_back(records);
    return m_store.save(records);
}

LibraryOpsFixture::LibraryOpsFixture()
{
    std::filesystem::create_directories(media);
    // Two worker threads over the latched generator, with results posted onto thumbnailExecutor.
    worker = std::make_shared<library::ThumbnailWorker>(generator, thumbnailExecutor, 2);
    thumbnails = worker;
    shaderFiles = std::make_shared<shaders::ShaderFileStore>(shaderFolder);
    libraryPersistence->log = log;
}

LibraryOpsFixture::~LibraryOpsFixture()
{
    // state may be empty when no test created it.
    if (state)
        state->shutdown();
    worker->shutdown();
}

void LibraryOpsFixture::ready()
{
    make();
    // One window lets the restore's save go out; clearing afterwards leaves each test counting
    // only its own saves and calls.
    timer.advance(kSaveWindow);
    libraryPersistence->saved.clear();
    log->clear();
}

void LibraryOpsFixture::quiet()
{
    // The first advance writes any pending save, the second lets the following window close.
    timer.advance(kSaveWindow);
    timer.advance(kSaveWindow);
    libraryPersistence->saved.clear();
    log->clear();
}

void LibraryOpsFixture::releaseSlides()
{
    // Each slide's task waits on its file name, and with two worker threads both held tasks occupy
    // every thread.
    generator->release("default_254.png");
    generator->release("default_255.png");
    applyResults(2);
}

void LibraryOpsFixture::applyResults(std::size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + kResultGuard;
    // Polls each millisecond until enough results are queued or kResultGuard passes; the ASSERT
    // then ends the test instead of draining too few.
    while (thumbnailExecutor->pending() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(thumbnailExecutor->pending(), count) << "thumbnail results never arrived";
    thumbnailExecutor->drain();
}

std::filesystem::path LibraryOpsFixture::mediaFile(const std::string& name, const std::string& bytes)
{
    const auto path = media / name;
    // Creates subfolders too, so a name such as "sub/clip.mov" works.
    std::filesystem::create_directories(path.parent_path());
    writeFileText(path, bytes);
    return path;
}

std::filesystem::path LibraryOpsFixture::pngFile(const std::string& name)
{
    const auto bytes = pngBytes(8, 8);
    return mediaFile(name, std::string(bytes.begin(), bytes.end()));
}

std::optional<QSize> LibraryOpsFixture::thumbnailSize(int number) const
{
    const auto& thumbnail = slot(number).thumbnail;
    if (!thumbnail)
        return std::nullopt;
    return thumbnail->image().size();
}

std::filesystem::path slideResources()
{
    // KEL_SOURCE_DIR comes from the build, pointing at the source tree.
    return std::filesystem::path(KEL_SOURCE_DIR) / "resources";
}

std::vector<std::uint8_t> pngBytes(int width, int height)
{
    // Encoded as PNG into an in-memory buffer, then copied into a byte vector.
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

}  // namespace kel::test
