#pragma once

#include "platform/MainTimer.h"
#include "platform/Observable.h"
#include "remote/RemoteInputAdapting.h"
#include "remote/SACNUniverseDiagnosticsReceiving.h"
#include "remote/SACNUniverseDiagnosticsStore.h"
#include "remote/model/RemoteControlApplying.h"
#include "remote/model/SACNInputConfiguration.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kel {
class MainExecutor;
}

namespace kel::preferences {
class AppPreferences;
}

namespace kel::remote {

// Binds the six sACN preferences to the remote input. Whenever one of them
// changes it builds an SACNInputConfiguration and, when that differs from the
// last one, applies it to the input adapter and to the universe diagnostics;
// after every enabled configuration it retries the adapter once, 2 s later
// (receivers may fail to start while the network comes up at launch). It
// carries the adapter's value batches and the diagnostics packets from their
// delivery queues to the main thread.
//
// Main thread only, apart from the two forwarding callbacks, which only post
// work. Owned by the composition root; it holds the central state weakly, and
// the adapter and the diagnostics receiver and store strongly. The retry and
// the subscriptions belong to it, so they end with it.
class RemoteInputCoordinator {
public:
    using DiagnosticsReceiverFactory = std::function<std::shared_ptr<SACNUniverseDiagnosticsReceiving>()>;

    struct Dependencies {
        // Empty: a SACNUniverseDiagnosticsReceiver on SocketHub::shared().
        DiagnosticsReceiverFactory makeDiagnosticsReceiver;
        // The diagnostics store's clock; empty: the system clock.
        SACNUniverseDiagnosticsStore::Clock now;
    };

    static constexpr std::chrono::milliseconds kStartupRetryDelay{2000};

    // Applies the configuration of the current preferences before returning.
    RemoteInputCoordinator(preferences::AppPreferences& preferences, std::weak_ptr<RemoteControlApplying> appState,
                           std::shared_ptr<RemoteInputAdapting> adapter, std::shared_ptr<MainExecutor> mainExecutor,
                           MainTimer& mainTimer, Dependencies dependencies = {});
    ~RemoteInputCoordinator();  // shutdown()
    RemoteInputCoordinator(const RemoteInputCoordinator&) = delete;
    RemoteInputCoordinator& operator=(const RemoteInputCoordinator&) = delete;

    // Cancels any pending retry; applies `configuration` to the adapter and
    // the diagnostics; an enabled one starts the diagnostics and schedules a
    // retry, a disabled one stops them.
    void applyConfiguration(const SACNInputConfiguration& configuration);

    // Ends the subscriptions, cancels the retry, stops the adapter and stops
    // and shuts down the diagnostics receiver. Idempotent; later calls of any
    // operation do nothing.
    void shutdown();

    SACNUniverseDiagnosticsStore& diagnosticsStore() { return *m_diagnosticsStore; }

    // The configuration of six preference values; the start universe is
    // clamped to 0...65535, everything else taken unchanged.
    static SACNInputConfiguration makeConfiguration(bool enabled, SACNMode mode, int startUniverse, int startAddress,
                                                    DMXPersonality personality, bool smoothing);
    // Universe 1 and start...start + 4 (those within 1...63999), ascending,
    // each once; the same for both universe modes.
    static std::vector<uint16_t> diagnosticsUniverses(uint16_t startUniverse);

private:
    void observeConfiguration();
    void preferencesChanged();
    void scheduleStartupRetry(const SACNInputConfiguration& configuration);

    preferences::AppPreferences& m_preferences;
    std::weak_ptr<RemoteControlApplying> m_appState;
    std::shared_ptr<RemoteInputAdapting> m_adapter;
    std::shared_ptr<MainExecutor> m_mainExecutor;
    MainTimer& m_mainTimer;
    std::shared_ptr<SACNUniverseDiagnosticsReceiving> m_diagnosticsReceiver;
    std::shared_ptr<SACNUniverseDiagnosticsStore> m_diagnosticsStore;
    std::vector<Subscription> m_configurationObserver;
    std::optional<SACNInputConfiguration> m_lastConfiguration;
    MainTimer::Token m_startupRetryTask;
    bool m_subscribing = false;
    bool m_shutDown = false;
};

}  // namespace kel::remote
