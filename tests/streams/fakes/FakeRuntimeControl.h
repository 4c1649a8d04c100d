#pragma once

// Control functions of the test runtimes (fake libndi.so / libomt.so). Tests
// reach them through dlopen(<the same absolute path>, RTLD_NOW | RTLD_NOLOAD)
// and dlsym, so they always talk to the copy the bridge opened. C linkage.

#include <cstdint>

extern "C" {

// One sent frame as the runtime saw it. `checksum` is FNV-1a over width × 4
// bytes of every row.
struct FakeSentFrame {
    std::int32_t width;
    std::int32_t height;
    std::uint32_t fourCC;  // NDI FourCC or OMT codec
    std::int32_t frameRateN;
    std::int32_t frameRateD;
    float aspect;
    std::int32_t frameFormatType;  // NDI
    std::int64_t timecode;         // NDI
    std::int32_t stride;
    std::int64_t timestamp;   // OMT
    std::int32_t dataLength;  // OMT
    std::int32_t colorSpace;  // OMT
    std::int32_t type;        // OMT
    std::int32_t flags;       // OMT
    const void* data;
    std::uint64_t checksum;
};

struct FakeRecvCreateRecord {
    char sourceName[256];
    int hasUrl;
    std::int32_t colorFormat;
    std::int32_t bandwidth;
    int allowVideoFields;
    char receiverName[64];
};

// Video frame pushed into a source's receive queue. `nullData` gives a frame
// without memory; otherwise stride × height bytes (at least width × 4 per
// row) filled with `fill`, and row 0 with `firstRowFill`.
struct FakeVideoSpec {
    std::uint32_t fourCC;  // NDI FourCC or OMT codec
    std::int32_t width;
    std::int32_t height;
    std::int32_t stride;
    std::int32_t dataLength;  // OMT only
    std::int32_t flags;       // OMT only
    std::uint8_t fill;
    std::uint8_t firstRowFill;
    int nullData;
};

// Counters (by name; unknown names read -1):
//   NDI: load_v6_3, load_v6, load_v5, initialize, finders_created, finders_destroyed,
//        receivers_created, receivers_destroyed, captures, free_video, free_audio,
//        free_metadata, video_outstanding, double_free, senders_created,
//        senders_destroyed, frames_sent
//   OMT: vmx_loaded_first, getaddresses, receivers_created, receivers_destroyed,
//        receives, senders_created, senders_destroyed, frames_sent
std::int64_t fake_ndi_count(const char* name);
void fake_ndi_reset();
// `names[i]` or `urls[i]` may be null.
void fake_ndi_set_sources(const char* const* names, const char* const* urls, int count);
void fake_ndi_set_max_wait_ms(std::uint32_t ms);
void fake_ndi_push_video(const char* sourceName, const FakeVideoSpec* spec);
// frameType 2 audio, 3 metadata, 4 error, 100 status change.
void fake_ndi_push_item(const char* sourceName, std::int32_t frameType);
void fake_ndi_set_connections(int count);
void fake_ndi_set_dropped(std::int64_t dropped);
// what: "finder", "receiver" or "sender"; a nonzero `fail` makes creation give null.
void fake_ndi_fail(const char* what, int fail);
int fake_ndi_last_recv_create(FakeRecvCreateRecord* record);
int fake_ndi_sent(int index, FakeSentFrame* frame);
const void* fake_ndi_last_video_data();
void fake_ndi_set_send_delay_ms(int ms);
void fake_ndi_gate_close();
void fake_ndi_gate_open();
// True once a send is blocked at the closed gate, false after `timeoutMs`.
int fake_ndi_wait_send_blocked(int timeoutMs);
// Bench mode records only the steady-clock time (ns) of each send call.
void fake_ndi_set_bench(int on);
std::int64_t fake_ndi_bench_stamp(int index);
// The table a given load symbol returns ("v6_3", "v6", "v5").
const void* fake_ndi_table(const char* which);

std::int64_t fake_omt_count(const char* name);
void fake_omt_reset();
void fake_omt_set_addresses(const char* const* addresses, int count);
// The runtime's own pointer for entry `index` of its last list.
const char* fake_omt_address_pointer(int index);
void fake_omt_push_video(const char* address, const FakeVideoSpec* spec);
void fake_omt_fail(const char* what, int fail);
int fake_omt_sent(int index, FakeSentFrame* frame);
void fake_omt_set_send_delay_ms(int ms);
void fake_omt_gate_close();
void fake_omt_gate_open();
int fake_omt_wait_send_blocked(int timeoutMs);
// A gate that holds omt_receive until opened.
void fake_omt_receive_gate_close();
void fake_omt_receive_gate_open();
int fake_omt_wait_receive_blocked(int timeoutMs);
void fake_omt_set_bench(int on);
std::int64_t fake_omt_bench_stamp(int index);
}
