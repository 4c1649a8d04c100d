/*
 * Queues work on a helper QObject created on the constructing thread, so queued calls run in that
 * thread's event loop. The QObject is deleted by this executor's destructor or when the
 * application object is destroyed, whichever comes first, and post() then drops work.
 */
#include "platform/QtMainExecutor.h"

#include <QCoreApplication>
#include <QObject>

#include <mutex>

namespace kel {

struct QtMainExecutor::Target {
    std::mutex mutex;
    QObject* context = nullptr;  // lives on the GUI thread; guarded by mutex
};

QtMainExecutor::QtMainExecutor()
    : m_target(std::make_shared<Target>())
{
    m_target->context = new QObject();
    if (auto* app = QCoreApplication::instance()) {
        std::weak_ptr<Target> weak = m_target;
        QObject::connect(app, &QObject::destroyed, [weak] {
            if (auto target = weak.lock()) {
                std::lock_guard lock(target->mutex);
                delete target->context;
                target->context = nullptr;
            }
        });
    }
}

QtMainExecutor::~QtMainExecutor()
{
    std::lock_guard lock(m_target->mutex);
    delete m_target->context;
    m_target->context = nullptr;
}

void QtMainExecutor::post(std::function<void()> work)
{
    // Holding the mutex while queueing stops the other deletion path from deleting the context
    // mid-call.
    std::lock_guard lock(m_target->mutex);
    if (!m_target->context)
        return;
    QMetaObject::invokeMethod(m_target->context, std::move(work), Qt::QueuedConnection);
}

}  // namespace kel
