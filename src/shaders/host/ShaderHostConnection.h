#pragma once

#include "platform/ChildProcess.h"
#include "platform/Result.h"
#include "shaders/host/ShaderHostProtocol.h"
#include "shaders/helper/HelperGreeting.h"

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kel::shaders {

// One shader host process and the socket to it: starts the host program,
// queues requests (with the descriptor that rides on a request's first byte), writes what the socket takes and decodes what comes
// back. Nothing here blocks, and one call reads a bounded amount, so a host
// that keeps writing cannot keep its reader busy. Owned by one thread at a
// time (the host service's).
class ShaderHostConnection {
public:
    struct Received {
        std::optional<HelperGreeting::Hello> hello;
        std::vector<ShaderHostProtocol::Reply> replies;
        // Why the connection is over: the host closed it ("it closed its
        // connection"), or sent what does not decode ("sent an answer that
        // does not decode"). What came before it is still given.
        std::optional<std::string> broken;
        // The host closed it (it is ending), rather than speaking nonsense.
        bool closed = false;
    };

    // The error is the system's text for why the helper could not start.
    // The host starts at `nice`, in a scheduling group of its own with
    // a `groupNice`; `rasteriserThreads` > 0 bounds its renderer's threads.
    static Result<std::unique_ptr<ShaderHostConnection>> start(const std::filesystem::path& helper,
                                                               const std::vector<std::string>& extraArguments,
                                                               int nice, std::optional<int> groupNice,
                                                               int rasteriserThreads);
    ~ShaderHostConnection();
    ShaderHostConnection(const ShaderHostConnection&) = delete;
    ShaderHostConnection& operator=(const ShaderHostConnection&) = delete;

    // Most bytes one receive() reads: the largest reply and then some.
    static constexpr std::size_t kReadPerCall = 256 * 1024;

    pid_t pid() const { return m_process->pid(); }
    int socket() const { return m_process->socketFd(); }
    // A descriptor of the process that signals it safely from any thread
    // (a pidfd), or -1 where the kernel has none; the caller owns it.
    int duplicateProcessHandle() const;

    // Takes `fd` (-1: none), which travels with the request's first byte.
    void queue(const ShaderHostProtocol::Request& request, int fd = -1);
    bool wantsToWrite() const { return !m_outbox.empty(); }
    // Writes what the socket takes now; why not, when the connection broke.
    std::optional<std::string> flush();
    // Reads what has arrived, at most kReadPerCall, and decodes it: the
    // greeting first, then replies. `more` is set when bytes may be left.
    Received receive(bool& more);

    // Kills the process at once and gives it up, to be reaped by the caller.
    std::unique_ptr<ChildProcess> kill();
    // The exit status once it ended, waiting at most `timeout`.
    std::optional<ChildExitStatus> wait(std::chrono::milliseconds timeout) { return m_process->wait(timeout); }

private:
    struct Outgoing {
        std::vector<std::uint8_t> bytes;
        int fd = -1;  // owned until sent
        std::size_t offset = 0;
    };

    explicit ShaderHostConnection(std::unique_ptr<ChildProcess> process);

    std::unique_ptr<ChildProcess> m_process;
    bool m_greeted = false;
    std::vector<std::uint8_t> m_readBuffer;
    std::deque<Outgoing> m_outbox;
};

}  // namespace kel::shaders
