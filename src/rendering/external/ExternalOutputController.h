#pragma once

#include "platform/MainExecutor.h"
#include "platform/Observable.h"
#include "rendering/external/DisplayEnumerator.h"
#include "rendering/external/ExternalDisplaySnapshot.h"
#include "rendering/external/ExternalOutputSession.h"
#include "rendering/model/ExternalOutputControlling.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kel::preferences {
class AppPreferences;
}

namespace kel::rendering {

// Keeps the list of connected external displays, follows the preferred
// display of the preferences and, while that display is connected, keeps one
// full-screen session on it. With native resolution on, the canvas size
// follows the selected display's pixel size.
//
// Screen changes are coalesced into one refresh posted through the
// MainExecutor; the native-resolution preference is delivered the same way.
// Posted work holds the controller weakly. Main thread; one per process,
// made by the application after the render engine. Destruction closes the
// session.
class ExternalOutputController final : public ExternalOutputControlling {
public:
    ExternalOutputController(std::shared_ptr<RenderEngineControlling> renderEngine, preferences::AppPreferences& preferences,
                             DisplayEnumerator& enumerator, ExternalOutputSessionFactory& sessionFactory,
                             std::shared_ptr<MainExecutor> mainExecutor);
    ~ExternalOutputController() override;
    ExternalOutputController(const ExternalOutputController&) = delete;
    ExternalOutputController& operator=(const ExternalOutputController&) = delete;

    Observable<std::vector<ExternalDisplayDescriptor>>& externalDisplays() override { return m_externalDisplays; }
    Observable<std::optional<std::uint32_t>>& selectedDisplayID() override { return m_selectedDisplayID; }
    std::optional<ExternalDisplayDescriptor> selectedDisplay() override;
    // As the pickers ask after a choice: a session already on the chosen
    // display is also brought back in front (un-minimised, full screen).
    // The refreshes that follow screen changes leave its window as it is.
    void refreshExternalDisplays() override;

    // While native resolution is on and a display is selected: the canvas
    // width, then its height, become the display's pixel size (clamped by
    // the preferences).
    void applyNativeResolutionIfNeeded();
    std::vector<ExternalDisplaySnapshot> externalDisplaySnapshots() const;
    std::vector<ExternalDisplayDescriptor> externalDisplayDescriptors() const;
    // The first enumerated screen with that identifier.
    std::optional<ScreenDescription> screenForDisplayID(std::uint32_t id) const;

    // The open session, for tests and the application's shutdown.
    ExternalOutputSession* session() const { return m_session.get(); }

private:
    enum class KeptSession { leftAsItIs, broughtToFront };
    void refresh(KeptSession kept);

    Observable<std::vector<ExternalDisplayDescriptor>> m_externalDisplays;
    Observable<std::optional<std::uint32_t>> m_selectedDisplayID;
    std::shared_ptr<RenderEngineControlling> m_renderEngine;
    preferences::AppPreferences& m_preferences;
    std::shared_ptr<gfx::GlContext> m_metalDevice;
    DisplayEnumerator& m_enumerator;
    ExternalOutputSessionFactory& m_sessionFactory;
    std::shared_ptr<MainExecutor> m_mainExecutor;
    std::unique_ptr<ExternalOutputSession> m_session;

    // Posted work holds this weakly; it points back at the controller.
    std::shared_ptr<ExternalOutputController*> m_self;
    bool m_refreshPosted = false;
    Subscription m_screenObserver;
    Subscription m_nativeResolution;
};

}  // namespace kel::rendering
