#include "rendering/PictureUploader.h"

#include "platform/Log.h"
#include "platform/gfx/GlContext.h"
#include "platform/gfx/Texture.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kel::rendering {

class PictureUploader::Job final : public Upload {
public:
    Job(gfx::GlContext& context, std::shared_ptr<const images::DecodedImage> pixels)
        : m_context(context)
        , m_pixels(std::move(pixels))
    {
    }
    ~Job() override { dropFence(); }

    std::shared_ptr<gfx::Texture> take() override;
    bool waitFilled(std::chrono::milliseconds limit) override;
    void cancel() override;

    // Upload thread: makes and fills the texture, unless cancelled.
    void run();

private:
    // Render thread, context current.
    void dropFence();

    gfx::GlContext& m_context;  // the upload thread's; used by run() only
    std::mutex m_mutex;
    std::condition_variable m_filled;
    std::shared_ptr<const images::DecodedImage> m_pixels;  // upload thread, until copied
    bool m_cancelled = false;                               // guarded by m_mutex
    bool m_done = false;                                    // guarded by m_mutex
    std::shared_ptr<gfx::Texture> m_texture;                // guarded by m_mutex
    GLsync m_fence = nullptr;                               // guarded by m_mutex
};

void PictureUploader::Job::run()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled) {
            m_done = true;
            m_pixels.reset();
            m_filled.notify_all();
            return;
        }
    }
    const images::DecodedImage& pixels = *m_pixels;
    auto texture = gfx::Texture::create(m_context, pixels.width, pixels.height, gfx::TextureFormat::rgba8);
    const std::size_t rowBytes = std::size_t(pixels.width) * 4;
    const int bandRows = std::max(1, static_cast<int>(kBandBytes / rowBytes));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    bool cancelled = false;
    for (int row = 0; row < pixels.height && !cancelled; row += bandRows) {
        const int rows = std::min(bandRows, pixels.height - row);
        glTextureSubImage2D(texture->name(), 0, 0, row, pixels.width, rows, GL_RGBA, GL_UNSIGNED_BYTE,
                            pixels.rgba.data() + rowBytes * std::size_t(row));
        {
            std::lock_guard lock(m_mutex);
            cancelled = m_cancelled;
        }
        // The lock of the shared texture state is not fair: taken again at
        // once, the render thread waiting for it never gets it, and the
        // whole picture (47 ms of bands for 16384 × 8192) becomes one late
        // frame. Paused, the render thread waits one band at most.
        if (row + rows < pixels.height)
            std::this_thread::sleep_for(kPauseBetweenBands);
    }
    GLsync fence = cancelled ? nullptr : glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Flushed, so that the fence can pass without this thread's help.
    glFlush();
    m_pixels.reset();
    std::lock_guard lock(m_mutex);
    m_done = true;
    if (!cancelled && !m_cancelled) {
        m_texture = std::move(texture);
        m_fence = fence;
    } else if (fence) {
        glDeleteSync(fence);
    }
    m_filled.notify_all();
}

std::shared_ptr<gfx::Texture> PictureUploader::Job::take()
{
    std::lock_guard lock(m_mutex);
    if (!m_texture || !m_fence)
        return nullptr;
    const GLenum state = glClientWaitSync(m_fence, 0, 0);
    if (state != GL_ALREADY_SIGNALED && state != GL_CONDITION_SATISFIED)
        return nullptr;
    glDeleteSync(m_fence);
    m_fence = nullptr;
    return std::move(m_texture);
}

bool PictureUploader::Job::waitFilled(std::chrono::milliseconds limit)
{
    GLsync fence = nullptr;
    {
        std::unique_lock lock(m_mutex);
        if (!m_filled.wait_for(lock, limit, [this] { return m_done; }) || !m_fence)
            return false;
        fence = m_fence;
    }
    // Only this thread deletes the fence, so it stays valid unlocked.
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
    const GLenum state = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, static_cast<GLuint64>(nanoseconds));
    return state == GL_ALREADY_SIGNALED || state == GL_CONDITION_SATISFIED;
}

void PictureUploader::Job::cancel()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    m_texture.reset();
    if (m_fence) {
        glDeleteSync(m_fence);
        m_fence = nullptr;
    }
}

void PictureUploader::Job::dropFence()
{
    // A job dropped on the upload thread has no fence: it was cancelled.
    std::lock_guard lock(m_mutex);
    if (m_fence)
        glDeleteSync(m_fence);
    m_fence = nullptr;
}

std::unique_ptr<PictureUploader> PictureUploader::create(gfx::GlContext& renderContext)
{
    auto thread = SharedContextThread::create(renderContext, "kel.render.up", {}, [] {
        kel::logger("LayerCompositor")
            ->warn("the picture upload context cannot be made current; pictures are not shown");
    });
    if (!thread)
        return nullptr;
    return std::unique_ptr<PictureUploader>(new PictureUploader(std::move(thread)));
}

PictureUploader::PictureUploader(std::unique_ptr<SharedContextThread> thread)
    : m_thread(std::move(thread))
{
}

PictureUploader::~PictureUploader() = default;

std::shared_ptr<PictureUploader::Upload> PictureUploader::upload(std::shared_ptr<const images::DecodedImage> pixels)
{
    auto job = std::make_shared<Job>(m_thread->context(), std::move(pixels));
    m_thread->post([job] { job->run(); });
    return job;
}

}  // namespace kel::rendering
