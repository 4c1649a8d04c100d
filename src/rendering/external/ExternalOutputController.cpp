/*
 * Keeps the list of external displays, the selected display and the output session on it in step
 * with the screens and the preferred display stored in preferences. Each refresh rebuilds the
 * list, selects the preferred display only when it is listed, and keeps, replaces or closes the
 * session to match; native-resolution mode copies the selected display's pixel size into the
 * canvas preferences. Callbacks are posted to the main executor and reach the controller through a
 * weak pointer to a pointer the destructor resets, so work posted earlier then does nothing.
 */
#include "rendering/external/ExternalOutputController.h"

#include "preferences/AppPreferences.h"
#include "rendering/RenderEngineControlling.h"
#include "rendering/external/DisplayIdentifier.h"
#include "rendering/external/ExternalDisplayListing.h"

#include <algorithm>
#include <limits>

namespace kel::rendering {

namespace {

int saturated(std::int64_t value)
{
    // Clamps to int's range, so a 64-bit pixel size beyond it becomes the int maximum or minimum
    // instead of wrapping.
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

}  // namespace

ExternalOutputController::ExternalOutputController(std::shared_ptr<RenderEngineControlling> renderEngine,
                                                   preferences::AppPreferences& preferences, DisplayEnumerator& enumerator,
                                                   ExternalOutputSessionFactory& sessionFactory,
                                                   std::shared_ptr<MainExecutor> mainExecutor)
    : m_renderEngine(std::move(renderEngine))
    , m_preferences(preferences)
    , m_metalDevice(m_renderEngine ? m_renderEngine->metalDevice() : nullptr)
    , m_enumerator(enumerator)
    , m_sessionFactory(sessionFactory)
    , m_mainExecutor(std::move(mainExecutor))
    , m_self(std::make_shared<ExternalOutputController*>(this))
{
    // The selection starts from the stored preference; the first refresh then clears it if that
    // display is not listed.
    m_selectedDisplayID.set(m_preferences.preferredExternalDisplayID.get());
    refresh(KeptSession::leftAsItIs);

    std::weak_ptr<ExternalOutputController*> weak = m_self;
    auto executor = m_mainExecutor;
    m_nativeResolution = m_preferences.useExternalDisplayNativeResolution.subscribe([weak, executor](const bool& on) {
        executor->post([weak, on] {
            if (auto self = weak.lock(); self && on)
                (*self)->applyNativeResolutionIfNeeded();
        });
    });
    // Several screen changes before the posted refresh runs collapse into one: m_refreshPosted
    // stays set until that refresh starts.
    m_screenObserver = m_enumerator.screensChanged.connect([this, weak, executor] {
        if (m_refreshPosted)
            return;
        m_refreshPosted = true;
        executor->post([weak] {
            if (auto self = weak.lock()) {
                (*self)->m_refreshPosted = false;
                (*self)->refresh(KeptSession::leftAsItIs);
            }
        });
    });
}

ExternalOutputController::~ExternalOutputController()
{
    // Subscriptions are cancelled and m_self reset first, so neither new callbacks nor
    // already-posted work reach the controller while the session closes.
    m_screenObserver.cancel();
    m_nativeResolution.cancel();
    m_self.reset();
    if (m_session) {
        m_session->close();
        m_session.reset();
    }
}

std::optional<ExternalDisplayDescriptor> ExternalOutputController::selectedDisplay()
{
    const auto& id = m_selectedDisplayID.get();
    if (!id)
        return std::nullopt;
    for (const auto& display : m_externalDisplays.get())
        if (display.id == *id)
            return display;
    return std::nullopt;
}

void ExternalOutputController::refreshExternalDisplays()
{
    // The user-triggered refresh also brings a kept session's window to the front; screen-change
    // refreshes leave it as it is.
    refresh(KeptSession::broughtToFront);
}

void ExternalOutputController::refresh(KeptSession kept)
{
    auto displays = externalDisplayDescriptors();
    // Set only on change, so observers are not notified of an identical list.
    if (displays != m_externalDisplays.get())
        m_externalDisplays.set(std::move(displays));

    const std::optional<std::uint32_t> preferred = m_preferences.preferredExternalDisplayID.get();
    const auto& listed = m_externalDisplays.get();
    const bool present = preferred && std::any_of(listed.begin(), listed.end(), [&](const auto& d) {
                             return d.id == *preferred;
                         });
    // With no preferred display, or one not currently listed, the selection is cleared and any
    // session closed; the preference itself stays.
    if (!present) {
        if (m_selectedDisplayID.get())
            m_selectedDisplayID.set(std::nullopt);
        if (m_session) {
            m_session->close();
            m_session.reset();
        }
        return;
    }

    if (m_selectedDisplayID.get() != preferred)
        m_selectedDisplayID.set(preferred);
    applyNativeResolutionIfNeeded();

    // A session whose window was closed or left its screen is replaced, and
    // one that was minimised comes back, so choosing the display again
    // always brings the output back.
    if (m_session && m_session->displayID() == *preferred && m_session->isWindowOpen()) {
        if (kept == KeptSession::broughtToFront)
            m_session->bringToFront();
        return;
    }
    // A session on another display or with its window closed is closed before the new one is made,
    // so the old and new sessions never coexist.
    if (m_session) {
        m_session->close();
        m_session.reset();
    }
    m_session = m_sessionFactory.make(*preferred, m_renderEngine, m_metalDevice);
}

void ExternalOutputController::applyNativeResolutionIfNeeded()
{
    if (!m_preferences.useExternalDisplayNativeResolution.get())
        return;
    const auto display = selectedDisplay();
    if (!display)
        return;
    // Both canvas preferences are overwritten with the display's pixel size, e.g. 3840 × 2160,
    // saturated to int.
    m_preferences.canvasWidth.set(saturated(display->pixelWidth));
    m_preferences.canvasHeight.set(saturated(display->pixelHeight));
}

std::vector<ExternalDisplaySnapshot> ExternalOutputController::externalDisplaySnapshots() const
{
    return rendering::externalDisplaySnapshots(m_enumerator.screens());
}

std::vector<ExternalDisplayDescriptor> ExternalOutputController::externalDisplayDescriptors() const
{
    return rendering::externalDisplayDescriptors(externalDisplaySnapshots());
}

std::optional<ScreenDescription> ExternalOutputController::screenForDisplayID(std::uint32_t id) const
{
    // Matches by recomputing each current screen's identifier; none when that screen is no longer
    // reported.
    for (const auto& screen : m_enumerator.screens())
        if (displayIdentifier(screen) == id)
            return screen;
    return std::nullopt;
}

}  // namespace kel::rendering
