/*
 * Keeps one sACN receiver per target universe while running and forwards each merged packet's
 * universe and levels to the callback. setTargetUniverses replaces the list and, while running,
 * stops and then restarts every receiver. start() and stop() switch m_isRunning and the receiver
 * map under m_stateLock. Receivers deliver on this object's own queue, which shutdown() closes
 * after stopping them.
 */
#include "remote/SACNUniverseDiagnosticsReceiver.h"

#include "platform/SerialQueue.h"
#include "platform/sacn/Receiver.h"

namespace kel::remote {

namespace {

constexpr std::size_t kDiagnosticsSourceLimit = 4;

}  // namespace

SACNUniverseDiagnosticsReceiver::SACNUniverseDiagnosticsReceiver(ReceiverFactory makeReceiver)
    : m_makeReceiver(std::move(makeReceiver))
    , m_delegateQueue(std::make_shared<SerialQueue>("kel.remote.sacn.diagnostics.delegate"))
{
    // The default factory passes the settings on unchanged, without setting a hub.
    if (!m_makeReceiver) {
        m_makeReceiver = [](const sacn::ReceiverSettings& settings) -> std::shared_ptr<sacn::UniverseReceiver> {
            return sacn::Receiver::create(settings);
        };
    }
}

SACNUniverseDiagnosticsReceiver::~SACNUniverseDiagnosticsReceiver()
{
    // Stops the receivers and closes the queue when the owner never called shutdown().
    shutdown();
}

void SACNUniverseDiagnosticsReceiver::setTargetUniverses(std::vector<uint16_t> universes)
{
    std::lock_guard lock(m_stateLock);
    // {} becomes {1}; {7, 9} is kept as given.
    m_targetUniverses = universes.empty() ? std::vector<uint16_t>{1} : std::move(universes);
    if (m_isRunning) {
        // startReceivers skips universes already in the map, so stopping first is what makes every
        // receiver restart.
        stopReceivers();
        startReceivers();
    }
}

void SACNUniverseDiagnosticsReceiver::start()
{
    std::lock_guard lock(m_stateLock);
    // A second start() leaves the running receivers alone.
    if (m_isRunning)
        return;
    m_isRunning = true;
    startReceivers();
}

void SACNUniverseDiagnosticsReceiver::stop()
{
    std::lock_guard lock(m_stateLock);
    m_isRunning = false;
    stopReceivers();
}

void SACNUniverseDiagnosticsReceiver::setOnMergedData(MergedDataCallback callback)
{
    // Not under the lock: it is read on the delivery queue, so it must be set before the first
    // start().
    m_onMergedData = std::move(callback);
}

void SACNUniverseDiagnosticsReceiver::shutdown()
{
    stop();
    m_delegateQueue->shutdown();
}

void SACNUniverseDiagnosticsReceiver::receiverMergedData(const sacn::MergedData& data)
{
    // Runs on the delivery queue, without m_stateLock.
    if (m_onMergedData)
        m_onMergedData(data.universe, data.levels);
}

std::vector<uint16_t> SACNUniverseDiagnosticsReceiver::targetUniverses() const
{
    std::lock_guard lock(m_stateLock);
    return m_targetUniverses;
}

bool SACNUniverseDiagnosticsReceiver::isRunning() const
{
    std::lock_guard lock(m_stateLock);
    return m_isRunning;
}

void SACNUniverseDiagnosticsReceiver::startReceivers()
{
    for (const uint16_t universe : m_targetUniverses) {
        // Skips repeated universes: {3, 3} makes one receiver.
        if (m_receivers.contains(universe))
            continue;
        sacn::ReceiverSettings settings;
        settings.ipMode = sacn::IpMode::ipv4;
        settings.universe = universe;
        settings.sourceLimit = kDiagnosticsSourceLimit;
        settings.filterPreview = true;
        settings.deliveryQueue = m_delegateQueue;
        auto receiver = m_makeReceiver(settings);
        if (!receiver)
            continue;
        receiver->setDelegate(weak_from_this());
        // A non-zero error_code means failure; that universe is quietly left unwatched.
        if (receiver->start()) {
            receiver->stop();
            continue;
        }
        m_receivers.emplace(universe, std::move(receiver));
    }
}

void SACNUniverseDiagnosticsReceiver::stopReceivers()
{
    for (const auto& [universe, receiver] : m_receivers)
        receiver->stop();
    m_receivers.clear();
}

}  // namespace kel::remote
