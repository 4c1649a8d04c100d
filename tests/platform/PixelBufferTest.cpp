/*
 * Checks PixelBuffer sizing, alignment, publishing and wrapping, and PixelBufferPool's cap and
 * reuse. Rows are padded to 64-byte multiples and each row starts on a 64-byte boundary.
 * Publishing turns a writable buffer into a shared const one. Pooled storage goes back to the pool
 * when its last reference is dropped, and to the allocator once the pool is gone.
 */
#include "platform/PixelBuffer.h"
#include "platform/PixelBufferPool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

using kel::PixelBuffer;
using kel::PixelBufferPool;
using kel::PixelFormat;

TEST(PixelBufferTest, MakeChecksSizesAndAlignsRows)
{
    struct Case {
        PixelFormat format;
        int width, height;
        bool ok;
        std::size_t bytesPerRow;  // when ok
    };
    const Case cases[] = {
        {PixelFormat::bgra8, 1, 1, true, 64},
        {PixelFormat::bgra8, 16, 1, true, 64},
        {PixelFormat::bgra8, 17, 2, true, 128},
        {PixelFormat::uyvy, 1, 1, true, 64},  // 4 × ceil(1 / 2) bytes
        {PixelFormat::uyvy, 33, 1, true, 128},  // 68 bytes needed
        {PixelFormat::bgra8, 16384, 1, true, 65536},
        {PixelFormat::bgra8, 0, 10, false, 0},
        {PixelFormat::bgra8, 10, 0, false, 0},
        {PixelFormat::bgra8, -1, 10, false, 0},
        {PixelFormat::uyvy, 16385, 1, false, 0},
        {PixelFormat::bgra8, 1, 16385, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        auto made = PixelBuffer::make(c.format, c.width, c.height);
        ASSERT_EQ(made.ok(), c.ok);
        if (!c.ok) {
            EXPECT_FALSE(made.error().message.empty());
            continue;
        }
        auto& buffer = made.value();
        EXPECT_EQ(buffer.bytesPerRow(), c.bytesPerRow);
        for (int y = 0; y < c.height; ++y)
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.row(y)) % 64, 0u);
        const auto* bytes = buffer.data();
        // A freshly made buffer is zero-filled, padding included.
        EXPECT_TRUE(std::all_of(bytes, bytes + buffer.bytesPerRow() * c.height, [](auto b) { return b == 0; }));
    }
}

TEST(PixelBufferTest, PublishedBufferKeepsItsPixels)
{
    auto made = PixelBuffer::make(PixelFormat::bgra8, 2, 2);
    ASSERT_TRUE(made.ok());
    // Byte 4 of row 1 is the first byte of that row's second pixel.
    made.value().row(1)[4] = 0xAB;
    made.value().setOpaque(true);
    // publish consumes the writable buffer and returns shared read-only access to the same pixels.
    auto published = std::move(made.value()).publish();
    EXPECT_EQ(published->row(1)[4], 0xAB);
    EXPECT_TRUE(published->opaque());
}

TEST(PixelBufferTest, WrapReleasesExactlyOnce)
{
    std::vector<std::uint8_t> memory(4 * 10 * 3);
    int releases = 0;
    {
        // The memory stays the caller's until the release callback runs; the final true marks the
        // buffer opaque.
        auto wrapped = PixelBuffer::wrap(PixelFormat::bgra8, 10, 3, 40, memory.data(), [&] { ++releases; }, true);
        ASSERT_TRUE(wrapped.ok());
        auto copy = wrapped.value();
        EXPECT_EQ(copy->data(), memory.data());
        EXPECT_EQ(copy->bytesPerRow(), 40u);
        EXPECT_TRUE(copy->opaque());
        // Dropping one reference does not release the memory while the copy still holds it.
        wrapped.value().reset();
        EXPECT_EQ(releases, 0);
        // The release runs on whichever thread drops the last reference.
        std::thread([c = std::move(copy)] {}).join();  // last reference dropped on another thread
    }
    EXPECT_EQ(releases, 1);

    // Refused geometry: the memory was handed over, so it is released at once, once.
    int refusedReleases = 0;
    // 39 bytes per row is fewer than the 40 that 10 bgra8 pixels need, so the wrap is refused.
    auto refused = PixelBuffer::wrap(PixelFormat::bgra8, 10, 3, 39, memory.data(), [&] { ++refusedReleases; });
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refusedReleases, 1);
    // A null release callback is accepted, even for a refused wrap.
    EXPECT_FALSE(PixelBuffer::wrap(PixelFormat::uyvy, 0, 3, 64, memory.data(), nullptr).ok());
}

TEST(PixelBufferPoolTest, CapsBuffersOutAndReusesStorage)
{
    // The last argument caps buffers out at two.
    PixelBufferPool pool(PixelFormat::bgra8, 8, 8, 2);
    auto a = pool.acquire();
    auto b = pool.acquire();
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(pool.acquire());  // never blocks
    EXPECT_EQ(pool.buffersOut(), 2);

    const std::uint8_t* storageOfA = a->data();
    a->row(0)[0] = 42;
    auto published = std::move(*a).publish();
    a.reset();
    // A published buffer still counts against the cap while any reference to it lives.
    EXPECT_EQ(pool.buffersOut(), 2);  // published and still referenced counts as out
    EXPECT_FALSE(pool.acquire());
    published.reset();
    EXPECT_EQ(pool.buffersOut(), 1);

    auto c = pool.acquire();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->data(), storageOfA);
    // The third buffer reuses the first's storage, so its old pixel value is still there.
    EXPECT_EQ(c->row(0)[0], 42);  // reused storage is not cleared
}

TEST(PixelBufferPoolTest, BuffersOutliveTheirPool)
{
    std::shared_ptr<const PixelBuffer> survivor;
    std::unique_ptr<kel::WritablePixelBuffer> writable;
    {
        PixelBufferPool pool(PixelFormat::uyvy, 9, 4, 3);
        auto first = pool.acquire();
        ASSERT_TRUE(first);
        first->row(3)[0] = 7;
        survivor = std::move(*first).publish();
        auto second = pool.acquire();
        ASSERT_TRUE(second);
        // Moved out of the pool's handle, this writable buffer must keep its storage after the
        // pool is destroyed.
        writable = std::make_unique<kel::WritablePixelBuffer>(std::move(*second));
    }
    EXPECT_EQ(survivor->row(3)[0], 7);
    EXPECT_EQ(survivor->bytesPerRow(), 64u);
    writable->row(0)[0] = 1;  // still valid memory after the pool is gone
    survivor.reset();
    writable.reset();  // freed, not returned (run under ASan to see a leak or double free)
}

TEST(PixelBufferPoolTest, RefusesImpossibleSizes)
{
    // A zero-width pool never hands out a buffer and counts none out.
    PixelBufferPool pool(PixelFormat::bgra8, 0, 8, 4);
    EXPECT_FALSE(pool.acquire());
    EXPECT_EQ(pool.buffersOut(), 0);
}
