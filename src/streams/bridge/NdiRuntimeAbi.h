/*
 * Declares, as plain structs, the function table and records that the bridge passes to a
 * dynamically loaded NDI runtime. The table is a flat run of 107 eight-byte pointer slots, and a
 * function is chosen only by its position. The records copy the runtime's layouts field for field,
 * padding included. The static_asserts at the end pin every size and every offset the bridge
 * relies on, so a slot that is inserted, dropped or retyped fails the build instead of calling the
 * wrong function. fourCC packs pixel-format tags in the byte order the runtime reads.
 */
#pragma once

// Our own declarations of the NDI runtime's dynamic-load interface: the
// function table that the runtime's load entry point returns and the records
// passed through it, laid out as the vendor documents them for 64-bit Linux
// (pointers 8 bytes, int 4, bool 1, enums 4-byte signed integers). Only the
// bridge sources and the test runtimes include this header; no other code
// sees the runtime's types.

#include <cstddef>
#include <cstdint>

namespace kel::streams::ndiabi {

using NdiFinder = struct NdiFinderInstance*;
using NdiRecv = struct NdiRecvInstance*;
using NdiSend = struct NdiSendInstance*;

// Two pointers, 16 bytes; NdiRecvCreateV3 embeds one by value at its start, so this size decides
// where that record's later fields fall.
struct NdiSource {
    const char* name;
    const char* urlAddress;
};

// showLocalSources takes one byte and is followed by seven bytes of padding, which puts groups at
// offset 8 as the asserts below require.
struct NdiFindCreate {
    bool showLocalSources;
    const char* groups;
    const char* extraIps;
};

// The embedded source fills bytes 0 to 15; allowVideoFields sits at 24 and is padded out to 32 so
// receiverName is 8-byte aligned, giving 40 bytes in all.
struct NdiRecvCreateV3 {
    NdiSource sourceToConnectTo;
    std::int32_t colorFormat;
    std::int32_t bandwidth;
    bool allowVideoFields;
    const char* receiverName;
};

// frameFormatType ends at byte 28, so four padding bytes put timecode at 32; lineStrideInBytes
// ends at 52, so metadata starts at 56, and the record totals 72 bytes.
struct NdiVideoFrameV2 {
    std::int32_t xres;
    std::int32_t yres;
    std::uint32_t fourCC;
    std::int32_t frameRateN;
    std::int32_t frameRateD;
    float pictureAspectRatio;
    std::int32_t frameFormatType;
    std::int64_t timecode;
    std::uint8_t* data;
    std::int32_t lineStrideInBytes;
    const char* metadata;
    std::int64_t timestamp;
};

// samples ends at byte 12 and is padded to 16 for the 8-byte timecode; channelStrideInBytes is
// likewise padded so metadata lands at 48, for 64 bytes in all.
struct NdiAudioFrameV3 {
    std::int32_t sampleRate;
    std::int32_t channels;
    std::int32_t samples;
    std::int64_t timecode;
    std::uint32_t fourCC;
    std::uint8_t* data;
    std::int32_t channelStrideInBytes;
    const char* metadata;
    std::int64_t timestamp;
};

// length at 0 is padded to 8 so the 8-byte timecode stays aligned; 24 bytes.
struct NdiMetadataFrame {
    std::int32_t length;
    std::int64_t timecode;
    char* data;
};

// recv_get_performance fills two of these, one with totals and one with drops; three 8-byte
// counters with no padding.
struct NdiRecvPerformance {
    std::int64_t videoFrames;
    std::int64_t audioFrames;
    std::int64_t metadataFrames;
};

// The two bools sit side by side at 16 and 17, and the record is padded to 24 to keep 8-byte
// alignment.
struct NdiSendCreate {
    const char* name;
    const char* groups;
    bool clockVideo;
    bool clockAudio;
};

// Frame types returned by recv_capture_v3.
constexpr std::int32_t kFrameTypeNone = 0;
constexpr std::int32_t kFrameTypeVideo = 1;
constexpr std::int32_t kFrameTypeAudio = 2;
constexpr std::int32_t kFrameTypeMetadata = 3;
constexpr std::int32_t kFrameTypeError = 4;
constexpr std::int32_t kFrameTypeStatusChange = 100;

constexpr std::int32_t kColorFormatUyvyBgra = 1;
// Deliberately the raw value 3, which is none of the runtime's named
// bandwidths (-10 metadata only, 10 audio only, 0 lowest, 100 highest).
// Do not "correct" it to one of them.
constexpr std::int32_t kReceiverBandwidth = 3;
constexpr std::int32_t kFrameFormatProgressive = 1;
constexpr std::int64_t kTimecodeSynthesize = INT64_MAX;

// FourCCs pack the first character into the lowest byte.
constexpr std::uint32_t fourCC(char a, char b, char c, char d)
{
    // Each character goes through unsigned char first, so a char above 127 cannot sign-extend into
    // the higher bytes; for 'B','G','R','A' the 'B' fills bits 0 to 7 and the 'A' bits 24 to 31.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24;
}
constexpr std::uint32_t kFourCCBgra = fourCC('B', 'G', 'R', 'A');
constexpr std::uint32_t kFourCCBgrx = fourCC('B', 'G', 'R', 'X');
constexpr std::uint32_t kFourCCUyvy = fourCC('U', 'Y', 'V', 'Y');
// Ties the three tags to fixed numbers, so any change to fourCC's packing order breaks the build
// instead of silently mismatching the runtime.
static_assert(kFourCCBgra == 0x41524742 && kFourCCBgrx == 0x58524742 && kFourCCUyvy == 0x59565955);

// The version 5 table: 107 pointer slots. Later tables begin with the same
// slots, so this prefix serves them too. Slots the bridge never calls keep a
// neutral name.
struct NdiRuntimeTable {
    // Slot 0; the loader calls it after getting the table and drops the runtime when it is missing
    // or returns false.
    bool (*initialize)();
    // Each reserved slot is a pointer-sized placeholder that exists only so the named slots after
    // it land at the runtime's offsets; removing one shifts every later function.
    void* reserved1;
    void* reserved2;
    void* reserved3;
    void* reserved4;
    // Slot 5, offset 40: each slot's offset is its index times 8.
    NdiFinder (*find_create_v2)(const NdiFindCreate*);
    void (*find_destroy)(NdiFinder);
    void* reserved7;
    NdiSend (*send_create)(const NdiSendCreate*);
    void (*send_destroy)(NdiSend);
    void* reserved10;
    void* reserved11;
    void* reserved12;
    void* reserved13;
    void* reserved14;
    void* reserved15;
    void* reserved16;
    void* reserved17;
    void* reserved18;
    void* reserved19;
    void* reserved20;
    void* reserved21;
    void* reserved22;
    // Slot 23, so offset 184.
    void (*recv_destroy)(NdiRecv);
    void* reserved24;
    void* reserved25;
    void* reserved26;
    void (*recv_free_metadata)(NdiRecv, const NdiMetadataFrame*);
    void* reserved28;
    void* reserved29;
    void (*recv_get_performance)(NdiRecv, NdiRecvPerformance* total, NdiRecvPerformance* dropped);
    void* reserved31;
    void* reserved32;
    void* reserved33;
    int (*recv_get_no_connections)(NdiRecv);
    void* reserved35;
    void* reserved36;
    void* reserved37;
    void* reserved38;
    void* reserved39;
    void* reserved40;
    void* reserved41;
    // Slots 42 and 43, offsets 336 and 344, directly adjacent.
    bool (*find_wait_for_sources)(NdiFinder, std::uint32_t timeoutMs);
    const NdiSource* (*find_get_current_sources)(NdiFinder, std::uint32_t* count);
    void* reserved44;
    void* reserved45;
    void* reserved46;
    void (*recv_free_video_v2)(NdiRecv, const NdiVideoFrameV2*);
    void* reserved48;
    void* reserved49;
    void (*send_send_video_v2)(NdiSend, const NdiVideoFrameV2*);
    void* reserved51;
    void* reserved52;
    void* reserved53;
    void* reserved54;
    void* reserved55;
    void* reserved56;
    void* reserved57;
    void* reserved58;
    void* reserved59;
    void* reserved60;
    void* reserved61;
    void* reserved62;
    void* reserved63;
    void* reserved64;
    void* reserved65;
    void* reserved66;
    void* reserved67;
    void* reserved68;
    void* reserved69;
    void* reserved70;
    void* reserved71;
    void* reserved72;
    void* reserved73;
    void* reserved74;
    void* reserved75;
    void* reserved76;
    void* reserved77;
    void* reserved78;
    void* reserved79;
    void* reserved80;
    void* reserved81;
    void* reserved82;
    void* reserved83;
    // Slot 84, so offset 672; the run of reserved slots before it must keep its exact count.
    NdiRecv (*recv_create_v3)(const NdiRecvCreateV3*);
    void* reserved85;
    void* reserved86;
    void* reserved87;
    void* reserved88;
    void* reserved89;
    void* reserved90;
    void* reserved91;
    void* reserved92;
    void* reserved93;
    void* reserved94;
    void* reserved95;
    void* reserved96;
    void* reserved97;
    void* reserved98;
    void* reserved99;
    void* reserved100;
    // Slot 101, offset 808, directly followed by recv_free_audio_v3 at 816.
    std::int32_t (*recv_capture_v3)(NdiRecv, NdiVideoFrameV2*, NdiAudioFrameV3*, NdiMetadataFrame*, std::uint32_t timeoutMs);
    void (*recv_free_audio_v3)(NdiRecv, const NdiAudioFrameV3*);
    void* reserved103;
    void* reserved104;
    void* reserved105;
    // Last slot, index 106, ending the table at 856 bytes.
    void* reserved106;
};

// The load entry points (NDIlib_v6_3_load, NDIlib_v6_load, NDIlib_v5_load).
using NdiLoadFunction = const NdiRuntimeTable* (*)();

// Every layout here assumes 8-byte pointers; a 32-bit build stops here instead of misreading the
// runtime's records.
static_assert(sizeof(void*) == 8, "the runtime layouts below are those of 64-bit Linux");
// 107 slots of 8 bytes each: 856.
static_assert(sizeof(NdiRuntimeTable) == 856);
// One check per function the bridge names, each slot index times 8; for example send_send_video_v2
// in slot 50 sits at 400.
static_assert(offsetof(NdiRuntimeTable, initialize) == 0);
static_assert(offsetof(NdiRuntimeTable, find_create_v2) == 40);
static_assert(offsetof(NdiRuntimeTable, find_destroy) == 48);
static_assert(offsetof(NdiRuntimeTable, send_create) == 64);
static_assert(offsetof(NdiRuntimeTable, send_destroy) == 72);
static_assert(offsetof(NdiRuntimeTable, recv_destroy) == 184);
static_assert(offsetof(NdiRuntimeTable, recv_free_metadata) == 216);
static_assert(offsetof(NdiRuntimeTable, recv_get_performance) == 240);
static_assert(offsetof(NdiRuntimeTable, recv_get_no_connections) == 272);
static_assert(offsetof(NdiRuntimeTable, find_wait_for_sources) == 336);
static_assert(offsetof(NdiRuntimeTable, find_get_current_sources) == 344);
static_assert(offsetof(NdiRuntimeTable, recv_free_video_v2) == 376);
static_assert(offsetof(NdiRuntimeTable, send_send_video_v2) == 400);
static_assert(offsetof(NdiRuntimeTable, recv_create_v3) == 672);
static_assert(offsetof(NdiRuntimeTable, recv_capture_v3) == 808);
static_assert(offsetof(NdiRuntimeTable, recv_free_audio_v3) == 816);


// These checks fix each record's size and each field's offset, padding included.
static_assert(sizeof(NdiSource) == 16);
static_assert(offsetof(NdiSource, name) == 0 && offsetof(NdiSource, urlAddress) == 8);
static_assert(sizeof(NdiFindCreate) == 24);
static_assert(offsetof(NdiFindCreate, showLocalSources) == 0 && offsetof(NdiFindCreate, groups) == 8 &&
              offsetof(NdiFindCreate, extraIps) == 16);
static_assert(sizeof(NdiRecvCreateV3) == 40);
static_assert(offsetof(NdiRecvCreateV3, sourceToConnectTo) == 0 && offsetof(NdiRecvCreateV3, colorFormat) == 16 &&
              offsetof(NdiRecvCreateV3, bandwidth) == 20 && offsetof(NdiRecvCreateV3, allowVideoFields) == 24 &&
              offsetof(NdiRecvCreateV3, receiverName) == 32);
static_assert(sizeof(NdiVideoFrameV2) == 72);
static_assert(offsetof(NdiVideoFrameV2, xres) == 0 && offsetof(NdiVideoFrameV2, yres) == 4 &&
              offsetof(NdiVideoFrameV2, fourCC) == 8 && offsetof(NdiVideoFrameV2, frameRateN) == 12 &&
              offsetof(NdiVideoFrameV2, frameRateD) == 16 && offsetof(NdiVideoFrameV2, pictureAspectRatio) == 20 &&
              offsetof(NdiVideoFrameV2, frameFormatType) == 24 && offsetof(NdiVideoFrameV2, timecode) == 32 &&
              offsetof(NdiVideoFrameV2, data) == 40 && offsetof(NdiVideoFrameV2, lineStrideInBytes) == 48 &&
              offsetof(NdiVideoFrameV2, metadata) == 56 && offsetof(NdiVideoFrameV2, timestamp) == 64);
static_assert(sizeof(NdiAudioFrameV3) == 64);
static_assert(offsetof(NdiAudioFrameV3, sampleRate) == 0 && offsetof(NdiAudioFrameV3, channels) == 4 &&
              offsetof(NdiAudioFrameV3, samples) == 8 && offsetof(NdiAudioFrameV3, timecode) == 16 &&
              offsetof(NdiAudioFrameV3, fourCC) == 24 && offsetof(NdiAudioFrameV3, data) == 32 &&
              offsetof(NdiAudioFrameV3, channelStrideInBytes) == 40 && offsetof(NdiAudioFrameV3, metadata) == 48 &&
              offsetof(NdiAudioFrameV3, timestamp) == 56);
static_assert(sizeof(NdiMetadataFrame) == 24);
static_assert(offsetof(NdiMetadataFrame, length) == 0 && offsetof(NdiMetadataFrame, timecode) == 8 &&
              offsetof(NdiMetadataFrame, data) == 16);
static_assert(sizeof(NdiRecvPerformance) == 24);
static_assert(offsetof(NdiRecvPerformance, videoFrames) == 0 && offsetof(NdiRecvPerformance, audioFrames) == 8 &&
              offsetof(NdiRecvPerformance, metadataFrames) == 16);
static_assert(sizeof(NdiSendCreate) == 24);
static_assert(offsetof(NdiSendCreate, name) == 0 && offsetof(NdiSendCreate, groups) == 8 &&
              offsetof(NdiSendCreate, clockVideo) == 16 && offsetof(NdiSendCreate, clockAudio) == 17);

}  // namespace kel::streams::ndiabi
