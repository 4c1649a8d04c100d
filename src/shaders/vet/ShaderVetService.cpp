/*
 * Runs shader vets and thumbnail renders in one helper child process, driven from a single serial
 * queue. request() and renderFrames() turn their input into a HelperRenderRequest under m_mutex.
 * Each either answers from the verdict cache, joins an equal vet, or pushes an entry and posts one
 * runNext(). runNext() pops an entry and keeps it in m_current, and execute() starts the helper if
 * needed, writes the request and reads replies until the deadline. The outcome is judged against
 * the frame budget, cached when cacheable and given to every ticket or waiter; shutdown() wakes
 * any poll through the eventfd.
 */
#include "shaders/vet/ShaderVetService.h"

#include "platform/ChildProcess.h"
#include "platform/Log.h"
#include "shaders/helper/HelperLocation.h"
#include "shaders/render/ShaderFrameValues.h"
#include "shaders/vet/VetFrameCost.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>

namespace kel::shaders {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Canvas sides beyond this are judged as this (the settings allow less).
constexpr int kMaxCanvasSide = 16384;

// Copies the raw object bytes, so keys hold floats and integers in this machine's byte order and
// mean something only inside this process.
void appendBytes(std::string& key, const void* data, std::size_t size)
{
    key.append(static_cast<const char*>(data), size);
}

std::shared_ptr<spdlog::logger> vetLog()
{
    return logger("ShaderVet");
}

// The truncated remainder is rounded up by one millisecond so poll does not wake just before the
// deadline and spin: 2.7 ms left truncates to 2 and waits 3. A remainder under 1 ms truncates to 0
// and counts as passed; the cap keeps the value within int.
int millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left + 1, 1'000'000));
}

// A write to a helper that died must come back as EPIPE instead of killing
// the application, so this thread blocks SIGPIPE; one raised by such a write
// is taken back here.
void blockSigpipe()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// sigtimedwait with a zero timeout removes one pending SIGPIPE per call without waiting, and
// returns -1 once none is pending, so the blocked signal raised by a failed write does not stay
// pending on this thread.
void takeBackSigpipe()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    const timespec zero{0, 0};
    while (sigtimedwait(&set, nullptr, &zero) == SIGPIPE) {
    }
}

// The refusal text shared by every start failure, with the cause in parentheses.
std::string startFailure(const std::string& cause)
{
    return std::string("Shaders cannot be checked before use: the helper program \"") +
           ShaderVetService::kHelperName + "\" could not be started (" + cause + ").";
}

}  // namespace

// Both keys end in the texts; what comes first differs in its first byte
// ('V' or 'T') and has a fixed length per kind, so no vet key equals a
// thumbnail key and no two subjects share a key.
std::string ShaderVetService::keyOf(const VetSubject& subject)
{
    std::string key;
    // The reservation covers the marker, the three 4-byte sizes, 16 bytes per input and both texts
    // with their separator; two inputs, a 100-byte vertex text and a 200-byte fragment text give 1
    // + 12 + 32 + 100 + 1 + 200 = 346 bytes.
    key.reserve(16 + subject.inputs.size() * 16 + subject.program.vertexSource.size() +
                subject.program.fragmentSource.size() + 1);
    key.push_back('V');
    // The input count precedes the input floats, so the key itself fixes where the inputs end and
    // the vertex text starts.
    const std::int32_t size[3] = {subject.canvasWidth, subject.canvasHeight,
                                  static_cast<std::int32_t>(subject.inputs.size())};
    appendBytes(key, size, sizeof size);
    for (const auto& input : subject.inputs)
        appendBytes(key, input.data(), sizeof(float) * input.size());
    // The zero byte keeps the split between the texts in the key: "ab" with "c" gives "ab\0c", "a"
    // with "bc" gives "a\0bc".
    key.append(subject.program.vertexSource).push_back('\0');
    key.append(subject.program.fragmentSource);
    return key;
}

