#pragma once

#include "platform/gfx/PreparedUploads.h"
#include "rendering/model/LayerFrameSources.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kel {
class PixelBuffer;
}

namespace kel::gfx {
class GlContext;
class Texture;
}  // namespace kel::gfx

namespace kel::rendering {

// Uploads the frames of the engine's video and receiver layers into textures
// before the tick that shows them, on a thread of its own
// ("kel.upload") with a GL context sharing the render context's
// objects. A texture reaches the render thread with a fence, so the render
// thread waits only for an upload that is not done yet.
//
// The thread looks at the watched sources every few milliseconds and each
// time the engine names its next tick: a video source's frame due at that
// tick, a receiver's newest buffer. A buffer uploaded once, here or on the
// render thread, is not uploaded again, and a source with no new frame costs
// nothing. Each source gets two uploads per tick at most, and at most one
// upload waits per source: a newer frame replaces it (counted as dropped).
// Uploaded textures not yet taken are kept while their
// buffer lives, at most two per source (the others count as unused). Only
// BGRA buffers are uploaded here; the render thread converts the others.
//
// Threads: watch() and take() belong to the render thread, statistics() to
// any. The upload thread never owns a source: it reads them under the lock
// watch() takes to replace them, and watch() hands the replaced ones back.
//
// Ownership: one per render engine, made and destroyed on the render thread
// with the render context current. Every GL object of the upload context is
// made and freed on the upload thread, which frees them all before it
// destroys that context. Textures the render thread lets go come back with a
// fence of the render context and are written again only once it signalled;
// the few kept for reuse are bounded, the rest are deleted.
class FrameUploader final : public gfx::PreparedUploads {
public:
    struct Source {
        std::shared_ptr<VideoFrameSource> video;
        std::shared_ptr<ReceiverFrameSource> receiver;
        bool operator==(const Source&) const = default;
    };

    // Counters since construction.
    struct Statistics {
        std::uint64_t uploads = 0;         // done on the upload thread
        std::uint64_t taken = 0;           // handed to the render thread
        std::uint64_t dropped = 0;         // waiting uploads replaced by a newer frame of their source
        std::uint64_t unused = 0;          // uploaded, then let go without being taken
        std::uint64_t renderWaits = 0;     // takes that waited for an upload under way
        std::uint64_t texturesReused = 0;  // uploads into a texture the render thread gave back
        std::size_t waiting = 0;           // uploads waiting now
    };

    // Runs on the upload thread before each upload, with the buffer (tests).
    using UploadHook = std::function<void(const PixelBuffer&)>;

    // `context` shares the objects of `renderContext` and is current nowhere;
    // the upload thread makes it current. Throws GlError when it cannot.
    FrameUploader(std::unique_ptr<gfx::GlContext> context, gfx::GlContext& renderContext,
                  UploadHook beforeUpload = {});
    // Stops and joins the upload thread. Watch nothing first: sources still
    // watched are dropped here.
    ~FrameUploader() override;
    FrameUploader(const FrameUploader&) = delete;
    FrameUploader& operator=(const FrameUploader&) = delete;

    // Render thread: the sources to look at and the media time of the next
    // tick. When the set changed, returns the sources it replaces, for the
    // caller to release where heavy objects are released; else nothing.
    [[nodiscard]] std::vector<Source> watch(std::vector<Source> sources, double nextTickTime);

    std::optional<gfx::PreparedTexture> take(const std::shared_ptr<const PixelBuffer>& buffer,
                                             double& waitedSeconds) override;

    Statistics statistics() const;

private:
    struct State;
    struct Ready;
    struct Pending;

    void run(std::unique_ptr<gfx::GlContext> context);
    // Upload thread, lock held: refreshes the waiting uploads from the sources.
    void pollLocked();
    // Lock held: the position of a source in the watched ones, or their count.
    std::size_t sourceIndexLocked(const void* key) const;
    // Upload thread, lock held: lets go of ready textures whose buffer died.
    void pruneReadyLocked(std::vector<Ready>& released);
    std::shared_ptr<gfx::Texture> textureFor(const PixelBuffer& buffer, gfx::GlContext& context);
    // Lock held: the buffer is uploaded or was claimed by the render thread.
    bool seenLocked(const std::shared_ptr<const PixelBuffer>& buffer) const;
    void markSeenLocked(const std::shared_ptr<const PixelBuffer>& buffer);

    const std::shared_ptr<State> m_state;
    UploadHook m_beforeUpload;
    std::thread m_thread;
};

}  // namespace kel::rendering
