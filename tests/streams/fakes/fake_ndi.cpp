// A test NDI runtime built from our own declarations. Variants by macro:
// FAKE_NDI_OK, FAKE_NDI_V6ORDER, FAKE_NDI_REJECT, FAKE_NDI_NOSYM, FAKE_NDI_HOLES.

#include "FakeCommon.h"
#include "streams/bridge/NdiRuntimeAbi.h"

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>

using namespace kel::streams::ndiabi;

namespace {

// One queued receive item, where type says which member is meaningful. Video pixels live in
// video.data, audio and metadata memory in data; both are new[] arrays released by freeItem unless
// recvCapture hands them to the caller.
struct Item {
    std::int32_t type = kFrameTypeNone;
    NdiVideoFrameV2 video{};
    std::uint8_t* data = nullptr;  // audio or metadata memory
};

// texts owns the strings that list's name and url pointers point into, and unique_ptr keeps each
// c_str stable while the vector grows. Both are rebuilt on every findSources call, so the previous
// list is invalid after the next call.
struct FakeFinderObject {
    std::vector<std::unique_ptr<std::string>> texts;
    std::vector<NdiSource> list;
};

// A receiver is just the source name it connected to, and its items come from state().queues under
// that name.
struct FakeRecvObject {
    std::string name;
};

struct FakeSendObject {
    std::string name;
};

// A missing name or url is reported to the caller as a null pointer.
struct Source {
    std::optional<std::string> name;
    std::optional<std::string> url;
};

// Shared state for the whole library, all guarded by mutex. cv wakes findWait when sourcesVersion
// changes and recvCapture when a queue grows. outstanding holds video buffers handed out and not
// yet freed. senderNames is a multiset, so two senders with one name both appear in discovery.
struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::map<std::string, std::int64_t> counters;
    std::vector<Source> sources;
    std::uint64_t sourcesVersion = 0;
    std::uint32_t maxWaitMs = 250;
    std::map<std::string, std::deque<Item>> queues;
    std::set<const std::uint8_t*> outstanding;
    const void* lastVideoData = nullptr;
    std::map<std::string, int> receiversByName;
    std::multiset<std::string> senderNames;
    int connections = 0;
    std::int64_t dropped = 0;
    bool failFinder = false, failReceiver = false, failSender = false;
    FakeRecvCreateRecord lastRecvCreate{};
    bool hasRecvCreate = false;
};

State& state()
{
    // Heap-allocated and never destroyed, so no destructor runs for it at exit or unload.
    static auto* s = new State;
    return *s;
}

fake::SendSide& sendSide()
{
    // The protocol name "ndi" prefixes its frames.log and sent.log lines and names ndi-last.ppm.
    static auto* side = new fake::SendSide("ndi");
    return *side;
}

std::string loopbackName(const std::string& senderName)
{
    // The discovery name of a sender; for example, sender "Main" appears as "FAKEHOST (Main)", and
    // receivers using that name get loopback copies.
    return "FAKEHOST (" + senderName + ")";
}

void freeItem(Item& item)
{
    delete[] item.video.data;
    delete[] item.data;
}

// Each non-empty line of the seed file beside the library is a name, or a name and a url split at
// the first tab. A missing file gives an empty list.
void seedSources(State& s)
{
    s.sources.clear();
    for (const auto& line : fake::readLines(fake::libraryFolder() + "/fake-ndi-sources.txt")) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos)
            s.sources.push_back({line, std::nullopt});
        else
            s.sources.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
}

// The frame rate is always 30/1. Without nullData, a non-positive width or height counts as 1 and
// a zero stride defaults to width × 4. For example, 64x36 with stride 0 allocates 256 × 36 = 9216
// bytes. lineStrideInBytes still reports the spec's own stride.
Item makeVideo(const FakeVideoSpec& spec)
{
    Item item;
    item.type = kFrameTypeVideo;
    item.video.xres = spec.width;
    item.video.yres = spec.height;
    item.video.fourCC = spec.fourCC;
    item.video.frameRateN = 30;
    item.video.frameRateD = 1;
    item.video.lineStrideInBytes = spec.stride;
    if (!spec.nullData) {
        const std::size_t rowBytes = std::size_t(spec.width > 0 ? spec.width : 1) * 4;
        const std::size_t stride = spec.stride > 0 ? std::size_t(spec.stride) : rowBytes;
        const std::size_t rows = std::size_t(spec.height > 0 ? spec.height : 1);
        // Absurd geometries get a token allocation: the bridge must reject
        // them before it reads anything.
        const std::size_t size = stride * rows <= (std::size_t(1) << 28) ? stride * rows : 64;
        item.video.data = new std::uint8_t[size];
        std::memset(item.video.data, spec.fill, size);
        // Clamping to size keeps the first-row fill inside the 64-byte token buffer when the
        // stride is larger.
        std::memset(item.video.data, spec.firstRowFill, std::min(size, stride));
    }
    return item;
}

