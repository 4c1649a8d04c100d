#pragma once

#include "rendering/model/LayerFrameSources.h"
#include "support/appstate/CallLog.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kel::test {

// Where an object's destructor ran: the name of the thread, written once.
class DestructionRecord {
public:
    void record();
    bool happened() const;
    std::string threadName() const;

private:
    mutable std::mutex m_mutex;
    bool m_happened = false;
    std::string m_threadName;
};

// A video source that appends each call to the log as
// "<name>.setSource(<path or none>)", "<name>.setPlayback(<rate>, <loop>)" and
// "<name>.shutdown()".
class RecordingVideoSource final : public rendering::PlayableVideoSource {
public:
    RecordingVideoSource(std::string name, std::shared_ptr<CallLog> log,
                         std::shared_ptr<DestructionRecord> destroyed = nullptr);
    ~RecordingVideoSource() override;

    void setSource(std::optional<std::string> path) override;
    void setPlayback(float rate, bool loop) override;
    void shutdown() override;
    std::shared_ptr<const PixelBuffer> framePixels(double) noexcept override { return nullptr; }

    std::optional<std::string> path() const;
    float rate() const;
    bool loop() const;

private:
    std::string m_name;
    std::shared_ptr<CallLog> m_log;
    std::shared_ptr<DestructionRecord> m_destroyed;
    mutable std::mutex m_mutex;
    std::optional<std::string> m_path;
    float m_rate = 0;
    bool m_loop = true;
};

// "<name>.load(<path or none>)".
class RecordingShaderSource final : public rendering::LoadableShaderSource {
public:
    RecordingShaderSource(std::string name, std::shared_ptr<CallLog> log,
                          std::shared_ptr<DestructionRecord> destroyed = nullptr);
    ~RecordingShaderSource() override;

    void load(std::optional<std::string> path) override;
    gfx::Image renderFrame(double, double, double) noexcept override { return {}; }

private:
    std::string m_name;
    std::shared_ptr<CallLog> m_log;
    std::shared_ptr<DestructionRecord> m_destroyed;
};

// A receiver for one key; its creation is logged by the factory that makes
// it, its destruction here as "~receiver(<key>)". It hands out the frame last
// set (none at first), as a capture loop would.
class RecordingReceiver final : public rendering::ReceiverFrameSource {
public:
    RecordingReceiver(std::string key, std::shared_ptr<CallLog> log,
                      std::shared_ptr<DestructionRecord> destroyed = nullptr);
    ~RecordingReceiver() override;

    std::shared_ptr<const PixelBuffer> takeLatestPixelBuffer() noexcept override;
    void setFrame(std::shared_ptr<const PixelBuffer> frame);
    const std::string& key() const { return m_key; }

private:
    std::string m_key;
    mutable std::mutex m_frameMutex;
    std::shared_ptr<const PixelBuffer> m_frame;
    std::shared_ptr<CallLog> m_log;
    std::shared_ptr<DestructionRecord> m_destroyed;
};

std::string describePath(const std::optional<std::string>& path);

}  // namespace kel::test
