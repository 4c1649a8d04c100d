/*
 * Implements the helpers for render-engine tests: picture builders, a spy compositor, a fake
 * shader source, and a fixture that builds one engine from its options. The spy's factory gives
 * the engine forwarders that share the spy's mutex-guarded record, so calls made on the render
 * thread land where the test reads them. engine() builds the engine on first call, so options must
 * be set before then. tick, stats and attachTap reach the engine through its queue, and TearDown
 * stops the engine before releasing the kept outputs.
 */
#include "EngineFixture.h"

#include "support/UdpSender.h"

#include <cmath>
#include <cstdlib>

namespace kel::test {

std::function<double()> slowStopwatch()
{
    // Kept in a shared_ptr so every copy of the returned function advances one counter. Each call
    // adds before returning, giving 0.04, 0.08, 0.12 and so on.
    auto now = std::make_shared<double>(0.0);
    return [now] { return *now += 0.040; };
}

gfx::Image solid(gfx::Color color, double width, double height)
{
    // A constant colour has no bounds; cropping gives it the size width × height at the origin.
    return gfx::Image::constantColor(color).cropped({0, 0, width, height});
}

gfx::Image redTopBlueBottom(double width, double height)
{
    // With the origin at the bottom left, y from height / 2 upward is the top half: for a height
    // of 100, red covers y 50 to 100. It is then laid over a full blue image.
    const gfx::Image red = gfx::Image::constantColor({1, 0, 0, 1}).cropped({0, height / 2, width, height / 2});
    return red.sourceOver(solid({0, 0, 1, 1}, width, height));
}

class SpyComposer::Forwarder final : public rendering::CanvasComposer {
public:
    explicit Forwarder(std::shared_ptr<Record> record)
        : m_record(std::move(record))
    {
    }
    // Ignores the snapshot and hands only size and time to the shared record.
    gfx::Image compose(const rendering::RenderStateSnapshot&, double width, double height, double time) override
    {
        return m_record->compose(width, height, time);
    }

private:
    std::shared_ptr<Record> m_record;
};

std::vector<SpyComposer::Call> SpyComposer::calls() const
{
    // The render thread appends under the same mutex. The caller gets a copy taken while the lock
    // is held.
    std::lock_guard lock(m_record->mutex);
    return m_record->calls;
}

std::size_t SpyComposer::callCount() const
{
    std::lock_guard lock(m_record->mutex);
    return m_record->calls.size();
}

void SpyComposer::setPicture(Picture picture)
{
    std::lock_guard lock(m_record->mutex);
    m_record->picture = std::move(picture);
}

void SpyComposer::setYieldsNothing(bool nothing)
{
    std::lock_guard lock(m_record->mutex);
    m_record->nothing = nothing;
}

rendering::RenderEngine::ComposerFactory SpyComposer::factory()
{
    // Captures the shared_ptr by value, so forwarders keep the record alive even after the spy is
    // gone.
    return [record = m_record](gfx::Renderer&, const MediaClock&) { return std::make_unique<Forwarder>(record); };
}

gfx::Image SpyComposer::Record::compose(double width, double height, double time)
{
    std::lock_guard lock(mutex);
    // Every call is recorded, even one that yields nothing. Yielding nothing takes precedence over
    // a set picture, and white is the fallback.
    calls.push_back({width, height, time});
    if (nothing)
        return {};
    if (picture)
        return picture(width, height);
    return solid({1, 1, 1, 1}, width, height);
}

FakeShaderSource::FakeShaderSource(gfx::Color color, bool yieldsNothing)
    : m_color(color)
    , m_nothing(yieldsNothing)
{
}

gfx::Image FakeShaderSource::renderFrame(double time, double width, double height) noexcept
{
    std::lock_guard lock(m_mutex);
    m_calls.push_back({width, height, time});
    // The call is recorded before choosing between an empty image and the flat colour.
    return m_nothing ? gfx::Image{} : solid(m_color, width, height);
}

std::vector<SpyComposer::Call> FakeShaderSource::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void EngineFixture::SetUp() {}

void EngineFixture::TearDown()
{
    // Stopped first, so the kept surfaces stay alive until the render thread has ended.
    destroyEngine();
    m_outputs.clear();
}

void EngineFixture::destroyEngine()
{
    if (m_engine) {
        // EXPECT rather than ASSERT, so the reset below still runs when the stop times out.
        EXPECT_TRUE(m_engine->stop(kHangGuard)) << "the render thread did not end";
    }
    m_engine.reset();
}

rendering::RenderEngine& EngineFixture::engine()
{
    if (!m_engine) {
        rendering::RenderEngine::Dependencies deps;
        deps.contextFactory = m_contextFactory;
        // A null composer factory falls back to the spy's.
        deps.composerFactory = m_composerFactory ? m_composerFactory : m_spy.factory();
        deps.mediaClock = m_clock;
        deps.mainExecutor = m_main;
        deps.stopwatch = m_stopwatch;
        deps.heldScaleTier = m_heldScaleTier;
        deps.deferredRelease = m_deferredRelease;
        // Option fields changed after this point no longer reach the engine.
        m_engine = std::make_unique<rendering::RenderEngine>(std::move(deps));
    }
    return *m_engine;
}

void EngineFixture::tick(int count)
{
    for (int i = 0; i < count; ++i) {
        // sync runs the tick on the render queue and waits for it to finish. The clock then moves
        // one 30 fps frame, so three ticks from 100.0 reach 100.1.
        engine().queue().sync([this] { m_engine->tick(); });
        m_clock->advance(1.0 / 30.0);
    }
}

rendering::RenderEngine::Statistics EngineFixture::stats()
{
    rendering::RenderEngine::Statistics s;
    engine().queue().sync([&] { s = m_engine->statistics(); });
    return s;
}

void EngineFixture::storeSnapshot(rendering::RenderStateSnapshot snapshot)
{
    engine().stateStore()->store(std::move(snapshot));
}

EngineFixture::Output EngineFixture::attachOutput(double width, double height, bool keep)
{
    Output output;
    output.surface = std::make_shared<rendering::MetalOutputSurface>();
    output.target = std::make_shared<rendering::OffscreenSurfaceTarget>(rendering::DrawableSize{width, height});
    output.target->setCaptureFrames(true);
    output.surface->attach(output.target);
    engine().attachOutputSurface(output.surface);
    // With keep false, the caller holds the only references, and dropping them lets the output go.
    if (keep)
        m_outputs.push_back(output);
    return output;
}

std::shared_ptr<RecordingFrameTap> EngineFixture::attachTap(std::size_t keepNewest)
{
    auto tap = std::make_shared<RecordingFrameTap>(keepNewest);
    // post does not wait, so the tap may not yet be set on the engine when it is returned.
    engine().queue().post([this, tap] { m_engine->setFrameTap(tap); });
    return tap;
}

std::array<int, 4> EngineFixture::pixel(const PixelBuffer& buffer, int x, int y)
{
    // row(y) counts rows from the top; each pixel is four bytes.
    const std::uint8_t* px = buffer.row(y) + 4 * x;
    // Reorders the stored B, G, R, A bytes into R, G, B, A.
    return {px[2], px[1], px[0], px[3]};
}

bool EngineFixture::isColor(const PixelBuffer& buffer, int x, int y, std::array<int, 3> rgb, int tolerance)
{
    const auto p = pixel(buffer, x, y);
    // Only R, G and B are compared, each within tolerance, and alpha is ignored: 252 against 255
    // passes at the default tolerance of 3.
    for (int i = 0; i < 3; ++i)
        if (std::abs(p[i] - rgb[i]) > tolerance)
            return false;
    return true;
}

}  // namespace kel::test
