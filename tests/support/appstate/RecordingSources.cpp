/*
 * Implements the recording fakes. Each command adds its line to the shared CallLog before the
 * fake's own fields change under its mutex. Each destructor marks its optional DestructionRecord
 * with the name of the thread it ran on. This lets tests check both the call order and which
 * thread let go of a source. The receiver also logs its own end and hands out whatever frame
 * setFrame stored last.
 */
#include "support/appstate/RecordingSources.h"

#include "support/ThreadName.h"

#include <fmt/format.h>

namespace kel::test {

void DestructionRecord::record()
{
    std::lock_guard lock(m_mutex);
    m_happened = true;
    // Every call sets the name again, so a record shared by several objects keeps the thread of
    // the last destructor.
    m_threadName = currentThreadName();
}

bool DestructionRecord::happened() const
{
    std::lock_guard lock(m_mutex);
    return m_happened;
}

std::string DestructionRecord::threadName() const
{
    std::lock_guard lock(m_mutex);
    return m_threadName;
}

std::string describePath(const std::optional<std::string>& path)
{
    // For example, setSource(std::nullopt) on a source named "a" logs "a.setSource(none)".
    return path ? *path : std::string("none");
}

RecordingVideoSource::RecordingVideoSource(std::string name, std::shared_ptr<CallLog> log,
                                           std::shared_ptr<DestructionRecord> destroyed)
    : m_name(std::move(name))
    , m_log(std::move(log))
    , m_destroyed(std::move(destroyed))
{
}

RecordingVideoSource::~RecordingVideoSource()
{
    if (m_destroyed)
        m_destroyed->record();
}

void RecordingVideoSource::setSource(std::optional<std::string> path)
{
    // The line is logged outside the lock and before m_path changes, so another thread can see the
    // entry a moment before path() returns the new value.
    m_log->add(fmt::format("{}.setSource({})", m_name, describePath(path)));
    std::lock_guard lock(m_mutex);
    m_path = std::move(path);
}

void RecordingVideoSource::setPlayback(float rate, bool loop)
{
    // fmt writes the bool as a word and the float in shortest form: setPlayback(1.5f, true) logs
    // "<name>.setPlayback(1.5, true)".
    m_log->add(fmt::format("{}.setPlayback({}, {})", m_name, rate, loop));
    std::lock_guard lock(m_mutex);
    m_rate = rate;
    m_loop = loop;
}

void RecordingVideoSource::shutdown()
{
    // Only logged; the path, rate and loop keep their last values.
    m_log->add(fmt::format("{}.shutdown()", m_name));
}

std::optional<std::string> RecordingVideoSource::path() const
{
    std::lock_guard lock(m_mutex);
    return m_path;
}

float RecordingVideoSource::rate() const
{
    std::lock_guard lock(m_mutex);
    return m_rate;
}

bool RecordingVideoSource::loop() const
{
    std::lock_guard lock(m_mutex);
    return m_loop;
}

RecordingShaderSource::RecordingShaderSource(std::string name, std::shared_ptr<CallLog> log,
                                             std::shared_ptr<DestructionRecord> destroyed)
    : m_name(std::move(name))
    , m_log(std::move(log))
    , m_destroyed(std::move(destroyed))
{
}

RecordingShaderSource::~RecordingShaderSource()
{
    if (m_destroyed)
        m_destroyed->record();
}

void RecordingShaderSource::load(std::optional<std::string> path)
{
    m_log->add(fmt::format("{}.load({})", m_name, describePath(path)));
}

RecordingReceiver::RecordingReceiver(std::string key, std::shared_ptr<CallLog> log,
                                     std::shared_ptr<DestructionRecord> destroyed)
    : m_key(std::move(key))
    , m_log(std::move(log))
    , m_destroyed(std::move(destroyed))
{
}

RecordingReceiver::~RecordingReceiver()
{
    if (m_destroyed)
        m_destroyed->record();
    // The record is marked before this line is added, so a test that finds "~receiver(<key>)" in
    // the log also finds happened() true.
    m_log->add(fmt::format("~receiver({})", m_key));
}

std::shared_ptr<const PixelBuffer> RecordingReceiver::takeLatestPixelBuffer() noexcept
{
    // Returns a shared copy and keeps the frame, so repeated calls give the same buffer until
    // setFrame replaces it.
    std::lock_guard lock(m_frameMutex);
    return m_frame;
}

void RecordingReceiver::setFrame(std::shared_ptr<const PixelBuffer> frame)
{
    std::lock_guard lock(m_frameMutex);
    m_frame = std::move(frame);
}

}  // namespace kel::test