std::string ShaderVetService::keyOf(const HelperRenderRequest& thumbnail)
{
    std::string key;
    key.push_back('T');
    // Four 32-bit counts follow the 'T', fixing the size, the input count and the frame count
    // before the variable-length parts.
    const std::uint32_t counts[4] = {thumbnail.width, thumbnail.height,
                                     static_cast<std::uint32_t>(thumbnail.inputs.size()),
                                     static_cast<std::uint32_t>(thumbnail.frames.size())};
    appendBytes(key, counts, sizeof counts);
    for (const auto& input : thumbnail.inputs)
        appendBytes(key, input.data(), sizeof(float) * input.size());
    // The frames' times only: their dates change with the wall clock.
    for (const auto& frame : thumbnail.frames) {
        const float times[2] = {frame.time, frame.timeDelta};
        appendBytes(key, times, sizeof times);
        // Fields of the block not appended here do not change the key, so thumbnails differing
        // only in them share a cached refusal.
        appendBytes(key, &frame.frame, sizeof frame.frame);
    }
    key.append(thumbnail.vertexSource).push_back('\0');
    key.append(thumbnail.fragmentSource);
    return key;
}

std::shared_ptr<ShaderVetService> ShaderVetService::create(Options options)
{
    // The constructor is private, so std::make_shared cannot reach it; the object is built with
    // new and adopted.
    return std::shared_ptr<ShaderVetService>(new ShaderVetService(std::move(options)));
}

// The eventfd is non-blocking and close-on-exec, so the helper child does not inherit it; if it
// cannot be made it stays -1 and shutdown() skips the wakeup write.
ShaderVetService::ShaderVetService(Options options)
    : m_options(std::move(options))
    , m_parallelism(m_options.parallelism > 0 ? m_options.parallelism : VetFrameCost::renderParallelism())
    , m_helperPath(m_options.helperPath.empty() ? helperBesideExecutable(kHelperName) : m_options.helperPath)
    , m_stopEvent(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , m_cache(m_options.cacheEntries, m_options.cacheBytes)
{
}

ShaderVetService::~ShaderVetService()
{
    // shutdown() runs before the eventfd is closed because tasks on the serial queue poll that
    // descriptor.
    shutdown();
    if (m_stopEvent >= 0)
        ::close(m_stopEvent);
}

ShaderVetService::Statistics ShaderVetService::statistics() const
{
    std::lock_guard lock(m_mutex);
    // Copied under the lock, so the caller sees the counters and inFlight as of one moment.
    Statistics statistics = m_statistics;
    return statistics;
}

std::shared_ptr<VetTicket> ShaderVetService::request(const VetSubject& subject)
{
    const GlslProgram& program = subject.program;
    // Oversized texts are refused before any copying or locking, and this refusal is never stored
    // in the cache.
    if (program.vertexSource.size() + program.fragmentSource.size() > ShaderVetProtocol::kMaxProgramText)
        return VetTicket::resolvedWith(VetVerdict::refused(kTooLargeMessage));
    VetSubject judged;
    judged.canvasWidth = std::clamp(subject.canvasWidth, 1, kMaxCanvasSide);
    judged.canvasHeight = std::clamp(subject.canvasHeight, 1, kMaxCanvasSide);
    // The program reads inputCount vec4s (at least one); missing ones read 0.
    judged.inputs = subject.inputs;
    // The input list takes the larger of the program's inputCount and the given count, clamped to
    // 1..kMaxInputs and padded with zero vec4s: inputCount 3 with one given input yields three,
    // the last two zero; 200 yields 128; none at all yields one.
    judged.inputs.resize(static_cast<std::size_t>(std::clamp<int>(
                             std::max<int>(program.inputCount, static_cast<int>(subject.inputs.size())), 1,
                             ShaderVetProtocol::kMaxInputs)),
                         {0, 0, 0, 0});
    judged.program.vertexSource = program.vertexSource;
    judged.program.fragmentSource = program.fragmentSource;
    // The key is built from the normalized subject, so requests that clamp to the same canvas and
    // pad to the same inputs share one verdict.
    std::string key = keyOf(judged);
    auto ticket = std::make_shared<VetTicket>();
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return VetTicket::resolvedWith(VetVerdict::refused(kQuittingMessage));
        // The order is a cached verdict, then the vet running now, then an equal vet still queued;
        // only when none matches is a new entry pushed.
        if (auto cached = m_cache.find(key)) {
            ++m_statistics.cacheHits;
            return VetTicket::resolvedWith(std::move(*cached));
        }
        if (m_current && !m_current->isThumbnail && m_current->key == key) {
            m_current->tickets.push_back(ticket);
            return ticket;
        }
        if (m_queue.joinVet(key, ticket))
            return ticket;
        // First both frames on one pixel, so that the probes time the
        // program's pixels and nothing its first draws cost beyond them.
        const auto now = std::chrono::system_clock::now();
        HelperRenderRequest vet;
        vet.width = 1;
        vet.height = 1;
        vet.inputs = std::move(judged.inputs);
        vet.frames = {makeUniformBlock(0, 0, 0, 1, 1, now), makeUniformBlock(1.0, 1.0 / 30.0, 30, 1, 1, now)};
        // The probes are planned from the clamped canvas size, the budget and the parallelism;
        // judgeCost() later reads these same probes to project the cost.
        vet.probes = VetFrameCost::plan(judged.canvasWidth, judged.canvasHeight, m_options.frameBudget,
                                        m_parallelism, now);
        vet.vertexSource = std::move(judged.program.vertexSource);
        vet.fragmentSource = std::move(judged.program.fragmentSource);
        // The canvas size travels with the entry because the request itself is 1×1 and judgeCost()
        // needs the real size.
        m_queue.pushVet(std::move(key), std::move(vet), ticket, judged.canvasWidth, judged.canvasHeight);
    }
    // Posted after the lock is released; each pushed entry gets exactly one runNext(), which pops
    // whichever entry the queue yields next.
    m_serial.post([this] { runNext(); });
    return ticket;
}

