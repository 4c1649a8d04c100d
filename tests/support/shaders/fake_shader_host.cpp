// A stand-in for a shader host that misbehaves on purpose, chosen by its
// last argument. Each greets, builds every program it is sent and draws
// (answers) frames until the misbehaviour starts:
//   "flood"          after the first build, writes well-formed build
//                    answers nobody asked for, without end
//   "unasked-frame"  answers its first frame, and then a frame never asked
//   "extra-build"    answers its first program twice
//   "stop"           stops itself (SIGSTOP) on its first frame, unanswered
//   "garbage"        answers its first frame with bytes that do not decode

#include "shaders/host/ShaderHostProtocol.h"
#include "shaders/helper/HelperGreeting.h"
#include "shaders/helper/WriteAll.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

using namespace kel::shaders;
namespace wire = ShaderHostProtocol;

namespace {

// Reads more bytes; descriptors that come along are closed.
bool readMore(std::vector<std::uint8_t>& buffer)
{
    std::uint8_t chunk[65536];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    iovec vector{chunk, sizeof chunk};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(STDIN_FILENO, &message, 0);
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            ::close(fd);
        }
    }
    if (got <= 0)
        return false;
    buffer.insert(buffer.end(), chunk, chunk + got);
    return true;
}

bool answer(const wire::Reply& reply)
{
    return writeAll(STDOUT_FILENO, wire::encodeReply(reply));
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[argc - 1] : "";
    writeAll(STDOUT_FILENO, HelperGreeting::encodeHello({true, HelperGreeting::kVersion, "fake host"}));
    std::vector<std::uint8_t> buffer;
    for (;;) {
        const auto decoded = wire::decodeRequest(buffer);
        if (decoded.status == protocol::DecodeStatus::malformed)
            return 2;
        if (decoded.status == protocol::DecodeStatus::incomplete) {
            if (!readMore(buffer))
                return 0;
            continue;
        }
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(decoded.consumed));
        if (const auto* program = std::get_if<wire::Program>(&decoded.value)) {
            const wire::Built built{program->generation, true, {}};
            answer(built);
            if (mode == "extra-build")
                answer(built);
            if (mode == "flood")
                while (answer(built)) {
                }
            continue;
        }
        const auto* frame = std::get_if<wire::Frame>(&decoded.value);
        if (!frame)
            continue;
        if (mode == "stop")
            ::raise(SIGSTOP);
        if (mode == "garbage") {
            writeAll(STDOUT_FILENO, {'n', 'o', 'p', 'e', 0xff, 0xff, 0xff, 0xff});
            continue;
        }
        answer(wire::FrameDone{frame->id, wire::FrameDone::Outcome::drawn, {}});
        if (mode == "unasked-frame")
            answer(wire::FrameDone{frame->id + 1000, wire::FrameDone::Outcome::drawn, {}});
    }
}
