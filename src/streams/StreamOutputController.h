#pragma once

#include "platform/Observable.h"

#include <memory>
#include <optional>
#include <string>

namespace kel {
class MainExecutor;
}

namespace kel::preferences {
class AppPreferences;
}

namespace kel::streams {

class CanvasStreamTap;
class FrameTapHost;

// Follows the two network-output preferences: switches the canvas stream
// tap's NDI and OMT senders on and off, keeps the tap attached to the frame
// tap host exactly while either preference is on, and publishes one status
// message per output. When a sender cannot be made, the output's preference
// is switched back off and the message keeps the reason until that
// preference changes again, so the operator can read it.
//
// Main thread only. The application makes one after the render engine and
// keeps it until quit, when shutdown() runs; it owns the tap. The host and the
// preferences must outlive it.
class StreamOutputController : public std::enable_shared_from_this<StreamOutputController> {
public:
    // Subscribes at once: each output is switched to its stored state.
    static std::shared_ptr<StreamOutputController> create(FrameTapHost& host, preferences::AppPreferences& preferences,
                                                          std::shared_ptr<MainExecutor> mainExecutor);
    ~StreamOutputController();
    StreamOutputController(const StreamOutputController&) = delete;
    StreamOutputController& operator=(const StreamOutputController&) = delete;

    // None while that output is fine or off, else why it could not start.
    Observable<std::optional<std::string>>& ndiOutputStatusMessage() { return m_ndiOutputStatusMessage; }
    Observable<std::optional<std::string>>& omtOutputStatusMessage() { return m_omtOutputStatusMessage; }

    bool isTapAttached() const { return m_isTapAttached; }
    const std::shared_ptr<CanvasStreamTap>& tap() const { return m_tap; }

    // Cancels the subscriptions, detaches the tap and shuts it down (senders
    // withdrawn, send queue joined). Idempotent.
    void shutdown();

private:
    enum class Output { ndi, omt };
    struct OutputState {
        std::optional<bool> lastHandled;
        bool writing = false;  // the controller itself is assigning the preference
        Subscription subscription;
    };

    StreamOutputController(FrameTapHost& host, preferences::AppPreferences& preferences,
                           std::shared_ptr<MainExecutor> mainExecutor);
    void subscribe();
    void handle(Output output, bool enabled);
    void complete(Output output, const std::optional<std::string>& text);
    void updateTapAttachment();
    OutputState& state(Output output) { return output == Output::ndi ? m_ndi : m_omt; }
    Observable<std::optional<std::string>>& message(Output output)
    {
        return output == Output::ndi ? m_ndiOutputStatusMessage : m_omtOutputStatusMessage;
    }

    Observable<std::optional<std::string>> m_ndiOutputStatusMessage;
    Observable<std::optional<std::string>> m_omtOutputStatusMessage;
    FrameTapHost& m_host;
    preferences::AppPreferences& m_preferences;
    std::shared_ptr<MainExecutor> m_mainExecutor;
    std::shared_ptr<CanvasStreamTap> m_tap;
    bool m_isTapAttached = false;
    bool m_shutDown = false;
    OutputState m_ndi;
    OutputState m_omt;
};

}  // namespace kel::streams