// --- the runtime's table members ---

bool initializeOk()
{
    std::lock_guard lock(state().mutex);
    ++state().counters["initialize"];
    return true;
}

// Used only in FAKE_NDI_REJECT builds: the call is still counted, but initialize reports failure.
[[maybe_unused]] bool initializeReject()
{
    std::lock_guard lock(state().mutex);
    ++state().counters["initialize"];
    return false;
}

NdiFinder findCreate(const NdiFindCreate*)
{
    std::lock_guard lock(state().mutex);
    // With failFinder set, creation gives null and nothing is counted.
    if (state().failFinder)
        return nullptr;
    ++state().counters["finders_created"];
    return reinterpret_cast<NdiFinder>(new FakeFinderObject);
}

void findDestroy(NdiFinder finder)
{
    std::lock_guard lock(state().mutex);
    ++state().counters["finders_destroyed"];
    delete reinterpret_cast<FakeFinderObject*>(finder);
}

bool findWait(NdiFinder, std::uint32_t timeoutMs)
{
    auto& s = state();
    std::unique_lock lock(s.mutex);
    // The wait is capped at maxWaitMs whatever the caller asks for. For example, a 5000 ms request
    // with the default 250 returns false after 250 ms unless the sources change. Sources change
    // when senders come or go, when sources are set, or on reset.
    const auto version = s.sourcesVersion;
    return s.cv.wait_for(lock, std::chrono::milliseconds(std::min(timeoutMs, s.maxWaitMs)),
                         [&] { return s.sourcesVersion != version; });
}

const NdiSource* findSources(NdiFinder finder, std::uint32_t* count)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* object = reinterpret_cast<FakeFinderObject*>(finder);
    object->texts.clear();
    object->list.clear();
    // Copies each text into owned storage and returns its stable pointer, or null for an absent
    // value.
    auto keep = [&](const std::optional<std::string>& text) -> const char* {
        if (!text)
            return nullptr;
        object->texts.push_back(std::make_unique<std::string>(*text));
        return object->texts.back()->c_str();
    };
    for (const auto& source : s.sources)
        object->list.push_back(NdiSource{keep(source.name), keep(source.url)});
    for (const auto& name : s.senderNames)
        object->list.push_back(NdiSource{keep(loopbackName(name)), keep(std::string("127.0.0.1:5961"))});
    *count = static_cast<std::uint32_t>(object->list.size());
    return object->list.data();
}

NdiRecv recvCreate(const NdiRecvCreateV3* settings)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    FakeRecvCreateRecord record{};
    if (settings->sourceToConnectTo.name)
        std::snprintf(record.sourceName, sizeof record.sourceName, "%s", settings->sourceToConnectTo.name);
    record.hasUrl = settings->sourceToConnectTo.urlAddress != nullptr;
    record.colorFormat = settings->colorFormat;
    record.bandwidth = settings->bandwidth;
    record.allowVideoFields = settings->allowVideoFields;
    if (settings->receiverName)
        std::snprintf(record.receiverName, sizeof record.receiverName, "%s", settings->receiverName);
    // The request is recorded before the failure check, so fake_ndi_last_recv_create also shows a
    // refused request. Texts longer than the record fields are cut by snprintf.
    s.lastRecvCreate = record;
    s.hasRecvCreate = true;
    if (s.failReceiver)
        return nullptr;
    ++s.counters["receivers_created"];
    auto* object = new FakeRecvObject{record.sourceName};
    ++s.receiversByName[object->name];
    return reinterpret_cast<NdiRecv>(object);
}

void recvDestroy(NdiRecv recv)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    ++s.counters["receivers_destroyed"];
    auto* object = reinterpret_cast<FakeRecvObject*>(recv);
    // When the last receiver for a source goes, its queue's memory is freed and the queue erased;
    // items pushed for that name before then are lost.
    if (--s.receiversByName[object->name] == 0) {
        for (auto& item : s.queues[object->name])
            freeItem(item);
        s.queues.erase(object->name);
    }
    delete object;
    s.cv.notify_all();
}

