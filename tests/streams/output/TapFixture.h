/*
 * Shared helpers for the stream output tests. filledFrame makes a published BGRA buffer, and
 * checksumOf hashes its pixel bytes. OkBundle loads both test runtimes from the ok bundle, resets
 * them before each test, and gives derived fixtures access to the runtimes and their recorded sent
 * frames.
 */
#pragma once

#include "FakeRuntime.h"
#include "platform/PixelBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace kel::test {

// A BGRA buffer of width × height filled with one byte value.
inline std::shared_ptr<const PixelBuffer> filledFrame(int width, int height, std::uint8_t value)
{
    auto made = PixelBuffer::make(PixelFormat::bgra8, width, height);
    auto buffer = std::move(made).value();
    for (int y = 0; y < height; ++y)
        std::memset(buffer.row(y), value, buffer.bytesPerRow());
    return std::move(buffer).publish();
}

inline std::uint64_t checksumOf(const PixelBuffer& buffer)
{
    std::uint64_t hash = 1469598103934665603ull;
    for (int y = 0; y < buffer.height(); ++y)
        for (int x = 0; x < buffer.width() * 4; ++x) {
            hash ^= buffer.row(y)[x];
            hash *= 1099511628211ull;
        }
    return hash;
}

// The test runtimes of the `ok` bundle, reset before each test.
class OkBundle : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_ndi = std::make_unique<FakeRuntime>(bundleRuntimePath("libndi.so"));
        m_omt = std::make_unique<FakeRuntime>(bundleRuntimePath("libomt.so"));
        // Reset so counters and scripted failures from an earlier test start from zero.
        m_ndi->fn<decltype(fake_ndi_reset)>("fake_ndi_reset")();
        m_omt->fn<decltype(fake_omt_reset)>("fake_omt_reset")();
    }

    FakeRuntime& ndi() { return *m_ndi; }
    FakeRuntime& omt() { return *m_omt; }

    FakeSentFrame ndiSent(int index)
    {
        FakeSentFrame frame{};
        // Fails the test when the runtime has no sent frame at that index; a zeroed frame is
        // returned then.
        EXPECT_TRUE(m_ndi->fn<decltype(fake_ndi_sent)>("fake_ndi_sent")(index, &frame));
        return frame;
    }
    FakeSentFrame omtSent(int index)
    {
        FakeSentFrame frame{};
        EXPECT_TRUE(m_omt->fn<decltype(fake_omt_sent)>("fake_omt_sent")(index, &frame));
        return frame;
    }

private:
    std::unique_ptr<FakeRuntime> m_ndi;
    std::unique_ptr<FakeRuntime> m_omt;
};

}  // namespace kel::test
