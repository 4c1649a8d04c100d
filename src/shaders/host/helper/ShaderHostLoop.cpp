/*
 * Serves one shader host's socket: run() reads bytes and any passed descriptors with recvmsg,
 * decodes as many whole requests as the buffer holds, and hands each to handle(), which builds a
 * Program, maps a FrameMemory or draws a Frame. State carries over between requests: the newest
 * good pipeline, the mapped frame memory, and a render target and readback buffer kept while the
 * frame size stays the same. A frame answers noProgram until a program has built, and fails until
 * frame memory large enough for it has been mapped. Replies go back on the same socket, one per
 * Program or Frame.
 */
#include "shaders/host/helper/ShaderHostLoop.h"

#include "platform/PixelBuffer.h"
#include "platform/gfx/GlContext.h"
#include "platform/gfx/Renderer.h"
#include "shaders/gl/GlShaderGpu.h"
#include "shaders/helper/WriteAll.h"

#include <epoxy/gl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace kel::shaders {

namespace {

namespace wire = ShaderHostProtocol;


}  // namespace

// The frame memory as this process maps it.
struct ShaderHostLoop::Mapping {
    // MAP_FAILED marks "nothing mapped", so the destructor unmaps only a mapping that succeeded.
    void* address = MAP_FAILED;
    std::size_t size = 0;
    // Kept from the request so that each frame's slot and size can be checked against them.
    std::uint32_t slotCount = 0;
    std::uint64_t slotBytes = 0;
    ~Mapping()
    {
        if (address != MAP_FAILED)
            ::munmap(address, size);
    }
};

// The pipeline, target and mapping start empty: a frame drawn now answers noProgram.
ShaderHostLoop::ShaderHostLoop(gfx::GlContext& context)
    : m_context(context)
    , m_device(std::make_shared<GlShaderGpu>(context))
    , m_renderer(std::make_unique<gfx::Renderer>(context))
{
}

// Descriptors that arrived but were never taken by a FrameMemory request are owned here and
// closed.
ShaderHostLoop::~ShaderHostLoop()
{
    for (int fd : m_receivedFds)
        ::close(fd);
}

// On a compile error the log becomes the message and ok stays false; keepPrevious leaves the old
// pipeline drawing, otherwise it is dropped and later frames answer noProgram.
wire::Built ShaderHostLoop::build(const wire::Program& program)
{
    wire::Built built;
    built.generation = program.generation;
    GlslProgram glsl;
    glsl.vertexSource = program.vertexSource;
    glsl.fragmentSource = program.fragmentSource;
    glsl.inputCount = static_cast<int>(program.inputCount);
    // Clamped to 2^30 before the cast so that a huge line number cannot overflow int: 4000000000
    // becomes 1073741824.
    glsl.lineMap.firstShaderLine = static_cast<int>(std::min<std::uint32_t>(program.firstShaderLine, 1u << 30));
    glsl.lineMap.firstHostLine = static_cast<int>(std::min<std::uint32_t>(program.firstHostLine, 1u << 30));
    auto compiled = m_device->compile(glsl);
    if (auto* log = std::get_if<std::string>(&compiled)) {
        built.message = *log;
        if (!program.keepPrevious)
            m_pipeline.reset();
        return built;
    }
    // The previous pipeline is replaced only by one that compiled.
    m_pipeline = std::get<std::shared_ptr<const ShaderPipeline>>(compiled);
    // The software renderer translates the program for the CPU at its first
    // draw: done here on one pixel, so that the first frame costs what every
    // frame costs.
    if (auto warm = m_device->makeTargets(1, 1, 1); !warm.empty()) {
        // One zero vector per input, so the draw gets as many inputs as the program declares.
        const std::vector<std::array<float, 4>> zeros(program.inputCount, {0, 0, 0, 0});
        m_device->draw(*m_pipeline, *warm.front(), KelUniformBlock{}, zeros);
        // Waits for the warm-up draw to finish, so its cost is paid before the Built reply is
        // sent.
        glFinish();
    }
    built.ok = true;
    return built;
}

// The old mapping goes first, so a failure leaves none and every frame fails until a good
// FrameMemory arrives; the descriptor is closed on every path.
bool ShaderHostLoop::map(const wire::FrameMemory& memory, int fd)
{
    m_mapping.reset();
    struct stat status {};
    // Computed in 64 bits: 3 slots of 8294400 bytes need 24883200 bytes.
    const std::uint64_t size = std::uint64_t{memory.slotCount} * memory.slotBytes;
    // Mapped only as large as the memory really is: touching beyond it
    // would fault.
    if (::fstat(fd, &status) != 0 || status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) < size) {
        ::close(fd);
        return false;
    }
    auto mapping = std::make_unique<Mapping>();
    // The mapping stays valid after the descriptor is closed, as mmap keeps its own reference.
    mapping->address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapping->address == MAP_FAILED)
        return false;
    mapping->size = size;
    mapping->slotCount = memory.slotCount;
    mapping->slotBytes = memory.slotBytes;
    m_mapping = std::move(mapping);
    return true;
}

