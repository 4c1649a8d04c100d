// A test OMT runtime built from our own declarations. Variants by macro:
// FAKE_OMT_OK, FAKE_OMT_NOSYM (no omt_receive), FAKE_OMT_NOSEND (no send exports).

#include "FakeCommon.h"
#include "streams/bridge/OmtRuntimeAbi.h"

#include <deque>
#include <map>
#include <memory>
#include <set>

using namespace kel::streams::omtabi;

namespace {

// A queued frame together with the buffer it owns. Once bytes are copied, frame.data points into
// memory, and memory is released with delete[] whenever the item is dropped, replaced or cleared.
// A pushed frame with null data keeps memory null.
struct Item {
    OmtMediaFrame frame{};
    std::uint8_t* memory = nullptr;
};

// The handle omt_receive_create hands out; current keeps the last frame given to the caller so
// that the returned pointer stays usable until this receiver's next receive or its destruction
// frees it.
struct FakeReceiver {
    std::string address;
    Item current;  // valid until the next receive on this receiver
};

struct FakeSender {
    std::string name;
};

// All mutable state, guarded by the one mutex. cv wakes receives waiting for frames or for the
// receive gate, and also wakes fake_omt_wait_receive_blocked. listTexts owns the strings whose
// char pointers list holds, so list entries stay valid until the next omt_discovery_getaddresses
// rebuilds both. senderNames is a multiset, so two senders with one name are both counted.
struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::map<std::string, std::int64_t> counters;
    std::vector<std::string> addresses;
    std::vector<std::unique_ptr<std::string>> listTexts;
    std::vector<char*> list;
    std::map<std::string, std::deque<Item>> queues;
    std::map<std::string, int> receiversByAddress;
    std::multiset<std::string> senderNames;
    bool failReceiver = false, failSender = false;
    bool receiveGateClosed = false;
    int receivesBlocked = 0;
};

// Allocated with new and never deleted, so static destructors at exit never tear it down while a
// late call could still use it.
State& state()
{
    static auto* s = new State;
    return *s;
}

fake::SendSide& sendSide()
{
    static auto* side = new fake::SendSide("omt");
    return *side;
}

// The address a sender's frames loop back under and are listed under; a sender named "Cam" gives
// "fakehost (Cam)".
std::string loopbackAddress(const std::string& senderName)
{
    return "fakehost (" + senderName + ")";
}

// Runs at load and on every reset, so addresses set through fake_omt_set_addresses last only until
// the next fake_omt_reset.
void seedAddresses(State& s)
{
    s.addresses = fake::readLines(fake::libraryFolder() + "/fake-omt-addresses.txt");
}

__attribute__((constructor)) void atLoad()
{
    // Whether the codec library beside us was opened before we were.
    const std::string codec = fake::libraryFolder() + "/libvmx.so";
    // RTLD_NOLOAD returns a handle only when libvmx.so is already loaded, so the counter records
    // whether it came first; dlclose drops the reference this probe added.
    void* handle = dlopen(codec.c_str(), RTLD_NOW | RTLD_NOLOAD);
    std::lock_guard lock(state().mutex);
    state().counters["vmx_loaded_first"] = handle ? 1 : 0;
    if (handle)
        dlclose(handle);
    seedAddresses(state());
}

}  // namespace

// Rebuilds the list on each call: configured addresses first, then one loopback entry per live
// sender, so a name used twice appears twice. The returned array and its strings belong to the
// state and are replaced by the next call, so a caller must copy them before calling again.
FAKE_EXPORT char** omt_discovery_getaddresses(std::int32_t* count)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    ++s.counters["getaddresses"];
    s.listTexts.clear();
    s.list.clear();
    for (const auto& address : s.addresses)
        s.listTexts.push_back(std::make_unique<std::string>(address));
    for (const auto& name : s.senderNames)
        s.listTexts.push_back(std::make_unique<std::string>(loopbackAddress(name)));
    for (auto& text : s.listTexts)
        s.list.push_back(text->data());
    *count = static_cast<std::int32_t>(s.list.size());
    return s.list.data();
}

// Returns null without counting while receiver failure is armed or when address is null. The
// per-address count keeps that address's queued frames alive until its last receiver is destroyed.
// The three int arguments are ignored.
FAKE_EXPORT void* omt_receive_create(const char* address, std::int32_t, std::int32_t, std::int32_t)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.failReceiver || !address)
        return nullptr;
    ++s.counters["receivers_created"];
    ++s.receiversByAddress[address];
    return new FakeReceiver{address, {}};
}

FAKE_EXPORT void omt_receive_destroy(void* receiver)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    ++s.counters["receivers_destroyed"];
    auto* object = static_cast<FakeReceiver*>(receiver);
    delete[] object->current.memory;
    // Only when the last receiver of an address goes are its waiting frames freed and its queue
    // removed; the address keeps a count entry of zero.
    if (--s.receiversByAddress[object->address] == 0) {
        for (auto& item : s.queues[object->address])
            delete[] item.memory;
        s.queues.erase(object->address);
    }
    delete object;
}