HelperRenderResult ShaderVetService::renderFrames(const HelperRenderRequest& request)
{
    if (request.vertexSource.size() + request.fragmentSource.size() > ShaderVetProtocol::kMaxProgramText)
        return {VetVerdict::refused(kTooLargeMessage), std::nullopt};
    std::string key = keyOf(request);
    auto waiter = std::make_shared<RenderWaiter>();
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return {VetVerdict::refused(kQuittingMessage), std::nullopt};
        // Only a cached refusal answers at once: the cache keeps verdicts but no pixels, so a
        // passed thumbnail must be drawn again to return its image.
        if (auto cached = m_cache.find(key); cached && cached->status == VetVerdict::Status::refused) {
            ++m_statistics.cacheHits;
            return {std::move(*cached), std::nullopt};
        }
        m_queue.pushThumbnail(std::move(key), request, waiter);
    }
    // When the serial queue no longer takes tasks, the waiter is resolved here, since no runNext()
    // would reach it before wait() below.
    if (!m_serial.post([this] { runNext(); }))
        waiter->resolve({VetVerdict::refused(kQuittingMessage), std::nullopt});
    return waiter->wait();
}

void ShaderVetService::runNext()
{
    blockSigpipe();
    HelperRenderRequest request;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return;
        auto entry = m_queue.pop();
        if (!entry)
            return;
        // The request is copied and the entry kept in m_current, so vets arriving meanwhile can
        // add tickets to it and shutdown() can resolve it.
        request = entry->request;
        m_current = std::move(entry);
    }
    Outcome outcome = execute(std::move(request));
    std::optional<VetRequestQueue::Entry> entry;
    {
        std::lock_guard lock(m_mutex);
        entry = std::move(m_current);
        m_current.reset();
        if (entry)
            judgeCost(*entry, outcome);
        if (outcome.cacheable && entry)
            m_cache.store(entry->key, outcome.verdict);
    }
    // Tickets and the waiter are resolved after m_mutex is released.
    if (entry)
        finish(std::move(*entry), outcome);
}

void ShaderVetService::judgeCost(const VetRequestQueue::Entry& entry, Outcome& outcome) const
{
    // Thumbnails, refusals and passes without probe times (a build or draw failure in the helper
    // yields none) keep their verdict unchanged.
    if (entry.isThumbnail || outcome.verdict.status != VetVerdict::Status::passed || outcome.probeMicros.empty())
        return;
    const double projected = VetFrameCost::projectMillis(entry.request.probes, outcome.probeMicros, entry.canvasWidth,
                                                         entry.canvasHeight, m_parallelism);
    outcome.verdict.projectedMillis = projected;
    // With a 16 ms budget, a projection of 16.0 passes and 16.5 is replaced by a refusal; both
    // keep projectedMillis.
    if (projected <= static_cast<double>(m_options.frameBudget.count()))
        return;
    vetLog()->warn("A shader was refused: its {} x {} frame projects to {}, over the {} ms budget",
                   entry.canvasWidth, entry.canvasHeight, VetFrameCost::aboutMillis(projected),
                   m_options.frameBudget.count());
    outcome.verdict = VetVerdict::refused(
        VetFrameCost::overBudgetMessage(projected, entry.canvasWidth, entry.canvasHeight, m_options.frameBudget));
    outcome.verdict.projectedMillis = projected;
}