// Checks the request, reuses or remakes the target, draws, reads the image back as BGRA and copies
// it into the requested slot; every failure is answered, never thrown.
wire::FrameDone ShaderHostLoop::draw(const wire::Frame& frame)
{
    wire::FrameDone done;
    done.id = frame.id;
    const auto failed = [&done](const char* why) {
        done.outcome = wire::FrameDone::Outcome::failed;
        done.message = why;
        return done;
    };
    if (!m_pipeline) {
        done.outcome = wire::FrameDone::Outcome::noProgram;
        return done;
    }
    // A 1920×1080 frame needs 8294400 bytes, which must fit in one slot.
    const std::uint64_t frameBytes = std::uint64_t{frame.width} * frame.height * 4;
    if (!m_mapping || frame.slot >= m_mapping->slotCount || frameBytes > m_mapping->slotBytes)
        return failed("the frame does not fit its memory");
    const int width = static_cast<int>(frame.width);
    const int height = static_cast<int>(frame.height);
    // Target and readback are remade only when the size changes; both are reset first, so a
    // failure leaves neither and the next frame tries again.
    if (!m_target || m_target->width() != width || m_target->height() != height) {
        m_target.reset();
        m_readback.reset();
        auto targets = m_device->makeTargets(width, height, 1);
        if (targets.empty())
            return failed("no render target of that size");
        m_target = targets.front();
        auto buffer = PixelBuffer::make(PixelFormat::bgra8, width, height);
        if (!buffer)
            return failed("no memory for the frame");
        m_readback = std::make_unique<WritablePixelBuffer>(std::move(buffer).value());
    }
    if (m_device->draw(*m_pipeline, *m_target, frame.uniforms, frame.inputs) != ShaderGpu::DrawResult::completed)
        return failed("the draw failed");
    const gfx::Rect bounds{0, 0, static_cast<double>(width), static_cast<double>(height)};
    if (!m_renderer->readBGRA(m_device->image(*m_target), bounds, *m_readback))
        return failed("the frame could not be read back");
    // Slots lie back to back: slot 2 with 8 MiB slots starts 16 MiB into the memory.
    auto* slot = static_cast<std::uint8_t*>(m_mapping->address) + frame.slot * m_mapping->slotBytes;
    const std::size_t rowBytes = std::size_t{frame.width} * 4;
    // Rows are written tightly packed at width×4 bytes, each taken through the readback buffer's
    // row(y).
    for (int y = 0; y < height; ++y)
        std::memcpy(slot + static_cast<std::size_t>(y) * rowBytes, m_readback->row(y), rowBytes);
    return done;
}

// A FrameMemory request has no reply; a failed map shows up later as frames that do not fit.
std::optional<wire::Reply> ShaderHostLoop::handle(const wire::Request& request, int memoryFd)
{
    if (const auto* program = std::get_if<wire::Program>(&request))
        return build(*program);
    if (const auto* frame = std::get_if<wire::Frame>(&request))
        return draw(*frame);
    map(std::get<wire::FrameMemory>(request), memoryFd);
    return std::nullopt;
}

// Decoding comes before reading, so every whole request already buffered is served before the
// socket is read again.
int ShaderHostLoop::run(int socket)
{
    std::vector<std::uint8_t> buffer;
    std::vector<std::uint8_t> chunk(65536);
    for (;;) {
        const auto decoded = wire::decodeRequest(buffer);
        if (decoded.status == protocol::DecodeStatus::malformed)
            return 2;
        if (decoded.status == protocol::DecodeStatus::complete) {
            // Only the decoded bytes go; a partial next request stays for the following pass.
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(decoded.consumed));
            int fd = -1;
            if (std::holds_alternative<wire::FrameMemory>(decoded.value)) {
                // Its descriptor came with its first byte, so it is here.
                if (m_receivedFds.empty())
                    return 2;
                // Descriptors are paired with FrameMemory requests in the order they arrived.
                fd = m_receivedFds.front();
                m_receivedFds.pop_front();
            }
            const auto reply = handle(decoded.value, fd);
            if (reply && !writeAll(socket, wire::encodeReply(*reply)))
                return 1;
            // Run once per request, on this thread where the context is current.
            m_context.runDeferredDeletions();
            continue;
        }
        // Room for up to four descriptors in one message.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
        iovec vector{chunk.data(), chunk.size()};
        msghdr message{};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // MSG_CMSG_CLOEXEC marks received descriptors close-on-exec.
        const ssize_t got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR)
            continue;
        // Descriptors are collected before the result is checked, so any that came with the last
        // read are still owned and closed later.
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
                continue;
            // Two descriptors give (CMSG_LEN(8) − CMSG_LEN(0)) / 4 = 2.
            const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
                m_receivedFds.push_back(fd);
            }
        }
        // End of input or a read error: 0 when no request was left half read, 2 when it was.
        if (got <= 0)
            return buffer.empty() ? 0 : 2;
        buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + got);
    }
}

}  // namespace kel::shaders