#ifndef FAKE_OMT_NOSYM
FAKE_EXPORT OmtMediaFrame* omt_receive(void* receiver, std::int32_t, std::int32_t timeoutMs)
{
    auto& s = state();
    std::unique_lock lock(s.mutex);
    ++s.counters["receives"];
    // Raised and announced before the gate wait, so a test that closed the gate can learn from
    // fake_omt_wait_receive_blocked that a receive is parked there.
    ++s.receivesBlocked;
    s.cv.notify_all();
    s.cv.wait(lock, [&] { return !s.receiveGateClosed; });
    --s.receivesBlocked;
    auto* object = static_cast<FakeReceiver*>(receiver);
    // The previous frame is freed before waiting, so its pointer is invalid even when this call
    // times out.
    delete[] object->current.memory;
    object->current = Item{};
    auto& queue = s.queues[object->address];
    // wait_for checks the predicate first, so a timeout of 0 still takes a frame that is already
    // queued; otherwise null is returned once the time runs out.
    if (!s.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !queue.empty(); }))
        return nullptr;
    // A shallow copy moves ownership of the buffer from the queue to current; pop_front does not
    // free it.
    object->current = queue.front();
    queue.pop_front();
    return &object->current.frame;
}
#endif

#ifndef FAKE_OMT_NOSEND
// Returns null while sender failure is armed or when name is null; the name makes the sender's
// loopback address appear in discovery and routes omt_send.
FAKE_EXPORT void* omt_send_create(const char* name, std::int32_t)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.failSender || !name)
        return nullptr;
    ++s.counters["senders_created"];
    s.senderNames.insert(name);
    return new FakeSender{name};
}

FAKE_EXPORT std::int32_t omt_send(void* sender, OmtMediaFrame* frame)
{
    FakeSentFrame record{};
    record.width = frame->width;
    record.height = frame->height;
    record.fourCC = static_cast<std::uint32_t>(frame->codec);
    record.frameRateN = frame->frameRateN;
    record.frameRateD = frame->frameRateD;
    record.aspect = frame->aspectRatio;
    record.stride = frame->stride;
    record.timestamp = frame->timestamp;
    record.dataLength = frame->dataLength;
    record.colorSpace = frame->colorSpace;
    record.type = frame->type;
    record.flags = frame->flags;
    record.data = frame->data;
    const auto* data = static_cast<const std::uint8_t*>(frame->data);
    // Handed to the shared send side before the state lock is taken, so whatever that side does
    // with the frame does not hold up receives or the control calls.
    sendSide().send(record, data);

    auto& s = state();
    std::lock_guard lock(s.mutex);
    const std::string address = loopbackAddress(static_cast<FakeSender*>(sender)->name);
    // Nothing loops back unless a receiver listens on the sender's loopback address and the frame
    // has bytes; the result is 0 either way.
    if (s.receiversByAddress[address] == 0 || frame->dataLength <= 0)
        return 0;
    Item item;
    item.frame = *frame;
    // The bytes are copied because the caller's buffer is its own again after return, and the
    // queued frame's data is pointed at the copy.
    item.memory = new std::uint8_t[std::size_t(frame->dataLength)];
    std::memcpy(item.memory, data, std::size_t(frame->dataLength));
    item.frame.data = item.memory;
    auto& queue = s.queues[address];
    // Caps a queue at two: with [a, b] queued, sending c frees a and leaves [b, c].
    while (queue.size() >= 2) {
        delete[] queue.front().memory;
        queue.pop_front();
    }
    queue.push_back(item);
    s.cv.notify_all();
    return 0;
}

FAKE_EXPORT void omt_send_destroy(void* sender)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    ++s.counters["senders_destroyed"];
    auto* object = static_cast<FakeSender*>(sender);
    // Removes one instance only, so another sender with the same name keeps its address listed.
    s.senderNames.erase(s.senderNames.find(object->name));
    delete object;
}
#endif

// frames_sent comes from the send side; names outside the known set return -1, while a known
// counter never touched reads 0.
FAKE_EXPORT std::int64_t fake_omt_count(const char* name)
{
    const std::string key = name;
    if (key == "frames_sent")
        return sendSide().count();
    static const std::set<std::string> known = {"vmx_loaded_first",  "getaddresses",    "receivers_created",
                                                "receivers_destroyed", "receives",      "senders_created",
                                                "senders_destroyed"};
    if (!known.count(key))
        return -1;
    std::lock_guard lock(state().mutex);
    return state().counters[key];
}