// Waits up to timeoutMs for the receiver's queue, else returns kFrameTypeNone. Video buffers go
// into outstanding so recvFreeVideo can count double frees. Audio and metadata memory passes to
// the caller, and memoryless types just return their type. It is left out of the table in
// FAKE_NDI_HOLES builds.
[[maybe_unused]] std::int32_t recvCapture(NdiRecv recv, NdiVideoFrameV2* video, NdiAudioFrameV3* audio,
                                          NdiMetadataFrame* metadata, std::uint32_t timeoutMs)
{
    auto& s = state();
    std::unique_lock lock(s.mutex);
    ++s.counters["captures"];
    const std::string name = reinterpret_cast<FakeRecvObject*>(recv)->name;
    if (!s.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !s.queues[name].empty(); }))
        return kFrameTypeNone;
    Item item = s.queues[name].front();
    s.queues[name].pop_front();
    switch (item.type) {
    case kFrameTypeVideo:
        *video = item.video;
        if (video->data) {
            s.outstanding.insert(video->data);
            s.lastVideoData = video->data;
        }
        break;
    case kFrameTypeAudio:
        audio->data = item.data;
        break;
    case kFrameTypeMetadata:
        metadata->data = reinterpret_cast<char*>(item.data);
        break;
    default:
        break;
    }
    return item.type;
}

void recvFreeVideo(NdiRecv, const NdiVideoFrameV2* frame)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    ++s.counters["free_video"];
    // A null frame counts as a free and does nothing else. A pointer not in outstanding counts as
    // double_free and is not deleted again.
    if (!frame->data)
        return;
    if (s.outstanding.erase(frame->data) == 0) {
        ++s.counters["double_free"];
        return;
    }
    delete[] frame->data;
}

void recvFreeAudio(NdiRecv, const NdiAudioFrameV3* frame)
{
    std::lock_guard lock(state().mutex);
    ++state().counters["free_audio"];
    delete[] frame->data;
}

void recvFreeMetadata(NdiRecv, const NdiMetadataFrame* frame)
{
    std::lock_guard lock(state().mutex);
    ++state().counters["free_metadata"];
    delete[] reinterpret_cast<std::uint8_t*>(frame->data);
}

int recvConnections(NdiRecv)
{
    std::lock_guard lock(state().mutex);
    return state().connections;
}

void recvPerformance(NdiRecv, NdiRecvPerformance* total, NdiRecvPerformance* dropped)
{
    std::lock_guard lock(state().mutex);
    // Only the video counts are filled in: the total is always 0, and the dropped count is
    // whatever fake_ndi_set_dropped stored.
    total->videoFrames = 0;
    dropped->videoFrames = state().dropped;
}

NdiSend sendCreate(const NdiSendCreate* settings)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // A null name fails just like failSender. A new sender bumps sourcesVersion so findWait
    // returns and its loopback entry shows up.
    if (s.failSender || !settings->name)
        return nullptr;
    ++s.counters["senders_created"];
    auto* object = new FakeSendObject{settings->name};
    s.senderNames.insert(object->name);
    ++s.sourcesVersion;
    s.cv.notify_all();
    return reinterpret_cast<NdiSend>(object);
}

void sendDestroy(NdiSend send)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    ++s.counters["senders_destroyed"];
    auto* object = reinterpret_cast<FakeSendObject*>(send);
    // erase on one iterator removes a single copy, so another live sender with the same name stays
    // listed.
    s.senderNames.erase(s.senderNames.find(object->name));
    ++s.sourcesVersion;
    s.cv.notify_all();
    delete object;
}

// The frame is recorded through SendSide first, which may hold it at the gate or delay and writes
// the fake-record files. It is copied into the loopback queue only when a receiver uses this
// sender's discovery name and the geometry is positive.
[[maybe_unused]] void sendVideo(NdiSend send, const NdiVideoFrameV2* frame)
{
    FakeSentFrame record{};
    record.width = frame->xres;
    record.height = frame->yres;
    record.fourCC = frame->fourCC;
    record.frameRateN = frame->frameRateN;
    record.frameRateD = frame->frameRateD;
    record.aspect = frame->pictureAspectRatio;
    record.frameFormatType = frame->frameFormatType;
    record.timecode = frame->timecode;
    record.stride = frame->lineStrideInBytes;
    record.data = frame->data;
    sendSide().send(record, frame->data);

    // Loopback: a receiver connected to "FAKEHOST (<sender>)" gets a copy.
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const std::string source = loopbackName(reinterpret_cast<FakeSendObject*>(send)->name);
    if (s.receiversByName[source] == 0 || frame->lineStrideInBytes <= 0 || frame->yres <= 0)
        return;
    Item item;
    item.type = kFrameTypeVideo;
    item.video = *frame;
    const std::size_t size = std::size_t(frame->lineStrideInBytes) * std::size_t(frame->yres);
    item.video.data = new std::uint8_t[size];
    std::memcpy(item.video.data, frame->data, size);
    auto& queue = s.queues[source];
    // The loopback queue keeps at most two items; with two queued, the oldest is freed before the
    // new copy goes in, so a slow receiver sees recent frames.
    while (queue.size() >= 2) {
        freeItem(queue.front());
        queue.pop_front();
    }
    queue.push_back(item);
    s.cv.notify_all();
}