void ShaderVetService::finish(VetRequestQueue::Entry entry, const Outcome& outcome)
{
    for (const auto& ticket : entry.liveTickets())
        ticket->resolve(outcome.verdict);
    if (entry.waiter)
        entry.waiter->resolve({outcome.verdict, outcome.pixels});
}

void ShaderVetService::logOnce(const std::string& message)
{
    {
        std::lock_guard lock(m_mutex);
        // insert's second member is false for a text seen before, so each distinct failure is
        // logged once per service however often starts fail.
        if (!m_loggedCauses.insert(message).second)
            return;
    }
    vetLog()->error("{}", message);
}

std::optional<std::string> ShaderVetService::ensureHelper()
{
    // wait(0ms) returning nothing means the helper still runs and is reused; a status means it
    // exited and is dropped before a new start.
    if (m_helper && !m_helper->wait(0ms))
        return std::nullopt;
    if (m_helper)
        dropHelper("the helper ended between requests");
    // Within restartInterval of a failed start the stored refusal returns without spawning: with
    // 5000 ms, a request 2 s after the failure is refused at once and one 6 s after tries again.
    if (m_unavailable && Clock::now() - m_unavailable->since < m_options.restartInterval)
        return m_unavailable->message;
    auto failure = startHelper();
    if (failure) {
        m_unavailable = Unavailable{*failure, Clock::now()};
        logOnce(*failure);
        return failure;
    }
    m_unavailable.reset();
    return std::nullopt;
}

std::optional<std::string> ShaderVetService::startHelper()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_statistics.helperStarts;
    }
    // The helper gets this process's id after "--parent", then any extra arguments from the
    // options.
    auto spawned = ChildProcess::spawn(m_helperPath, [&] {
        std::vector<std::string> arguments{"--parent", std::to_string(::getpid())};
        arguments.insert(arguments.end(), m_options.helperArguments.begin(), m_options.helperArguments.end());
        return arguments;
    }(), {{"LP_NUM_THREADS", "0"}});
    if (!spawned)
        return startFailure(spawned.error().message);
    m_helper = std::move(spawned).value();
    m_helperPid = m_helper->pid();
    ::fcntl(m_helper->stdinFd(), F_SETFL, ::fcntl(m_helper->stdinFd(), F_GETFL) | O_NONBLOCK);
    // Bytes left from an earlier helper would otherwise be decoded as this one's greeting.
    m_readBuffer.clear();

    const auto deadline = Clock::now() + m_options.startDeadline;
    for (;;) {
        // Decoding comes first in each round, so a greeting already fully buffered is taken before
        // any further wait.
        const auto hello = ShaderVetProtocol::decodeHello(m_readBuffer);
        if (hello.status == ShaderVetProtocol::DecodeStatus::complete) {
            m_readBuffer.erase(m_readBuffer.begin(), m_readBuffer.begin() + static_cast<long>(hello.consumed));
            // Only a helper that reports ready and speaks kVersion is kept; its greeting bytes are
            // consumed either way.
            if (hello.value.ready && hello.value.version == ShaderVetProtocol::kVersion) {
                vetLog()->info("Shader vet helper started (pid {}, renderer {})", m_helper->pid(), hello.value.text);
                return std::nullopt;
            }
            dropHelper("it reported no GL renderer");
            if (!hello.value.ready)
                return "Shaders cannot be checked before use: the helper program found no usable GL renderer (" +
                       hello.value.text + ").";
            return startFailure("protocol version " + std::to_string(hello.value.version));
        }
        if (hello.status == ShaderVetProtocol::DecodeStatus::malformed) {
            dropHelper("its greeting did not decode");
            return startFailure("it sent an unreadable greeting");
        }
        pollfd entries[2] = {{m_helper->stdoutFd(), POLLIN, 0}, {m_stopEvent, POLLIN, 0}};
        const int timeout = millisecondsUntil(deadline);
        if (timeout == 0) {
            dropHelper("it did not start in time");
            return std::string("Shaders cannot be checked before use: the helper program did not start within 10 "
                               "seconds.");
        }
        // On EINTR the next round decodes again and recomputes the remaining time.
        if (::poll(entries, 2, timeout) < 0 && errno != EINTR)
            return startFailure(std::strerror(errno));
        if (entries[1].revents & POLLIN) {
            dropHelper("the application is quitting");
            return std::string(kQuittingMessage);
        }
        if (entries[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            std::uint8_t chunk[4096];
            const ssize_t got = ::read(m_helper->stdoutFd(), chunk, sizeof chunk);
            if (got > 0) {
                m_readBuffer.insert(m_readBuffer.end(), chunk, chunk + got);
            } else if (got == 0) {
                const auto status = m_helper->wait(1000ms);
                dropHelper("it ended before it was ready");
                return startFailure(status ? status->describe() : std::string("it closed its output"));
            }
        }
    }
}

