#pragma once

#include "platform/images/ImageFileDecoder.h"
#include "rendering/SharedContextThread.h"

#include <chrono>
#include <memory>

namespace kel::gfx {
class GlContext;
class Texture;
}  // namespace kel::gfx

namespace kel::rendering {

// Makes the textures of decoded pictures on a thread of its own, in a GL
// context that shares objects with the render context, and hands each over
// with a fence. A CPU renderer allocates and clears a texture's whole storage
// when it is made (about 3 ms a MiB of fresh pages, 380 ms for an
// 8192 × 4096 picture), so no tick may make a picture's texture: here the
// render thread only polls a fence.
//
// Pictures go up one at a time, in the order asked, in bands of
// kBandBytes with a pause between them, so that the render thread gets the
// lock between bands; a cancelled upload stops at the next band. Unlike the
// decoders, the thread keeps the render thread's priority: the renderer
// holds a lock of the shared texture state while it copies a band, and the
// render thread's next draw waits for that lock. Held by a thread of lower
// priority on busy cores, a band of 3 ms cost the render thread up to
// 100 ms. Its textures belong to its context: dropped anywhere, they are
// deleted on its thread, so freeing a large picture costs the render thread
// nothing either.
//
// Made and used on the render thread, with the render context current.
class PictureUploader {
public:
    static constexpr std::size_t kBandBytes = std::size_t(16) << 20;
    static constexpr std::chrono::milliseconds kPauseBetweenBands{1};

    // One picture on its way up. Render thread only.
    class Upload {
    public:
        virtual ~Upload() = default;
        // The texture (top row first), once made, filled and fenced, and the
        // fence has passed; null before. Never waits.
        virtual std::shared_ptr<gfx::Texture> take() = 0;
        // Waits at most `limit` for the texture to be filled (for one-shot
        // callers). True when take() would answer it.
        virtual bool waitFilled(std::chrono::milliseconds limit) = 0;
        // Stops the upload: a band being copied is the last.
        virtual void cancel() = 0;
    };

    // Null when `renderContext` (current on the calling thread) cannot share
    // its objects with a context of another thread.
    static std::unique_ptr<PictureUploader> create(gfx::GlContext& renderContext);
    // Drops the uploads not started and joins the thread: a band being
    // copied, or a texture's storage being made (one GL call), finishes first.
    ~PictureUploader();
    PictureUploader(const PictureUploader&) = delete;
    PictureUploader& operator=(const PictureUploader&) = delete;

    // Queues the picture; its pixels are dropped on the upload thread once
    // copied.
    std::shared_ptr<Upload> upload(std::shared_ptr<const images::DecodedImage> pixels);

private:
    class Job;
    explicit PictureUploader(std::unique_ptr<SharedContextThread> thread);
    std::unique_ptr<SharedContextThread> m_thread;
};

}  // namespace kel::rendering