NdiRuntimeTable makeTable()
{
    // The zero-initialised table leaves any unassigned entry null. FAKE_NDI_HOLES uses this to
    // leave out capture and send, and FAKE_NDI_REJECT swaps initialize.
    NdiRuntimeTable table{};
#ifdef FAKE_NDI_REJECT
    table.initialize = initializeReject;
#else
    table.initialize = initializeOk;
#endif
    table.find_create_v2 = findCreate;
    table.find_destroy = findDestroy;
    table.send_create = sendCreate;
    table.send_destroy = sendDestroy;
    table.recv_destroy = recvDestroy;
    table.recv_free_metadata = recvFreeMetadata;
    table.recv_get_performance = recvPerformance;
    table.recv_get_no_connections = recvConnections;
    table.find_wait_for_sources = findWait;
    table.find_get_current_sources = findSources;
    table.recv_free_video_v2 = recvFreeVideo;
    table.recv_create_v3 = recvCreate;
    table.recv_free_audio_v3 = recvFreeAudio;
#ifndef FAKE_NDI_HOLES
    table.recv_capture_v3 = recvCapture;
    table.send_send_video_v2 = sendVideo;
#endif
    return table;
}

const NdiRuntimeTable* tableV5()
{
    // Built once on first call and returned by address for as long as the library stays loaded.
    // The v5 and v6 tables are separate objects with equal contents.
    static const NdiRuntimeTable table = makeTable();
    return &table;
}

[[maybe_unused]] const NdiRuntimeTable* tableV6()
{
    static const NdiRuntimeTable table = makeTable();
    return &table;
}

__attribute__((constructor)) void seedAtLoad()
{
    std::lock_guard lock(state().mutex);
    seedSources(state());
}

}  // namespace

#ifndef FAKE_NDI_NOSYM
#ifdef FAKE_NDI_V6ORDER
// In V6ORDER builds the 6.3 loader exists but gives null, so a caller trying it first has to fall
// back to v6. FAKE_NDI_NOSYM builds export no loader at all.
FAKE_EXPORT const NdiRuntimeTable* NDIlib_v6_3_load()
{
    std::lock_guard lock(state().mutex);
    ++state().counters["load_v6_3"];
    return nullptr;
}

FAKE_EXPORT const NdiRuntimeTable* NDIlib_v6_load()
{
    {
        std::lock_guard lock(state().mutex);
        ++state().counters["load_v6"];
    }
    return tableV6();
}
#endif

FAKE_EXPORT const NdiRuntimeTable* NDIlib_v5_load()
{
    {
        std::lock_guard lock(state().mutex);
        ++state().counters["load_v5"];
    }
    return tableV5();
}
#endif

FAKE_EXPORT const void* fake_ndi_table(const char* which)
{
    // "v5" always has a table, but "v6" only in V6ORDER builds; null or any other name gives null.
    // Tests can compare this pointer with the table the bridge got.
    const std::string name = which ? which : "";
#ifdef FAKE_NDI_V6ORDER
    if (name == "v6")
        return tableV6();
#endif
    return name == "v5" ? tableV5() : nullptr;
}

FAKE_EXPORT std::int64_t fake_ndi_count(const char* name)
{
    // frames_sent comes from SendSide and video_outstanding from the outstanding set. Other known
    // names read the counter map, which is 0 until incremented; unknown names read -1.
    const std::string key = name;
    if (key == "frames_sent")
        return sendSide().count();
    std::lock_guard lock(state().mutex);
    if (key == "video_outstanding")
        return std::int64_t(state().outstanding.size());
    static const std::set<std::string> known = {
        "load_v6_3",       "load_v6",           "load_v5",         "initialize",   "finders_created",
        "finders_destroyed", "receivers_created", "receivers_destroyed", "captures", "free_video",
        "free_audio",      "free_metadata",     "double_free",     "senders_created", "senders_destroyed"};
    if (!known.count(key))
        return -1;
    return state().counters[key];
}

