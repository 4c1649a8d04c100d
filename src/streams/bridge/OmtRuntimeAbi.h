#pragma once

// Our own declarations of the OMT runtime's exports and its media frame
// record, laid out as the vendor documents them for 64-bit Linux. Only the
// bridge sources and the test runtimes include this header.

#include <cstddef>
#include <cstdint>

namespace kel::streams::omtabi {

struct OmtMediaFrame {
    std::int32_t type;
    std::int64_t timestamp;
    std::int32_t codec;
    std::int32_t width;
    std::int32_t height;
    std::int32_t stride;
    std::int32_t flags;
    std::int32_t frameRateN;
    std::int32_t frameRateD;
    float aspectRatio;
    std::int32_t colorSpace;
    std::int32_t sampleRate;
    std::int32_t channels;
    std::int32_t samplesPerChannel;
    void* data;
    std::int32_t dataLength;
    void* compressedData;
    std::int32_t compressedLength;
    void* frameMetadata;
    std::int32_t frameMetadataLength;
};

// Older runtimes end the record after compressedLength, so a received frame is
// read only up to dataLength; frames we send are always the full record.
constexpr std::size_t kOmtMediaFrameOlderSize = 96;

using OmtDiscoveryGetAddresses = char** (*)(std::int32_t* count);
using OmtReceiveCreate = void* (*)(const char* address, std::int32_t frameTypes, std::int32_t preferredVideoFormat,
                                   std::int32_t flags);
using OmtReceive = OmtMediaFrame* (*)(void* receiver, std::int32_t frameTypes, std::int32_t timeoutMs);
using OmtReceiveDestroy = void (*)(void* receiver);
using OmtSendCreate = void* (*)(const char* name, std::int32_t quality);
using OmtSend = std::int32_t (*)(void* sender, OmtMediaFrame* frame);
using OmtSendDestroy = void (*)(void* sender);

constexpr std::int32_t kFrameTypeVideo = 2;
constexpr std::int32_t kPreferredVideoFormatBgra = 2;
constexpr std::int32_t kReceiveFlagsNone = 0;
constexpr std::int32_t kQualityDefault = 0;
constexpr std::int32_t kColorSpaceBt709 = 709;
constexpr std::int32_t kVideoFlagAlpha = 2;
constexpr std::int32_t kCodecBgra = 0x41524742;  // 'BGRA', first character in the lowest byte

static_assert(sizeof(void*) == 8, "the runtime layout below is that of 64-bit Linux");
static_assert(sizeof(OmtMediaFrame) == 112);
static_assert(offsetof(OmtMediaFrame, type) == 0 && offsetof(OmtMediaFrame, timestamp) == 8 &&
              offsetof(OmtMediaFrame, codec) == 16 && offsetof(OmtMediaFrame, width) == 20 &&
              offsetof(OmtMediaFrame, height) == 24 && offsetof(OmtMediaFrame, stride) == 28 &&
              offsetof(OmtMediaFrame, flags) == 32 && offsetof(OmtMediaFrame, frameRateN) == 36 &&
              offsetof(OmtMediaFrame, frameRateD) == 40 && offsetof(OmtMediaFrame, aspectRatio) == 44 &&
              offsetof(OmtMediaFrame, colorSpace) == 48 && offsetof(OmtMediaFrame, sampleRate) == 52 &&
              offsetof(OmtMediaFrame, channels) == 56 && offsetof(OmtMediaFrame, samplesPerChannel) == 60 &&
              offsetof(OmtMediaFrame, data) == 64 && offsetof(OmtMediaFrame, dataLength) == 72 &&
              offsetof(OmtMediaFrame, compressedData) == 80 && offsetof(OmtMediaFrame, compressedLength) == 88 &&
              offsetof(OmtMediaFrame, frameMetadata) == 96 && offsetof(OmtMediaFrame, frameMetadataLength) == 104);
static_assert(offsetof(OmtMediaFrame, compressedLength) + sizeof(std::int32_t) <= kOmtMediaFrameOlderSize);

}  // namespace kel::streams::omtabi
