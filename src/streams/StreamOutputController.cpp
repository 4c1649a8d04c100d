/*
 * Links the two output preferences to the canvas stream tap. handle() receives each preference
 * change, skips repeats, clears a stale status message and switches the tap's sender. The tap's
 * completion returns through the main executor to complete(), which on failure shows the reason
 * and turns the preference off. updateTapAttachment keeps the tap on the host while either output
 * is on.
 */
#include "streams/StreamOutputController.h"

#include "preferences/AppPreferences.h"
#include "platform/MainExecutor.h"
#include "streams/CanvasStreamTap.h"
#include "streams/FrameTapHost.h"

namespace kel::streams {

std::shared_ptr<StreamOutputController> StreamOutputController::create(FrameTapHost& host,
                                                                       preferences::AppPreferences& preferences,
                                                                       std::shared_ptr<MainExecutor> mainExecutor)
{
    std::shared_ptr<StreamOutputController> controller(
        new StreamOutputController(host, preferences, std::move(mainExecutor)));
    // subscribe relies on weak_from_this, which is empty until a shared_ptr owns the object, so it
    // runs after construction and not in the constructor.
    controller->subscribe();
    return controller;
}

StreamOutputController::StreamOutputController(FrameTapHost& host, preferences::AppPreferences& preferences,
                                               std::shared_ptr<MainExecutor> mainExecutor)
    : m_ndiOutputStatusMessage(std::nullopt)
    , m_omtOutputStatusMessage(std::nullopt)
    , m_host(host)
    , m_preferences(preferences)
    , m_mainExecutor(std::move(mainExecutor))
    , m_tap(CanvasStreamTap::create())
{
}

StreamOutputController::~StreamOutputController()
{
    shutdown();
}

void StreamOutputController::subscribe()
{
    // The callbacks hold the controller weakly, so a subscription never keeps it alive.
    std::weak_ptr<StreamOutputController> weak = weak_from_this();
    m_ndi.subscription = m_preferences.ndiOutputEnabled.subscribe([weak](const bool& enabled) {
        if (auto self = weak.lock())
            self->handle(Output::ndi, enabled);
    });
    m_omt.subscription = m_preferences.omtOutputEnabled.subscribe([weak](const bool& enabled) {
        if (auto self = weak.lock())
            self->handle(Output::omt, enabled);
    });
}

void StreamOutputController::handle(Output output, bool enabled)
{
    OutputState& outputState = state(output);
    // lastHandled starts empty, so the first notification for each output always gets through.
    if (m_shutDown || outputState.lastHandled == enabled)
        return;
    outputState.lastHandled = enabled;
    // The operator (or the stored state at launch) changed this output: an
    // old reason no longer applies.
    if (!outputState.writing && message(output).get())
        message(output).set(std::nullopt);

    // The completion is posted to the main executor, so complete() runs on the main thread. It
    // holds the controller weakly, so a result that arrives after destruction is dropped.
    auto completion = [weak = weak_from_this(), executor = m_mainExecutor,
                       output](std::optional<std::string> text) {
        executor->post([weak, output, text = std::move(text)] {
            if (auto self = weak.lock())
                self->complete(output, text);
        });
    };
    if (output == Output::ndi)
        m_tap->setNDIEnabled(enabled, std::move(completion));
    else
        m_tap->setOMTEnabled(enabled, std::move(completion));
    updateTapAttachment();
}

void StreamOutputController::complete(Output output, const std::optional<std::string>& text)
{
    // No text: the requested state holds, and a reason shown stays until the
    // operator touches this output again.
    if (m_shutDown || !text)
        return;
    message(output).set(text);
    OutputState& outputState = state(output);
    // writing stays set while the preference is turned off, so a handle() reached from that
    // assignment keeps the message that was just set.
    outputState.writing = true;
    (output == Output::ndi ? m_preferences.ndiOutputEnabled : m_preferences.omtOutputEnabled).set(false);
    outputState.writing = false;
}

void StreamOutputController::updateTapAttachment()
{
    // Reads the preferences, not lastHandled. For example, NDI on and OMT off gives true, so the
    // tap stays attached when only one output turns off.
    const bool wanted = m_preferences.ndiOutputEnabled.get() || m_preferences.omtOutputEnabled.get();
    if (wanted == m_isTapAttached)
        return;
    m_isTapAttached = wanted;
    if (wanted)
        m_host.attachFrameTap(m_tap);
    else
        m_host.detachFrameTap(m_tap);
}

void StreamOutputController::shutdown()
{
    if (m_shutDown)
        return;
    // Set first, so handle() and complete() ignore anything that arrives during or after shutdown.
    m_shutDown = true;
    m_ndi.subscription.cancel();
    m_omt.subscription.cancel();
    if (m_isTapAttached) {
        m_isTapAttached = false;
        m_host.detachFrameTap(m_tap);
    }
    m_tap->shutdown();
}

}  // namespace kel::streams