void ShaderVetService::dropHelper(const std::string& why)
{
    if (!m_helper)
        return;
    // Killed first so the wait of up to 5 s reaps it; the read buffer is emptied so no bytes carry
    // over to the next helper.
    m_helper->kill(SIGKILL);
    const auto status = m_helper->wait(5000ms);
    vetLog()->debug("Shader vet helper {} dropped ({}; {})", m_helper->pid(), why,
                    status ? status->describe() : "not reaped yet");
    m_helper.reset();
    m_helperPid = 0;
    m_readBuffer.clear();
}

ShaderVetService::Outcome ShaderVetService::execute(HelperRenderRequest request)
{
    // Clears inFlight on every return path, including the early refusal and each crash.
    struct InFlightReset {
        ShaderVetService& service;
        ~InFlightReset()
        {
            std::lock_guard lock(service.m_mutex);
            service.m_statistics.inFlight = false;
        }
    } inFlightReset{*this};
    if (auto refusal = ensureHelper())
        return {VetVerdict::refused(*refusal), false, std::nullopt, {}};

    // Each request gets a new id; a built notice or reply with another id is handled as a broken
    // helper.
    request.id = ++m_nextId;
    const std::vector<std::uint8_t> bytes = ShaderVetProtocol::encodeRequest(request);
    std::size_t written = 0;
    const auto deadline = Clock::now() + m_options.deadline;
    // Used for every pipe or message failure: the helper is killed and dropped, and the refusal is
    // cacheable, so the subject is not tried again while the cached verdict lasts.
    const auto crashed = [&](const std::string& what) -> Outcome {
        m_helper->kill(SIGKILL);
        const auto status = m_helper->wait(5000ms);
        vetLog()->warn("The shader vet helper stopped while drawing a test frame ({}; {})", what,
                       status ? status->describe() : "not reaped");
        dropHelper(what);
        return {VetVerdict::refused(kCrashMessage), true, std::nullopt, {}};
    };

    bool built = false;  // the helper said the program is built: it draws now

    for (;;) {
        const int timeout = millisecondsUntil(deadline);
        if (timeout == 0) {
            vetLog()->warn("A shader did not {} within {} ms; the helper is restarted",
                           built ? "finish its test frame" : "compile", m_options.deadline.count());
            dropHelper("deadline passed");
            // Whether a built notice arrived picks which stage the message names; the timeout
            // refusal is cacheable too.
            return {VetVerdict::refused(built ? kTimeoutMessage : kBuildTimeoutMessage), true, std::nullopt, {}};
        }
        pollfd entries[3] = {{m_helper->stdoutFd(), POLLIN, 0},
                             {m_stopEvent, POLLIN, 0},
                             {m_helper->stdinFd(), static_cast<short>(written < bytes.size() ? POLLOUT : 0), 0}};
        if (::poll(entries, 3, timeout) < 0) {
            if (errno == EINTR)
                continue;
            return crashed(std::string("poll failed: ") + std::strerror(errno));
        }
        if (entries[1].revents & POLLIN) {
            dropHelper("the application is quitting");
            // Not cacheable, since quitting says nothing about the program.
            return {VetVerdict::refused(kQuittingMessage), false, std::nullopt, {}};
        }
        if (written < bytes.size() && (entries[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t sent = ::write(m_helper->stdinFd(), bytes.data() + written, bytes.size() - written);
            if (sent > 0) {
                written += static_cast<std::size_t>(sent);
                if (written == bytes.size()) {
                    std::lock_guard lock(m_mutex);
                    m_statistics.inFlight = true;
                }
            } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                const int error = errno;
                takeBackSigpipe();
                return crashed(std::string("write failed: ") + std::strerror(error));
            }
        }
        if (entries[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            std::uint8_t chunk[65536];
            const ssize_t got = ::read(m_helper->stdoutFd(), chunk, sizeof chunk);
            if (got == 0)
                return crashed("end of its output");
            if (got < 0) {
                if (errno == EAGAIN || errno == EINTR)
                    continue;
                return crashed(std::string("read failed: ") + std::strerror(errno));
            }
            m_readBuffer.insert(m_readBuffer.end(), chunk, chunk + got);
            std::optional<HelperRenderReply> reply;
            // One read may hold a built notice and the reply together, so messages are decoded
            // until a reply or an incomplete tail; a notice alone goes back to polling.
            while (!reply) {
                // request.readBack tells the decoder whether the reply carries pixels.
                auto message = ShaderVetProtocol::decodeHelperMessage(m_readBuffer, request.readBack);
                if (message.status == ShaderVetProtocol::DecodeStatus::malformed)
                    return crashed("a reply that does not decode");
                if (message.status == ShaderVetProtocol::DecodeStatus::incomplete)
                    break;
                m_readBuffer.erase(m_readBuffer.begin(), m_readBuffer.begin() + static_cast<long>(message.consumed));
                if (const auto* notice = std::get_if<HelperBuilt>(&message.value)) {
                    // A second notice, or one for another id, breaks the allowed order of at most
                    // one notice, then the reply.
                    if (notice->id != request.id || built)
                        return crashed("an unexpected built notice");
                    built = true;
                } else {
                    reply = std::move(std::get<HelperRenderReply>(message.value));
                }
            }
            if (!reply)
                continue;
            if (reply->id != request.id)
                return crashed("a reply with a wrong id");
            {
                std::lock_guard lock(m_mutex);
                ++m_statistics.requestsServed;
            }
            // A build or draw failure passes as far as vetting goes: the
            // host's own compile or draw reports it to the user.
            if (reply->outcome != HelperRenderReply::Outcome::drawn)
                vetLog()->debug("The vet helper could not draw a shader ({}): {}",
                                reply->outcome == HelperRenderReply::Outcome::buildFailed ? "build" : "draw",
                                reply->message);
            // Build and draw failures pass and are cacheable but carry neither pixels nor probe
            // times, so judgeCost leaves them passed.
            Outcome outcome{VetVerdict::passed(), true, std::nullopt, {}};
            if (reply->outcome == HelperRenderReply::Outcome::drawn) {
                outcome.pixels = std::move(reply->pixels);
                outcome.probeMicros = std::move(reply->probeMicros);
            }
            return outcome;
        }
    }
}

void ShaderVetService::shutdown()
{
    std::vector<VetRequestQueue::Entry> waiting;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return;
        m_stopped = true;
        // With m_stopped set under the lock, later request() and renderFrames() calls refuse and
        // any runNext() still queued returns without touching the helper.
        waiting = m_queue.takeAll();
        if (m_current)
            waiting.push_back(*m_current);
    }
    if (m_stopEvent >= 0) {
        const std::uint64_t one = 1;
        // The eventfd write makes the stop entry readable in whichever poll execute() or
        // startHelper() is in, so that task drops the helper and returns at once.
        [[maybe_unused]] const auto ignored = ::write(m_stopEvent, &one, sizeof one);
    }
    const Outcome quitting{VetVerdict::refused(kQuittingMessage), false, std::nullopt, {}};
    for (auto& entry : waiting)
        finish(std::move(entry), quitting);
    m_serial.shutdown();
    if (m_helper) {
        // Nothing it could still say is wanted: killed at once and reaped by
        // a thread nobody waits for, since on a machine whose every core is
        // busy a killed process may take seconds to get one and end.
        m_helper->kill(SIGKILL);
        // wait(0ms) reaps a helper already gone; otherwise the ChildProcess is destroyed on a
        // detached thread so this call does not wait for it.
        if (!m_helper->wait(0ms))
            std::thread([helper = std::move(m_helper)]() mutable { helper.reset(); }).detach();
        m_helper.reset();
        m_helperPid = 0;
    }
}

}  // namespace kel::shaders
