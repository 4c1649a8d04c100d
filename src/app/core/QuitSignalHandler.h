#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace kel::app {

// Turns SIGINT and SIGTERM into a call of `onQuit` on the GUI thread. The
// signal handler itself only writes one byte to a socket pair; a
// QSocketNotifier reads it in the event loop. One instance per process, made
// and destroyed on the GUI thread; the destructor restores the default
// handlers.
class QuitSignalHandler final : public QObject {
public:
    explicit QuitSignalHandler(std::function<void()> onQuit, QObject* parent = nullptr);
    ~QuitSignalHandler() override;

    bool isInstalled() const { return m_notifier != nullptr; }

private:
    void readSignal();

    std::function<void()> m_onQuit;
    int m_readFd = -1;
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace kel::app