// vmx_loaded_first is set only at load, so it is kept across the reset. Queued frames are freed,
// failures disarmed and the receive gate opened with a notify so a parked receive moves on; live
// receivers, senders and their counts are left as they are.
FAKE_EXPORT void fake_omt_reset()
{
    sendSide().reset();
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const auto vmx = s.counters["vmx_loaded_first"];
    s.counters.clear();
    s.counters["vmx_loaded_first"] = vmx;
    seedAddresses(s);
    for (auto& [address, queue] : s.queues)
        for (auto& item : queue)
            delete[] item.memory;
    s.queues.clear();
    s.failReceiver = s.failSender = false;
    s.receiveGateClosed = false;
    s.cv.notify_all();
}

// Copies the strings, so the caller's array need not outlive the call; they are listed from the
// next omt_discovery_getaddresses on.
FAKE_EXPORT void fake_omt_set_addresses(const char* const* addresses, int count)
{
    std::lock_guard lock(state().mutex);
    state().addresses.clear();
    for (int i = 0; i < count; ++i)
        state().addresses.emplace_back(addresses[i]);
}

// Gives the pointer at index in the list the last omt_discovery_getaddresses returned, or null
// when index is out of range.
FAKE_EXPORT const char* fake_omt_address_pointer(int index)
{
    std::lock_guard lock(state().mutex);
    return index >= 0 && std::size_t(index) < state().list.size() ? state().list[std::size_t(index)] : nullptr;
}

// Queues the frame whether or not a receiver listens, without the two-frame cap of omt_send.
// dataLength is taken from spec as given and may differ from the buffer size.
FAKE_EXPORT void fake_omt_push_video(const char* address, const FakeVideoSpec* spec)
{
    Item item;
    item.frame.type = kFrameTypeVideo;
    item.frame.codec = static_cast<std::int32_t>(spec->fourCC);
    item.frame.width = spec->width;
    item.frame.height = spec->height;
    item.frame.stride = spec->stride;
    item.frame.flags = spec->flags;
    item.frame.frameRateN = 30;
    item.frame.frameRateD = 1;
    item.frame.dataLength = spec->dataLength;
    if (!spec->nullData) {
        // Buffer size is stride times rows with 4 bytes per pixel: width 8, height 2 and stride 0
        // give 32 times 2, 64 bytes, of which the first 32 get firstRowFill.
        const std::size_t rowBytes = std::size_t(spec->width > 0 ? spec->width : 1) * 4;
        const std::size_t stride = spec->stride > 0 ? std::size_t(spec->stride) : rowBytes;
        const std::size_t rows = std::size_t(spec->height > 0 ? spec->height : 1);
        // Absurd geometries get a token allocation: the bridge must reject
        // them before it reads anything.
        const std::size_t size = stride * rows <= (std::size_t(1) << 28) ? stride * rows : 64;
        item.memory = new std::uint8_t[size];
        std::memset(item.memory, spec->fill, size);
        std::memset(item.memory, spec->firstRowFill, std::min(size, stride));
        item.frame.data = item.memory;
    }
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.queues[address].push_back(item);
    s.cv.notify_all();
}

FAKE_EXPORT void fake_omt_fail(const char* what, int fail)
{
    std::lock_guard lock(state().mutex);
    const std::string key = what;
    // An unrecognised name changes nothing.
    if (key == "receiver")
        state().failReceiver = fail != 0;
    else if (key == "sender")
        state().failSender = fail != 0;
}

FAKE_EXPORT int fake_omt_sent(int index, FakeSentFrame* frame)
{
    return sendSide().sent(index, frame);
}

FAKE_EXPORT void fake_omt_set_send_delay_ms(int ms)
{
    sendSide().setDelay(ms);
}

FAKE_EXPORT void fake_omt_gate_close()
{
    sendSide().closeGate();
}

FAKE_EXPORT void fake_omt_gate_open()
{
    sendSide().openGate();
}

FAKE_EXPORT int fake_omt_wait_send_blocked(int timeoutMs)
{
    return sendSide().waitBlocked(timeoutMs);
}

// Receives already past the gate are unaffected; later ones park at it until it opens or a reset
// runs.
FAKE_EXPORT void fake_omt_receive_gate_close()
{
    std::lock_guard lock(state().mutex);
    state().receiveGateClosed = true;
}

FAKE_EXPORT void fake_omt_receive_gate_open()
{
    std::lock_guard lock(state().mutex);
    state().receiveGateClosed = false;
    state().cv.notify_all();
}

FAKE_EXPORT int fake_omt_wait_receive_blocked(int timeoutMs)
{
    auto& s = state();
    std::unique_lock lock(s.mutex);
    // Returns 1 once some receive is parked at the gate or about to leave it, 0 when the timeout
    // ends first.
    return s.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return s.receivesBlocked > 0; }) ? 1 : 0;
}

FAKE_EXPORT void fake_omt_set_bench(int on)
{
    sendSide().setBench(on != 0);
}

FAKE_EXPORT std::int64_t fake_omt_bench_stamp(int index)
{
    return sendSide().stamp(index);
}
