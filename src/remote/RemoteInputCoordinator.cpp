/*
 * Keeps the sACN input and its universe diagnostics in step with six preferences. The constructor
 * first installs two forwarding callbacks that post delivered data to the main thread, then
 * subscribes to the preferences. Each change builds a configuration, and only one that differs
 * from the last is applied. Applying cancels any pending retry, reconfigures the adapter and the
 * diagnostics receiver, and for an enabled configuration starts the diagnostics and schedules one
 * delayed reapply. m_shutDown is set once by shutdown and makes every later path return early.
 */
#include "remote/RemoteInputCoordinator.h"

#include "preferences/AppPreferences.h"
#include "platform/MainExecutor.h"
#include "remote/SACNUniverseDiagnosticsReceiver.h"

#include <algorithm>
#include <set>

namespace kel::remote {

namespace {

constexpr int kLowestUniverse = 1;
constexpr int kHighestUniverse = 63999;
constexpr int kDiagnosticsSpan = 5;  // the start universe and the four after it

}  // namespace

RemoteInputCoordinator::RemoteInputCoordinator(preferences::AppPreferences& preferences,
                                               std::weak_ptr<RemoteControlApplying> appState,
                                               std::shared_ptr<RemoteInputAdapting> adapter,
                                               std::shared_ptr<MainExecutor> mainExecutor, MainTimer& mainTimer,
                                               Dependencies dependencies)
    : m_preferences(preferences)
    , m_appState(std::move(appState))
    , m_adapter(std::move(adapter))
    , m_mainExecutor(std::move(mainExecutor))
    , m_mainTimer(mainTimer)
    , m_diagnosticsStore(std::make_shared<SACNUniverseDiagnosticsStore>(std::move(dependencies.now)))
{
    m_diagnosticsReceiver = dependencies.makeDiagnosticsReceiver
                                ? dependencies.makeDiagnosticsReceiver()
                                : std::make_shared<SACNUniverseDiagnosticsReceiver>();

    // Both forwarders run on a delivery queue: they capture the data by value
    // and post one main-thread task each, which finds its target gone
    // without harm.
    std::weak_ptr<SACNUniverseDiagnosticsStore> store = m_diagnosticsStore;
    // The executor is held strongly and the store weakly, so a pending callback keeps the executor
    // alive but never the store.
    m_diagnosticsReceiver->setOnMergedData(
        [executor = m_mainExecutor, store](uint16_t universe, const std::vector<uint8_t>& levels) {
            executor->post([store, universe, levels] {
                if (auto live = store.lock())
                    live->record(universe, levels);
            });
        });
    m_adapter->setOnValueUpdates(
        [executor = m_mainExecutor, target = m_appState](const std::vector<RemoteControlValueUpdate>& batch) {
            executor->post([target, batch] {
                if (auto live = target.lock())
                    live->applyRemoteUpdates(batch);
            });
        });

    // Called last, so that when the first configuration is applied both forwarders are already in
    // place.
    observeConfiguration();
}

RemoteInputCoordinator::~RemoteInputCoordinator()
{
    shutdown();
}

void RemoteInputCoordinator::observeConfiguration()
{
    // Each subscription delivers its current value at once; those deliveries
    // are only recorded, and the first configuration is made once all six
    // are in place.
    m_subscribing = true;
    // A generic lambda because the six preferences differ in value type. It captures this, which
    // is safe only because the subscriptions are cleared in shutdown and otherwise end with the
    // coordinator.
    const auto changed = [this](const auto&) { preferencesChanged(); };
    m_configurationObserver.push_back(m_preferences.sacnEnabled.subscribe(changed));
    m_configurationObserver.push_back(m_preferences.sacnMode.subscribe(changed));
    m_configurationObserver.push_back(m_preferences.sacnStartUniverse.subscribe(changed));
    m_configurationObserver.push_back(m_preferences.sacnStartAddress.subscribe(changed));
    m_configurationObserver.push_back(m_preferences.dmxPersonality.subscribe(changed));
    m_configurationObserver.push_back(m_preferences.sacnSmoothing.subscribe(changed));
    m_subscribing = false;
    preferencesChanged();
}

void RemoteInputCoordinator::preferencesChanged()
{
    // While subscribing, the six immediate deliveries build nothing. One build follows once
    // observeConfiguration has finished.
    if (m_subscribing || m_shutDown)
        return;
    const SACNInputConfiguration configuration = makeConfiguration(
        m_preferences.sacnEnabled.get(), m_preferences.sacnMode.get(), m_preferences.sacnStartUniverse.get(),
        m_preferences.sacnStartAddress.get(), m_preferences.dmxPersonality.get(), m_preferences.sacnSmoothing.get());
    // m_lastConfiguration starts empty, so the first configuration always differs and is applied.
    // Assigning a preference its own value yields an equal configuration and is skipped.
    if (m_lastConfiguration == configuration)
        return;
    m_lastConfiguration = configuration;
    applyConfiguration(configuration);
}

void RemoteInputCoordinator::applyConfiguration(const SACNInputConfiguration& configuration)
{
    if (m_shutDown)
        return;
    // Cancelled first so that a retry scheduled for an older configuration cannot reapply it after
    // this one.
    m_startupRetryTask.cancel();
    m_adapter->apply(configuration);
    // The target universes are updated whether the configuration is enabled or disabled.
    m_diagnosticsReceiver->setTargetUniverses(diagnosticsUniverses(configuration.startUniverse));
    if (configuration.isEnabled) {
        m_diagnosticsReceiver->start();
        scheduleStartupRetry(configuration);
    } else {
        m_diagnosticsReceiver->stop();
    }
}

void RemoteInputCoordinator::scheduleStartupRetry(const SACNInputConfiguration& configuration)
{
    // The token belongs to the coordinator and cancels the work when it goes,
    // so the work never outlives `this`. The adapter skips a configuration
    // equal to its active one: the retry only acts when no receiver started
    // and the adapter fell back to its default.
    m_startupRetryTask = m_mainTimer.schedule(kStartupRetryDelay, [this, configuration] {
        // Also checked here, as a guard in case the task runs after shutdown.
        if (!m_shutDown)
            m_adapter->apply(configuration);
    });
}

void RemoteInputCoordinator::shutdown()
{
    if (m_shutDown)
        return;
    // Set before the teardown steps, so any callback reached during them returns early and a
    // second call does nothing.
    m_shutDown = true;
    m_configurationObserver.clear();
    m_startupRetryTask.cancel();
    m_adapter->stop();
    m_diagnosticsReceiver->stop();
    m_diagnosticsReceiver->shutdown();
}

SACNInputConfiguration RemoteInputCoordinator::makeConfiguration(bool enabled, SACNMode mode, int startUniverse,
                                                                 int startAddress, DMXPersonality personality,
                                                                 bool smoothing)
{
    SACNInputConfiguration configuration;
    configuration.isEnabled = enabled;
    configuration.mode = mode;
    // Example: 70000 becomes 65535 and -3 becomes 0, so the narrowing to 16 bits cannot wrap.
    configuration.startUniverse = static_cast<uint16_t>(std::clamp(startUniverse, 0, 65535));
    configuration.startAddress = startAddress;
    configuration.personality = personality;
    configuration.smoothing = smoothing;
    return configuration;
}

std::vector<uint16_t> RemoteInputCoordinator::diagnosticsUniverses(uint16_t startUniverse)
{
    // The set keeps the universes ascending and unique, and universe 1 is always included.
    std::set<uint16_t> universes{kLowestUniverse};
    for (int offset = 0; offset < kDiagnosticsSpan; ++offset) {
        // Computed as int so that adding an offset near 65535 cannot wrap. Examples: a start of 0
        // gives 1 to 4, and a start of 63998 gives 1, 63998 and 63999.
        const int universe = startUniverse + offset;
        if (universe >= kLowestUniverse && universe <= kHighestUniverse)
            universes.insert(static_cast<uint16_t>(universe));
    }
    return {universes.begin(), universes.end()};
}

}  // namespace kel::remote
