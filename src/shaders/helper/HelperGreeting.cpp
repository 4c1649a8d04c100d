/*
 * Encodes and decodes the helper greeting: a four-byte tag for ready or no GL, a version word,
 * then a text capped at kMaxText bytes.
 */
#include "shaders/helper/HelperGreeting.h"

namespace kel::shaders::HelperGreeting {

namespace {

constexpr char kReady[4] = {'K', 'V', 'R', 'D'};
constexpr char kNoGl[4] = {'K', 'V', 'N', 'G'};

}  // namespace

std::vector<std::uint8_t> encodeHello(const Hello& hello)
{
    protocol::Writer w;
    w.tag(hello.ready ? kReady : kNoGl);
    w.u32(hello.version);
    // Longer texts are cut to kMaxText bytes, so the decoder's limit never rejects them.
    w.text(hello.text.size() > kMaxText ? hello.text.substr(0, kMaxText) : hello.text);
    return w.take();
}

protocol::Decoded<Hello> decodeHello(std::span<const std::uint8_t> bytes)
{
    protocol::Reader r(bytes);
    Hello hello;
    const int tag = r.tag({kReady, kNoGl});
    // Index 0 is the ready tag. An unknown tag gives -1 and marks the message malformed, so
    // `ready` stays false.
    hello.ready = tag == 0;
    hello.version = r.u32();
    hello.text = r.text(kMaxText);
    return protocol::finish(r, std::move(hello));
}

}  // namespace kel::shaders::HelperGreeting
