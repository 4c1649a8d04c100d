#include "app/SingleInstanceLock.h"

#include <QLockFile>
#include <QString>

namespace kel::app {

SingleInstanceLock::SingleInstanceLock(std::filesystem::path lockFile)
    : m_path(std::move(lockFile))
    , m_lock(std::make_unique<QLockFile>(QString::fromStdString(m_path.string())))
{
    // Only a dead owner makes the lock stale. With the default age limit a
    // second instance would take over the lock of a first one that has simply
    // been running for more than 30 seconds.
    m_lock->setStaleLockTime(0);
}

SingleInstanceLock::~SingleInstanceLock() = default;

void SingleInstanceLock::release()
{
    if (m_lock->isLocked())
        m_lock->unlock();
}

SingleInstanceLock::Outcome SingleInstanceLock::acquire()
{
    if (m_lock->isLocked() || m_lock->tryLock(0))
        return Outcome::acquired;
    return m_lock->error() == QLockFile::LockFailedError ? Outcome::heldByAnotherInstance : Outcome::failed;
}

}  // namespace kel::app