FAKE_EXPORT void fake_ndi_reset()
{
    // Counters, queues, failure switches and the SendSide are cleared, and sources are re-read
    // from the seed file. senderNames, receiversByName and outstanding are left as they are.
    sendSide().reset();
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.counters.clear();
    seedSources(s);
    ++s.sourcesVersion;
    s.maxWaitMs = 250;
    for (auto& [name, queue] : s.queues)
        for (auto& item : queue)
            freeItem(item);
    s.queues.clear();
    s.lastVideoData = nullptr;
    s.connections = 0;
    s.dropped = 0;
    s.failFinder = s.failReceiver = s.failSender = false;
    s.hasRecvCreate = false;
    s.cv.notify_all();
}

FAKE_EXPORT void fake_ndi_set_sources(const char* const* names, const char* const* urls, int count)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.sources.clear();
    // Replaces the source list. A null array or entry gives a source without that value, and the
    // version bump wakes findWait.
    for (int i = 0; i < count; ++i) {
        Source source;
        if (names && names[i])
            source.name = names[i];
        if (urls && urls[i])
            source.url = urls[i];
        s.sources.push_back(source);
    }
    ++s.sourcesVersion;
    s.cv.notify_all();
}

FAKE_EXPORT void fake_ndi_set_max_wait_ms(std::uint32_t ms)
{
    std::lock_guard lock(state().mutex);
    state().maxWaitMs = ms;
}

FAKE_EXPORT void fake_ndi_push_video(const char* sourceName, const FakeVideoSpec* spec)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Queues even when no receiver uses the name; the items wait until one captures them, or until
    // the last receiver of that name is destroyed or a reset.
    s.queues[sourceName].push_back(makeVideo(*spec));
    s.cv.notify_all();
}

FAKE_EXPORT void fake_ndi_push_item(const char* sourceName, std::int32_t frameType)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    Item item;
    item.type = frameType;
    if (frameType == kFrameTypeAudio || frameType == kFrameTypeMetadata)
        item.data = new std::uint8_t[16]{};
    s.queues[sourceName].push_back(item);
    s.cv.notify_all();
}

FAKE_EXPORT void fake_ndi_set_connections(int count)
{
    std::lock_guard lock(state().mutex);
    state().connections = count;
}

FAKE_EXPORT void fake_ndi_set_dropped(std::int64_t dropped)
{
    std::lock_guard lock(state().mutex);
    state().dropped = dropped;
}

FAKE_EXPORT void fake_ndi_fail(const char* what, int fail)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const std::string key = what;
    // Names other than these three are ignored.
    if (key == "finder")
        s.failFinder = fail != 0;
    else if (key == "receiver")
        s.failReceiver = fail != 0;
    else if (key == "sender")
        s.failSender = fail != 0;
}

FAKE_EXPORT int fake_ndi_last_recv_create(FakeRecvCreateRecord* record)
{
    std::lock_guard lock(state().mutex);
    if (!state().hasRecvCreate)
        return 0;
    *record = state().lastRecvCreate;
    return 1;
}

FAKE_EXPORT int fake_ndi_sent(int index, FakeSentFrame* frame)
{
    return sendSide().sent(index, frame);
}

FAKE_EXPORT const void* fake_ndi_last_video_data()
{
    std::lock_guard lock(state().mutex);
    // The last video buffer recvCapture handed out; it may already have been freed, so it is only
    // for comparing pointers.
    return state().lastVideoData;
}

FAKE_EXPORT void fake_ndi_set_send_delay_ms(int ms)
{
    sendSide().setDelay(ms);
}

FAKE_EXPORT void fake_ndi_gate_close()
{
    sendSide().closeGate();
}

FAKE_EXPORT void fake_ndi_gate_open()
{
    sendSide().openGate();
}

FAKE_EXPORT int fake_ndi_wait_send_blocked(int timeoutMs)
{
    // Returns 1 once a send is held at the closed gate, or 0 after timeoutMs.
    return sendSide().waitBlocked(timeoutMs);
}

FAKE_EXPORT void fake_ndi_set_bench(int on)
{
    sendSide().setBench(on != 0);
}

FAKE_EXPORT std::int64_t fake_ndi_bench_stamp(int index)
{
    return sendSide().stamp(index);
}
