/*
 * Sets up a socket pair in which the signal handler writes to one end, and a QSocketNotifier on
 * the other end calls `onQuit` from the event loop. If socketpair fails, no handler is installed.
 */
#include "app/core/QuitSignalHandler.h"

#include "platform/Log.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kel::app {

namespace {

const auto appLog = kel::logger();

// Written by the signal handler, which can reach nothing but globals.
volatile sig_atomic_t g_writeFd = -1;

extern "C" void onQuitSignal(int)
{
    // Saved and restored so that the interrupted code never sees an errno set by the write.
    const int savedErrno = errno;
    const char byte = 1;
    // A full socket buffer means a quit is already pending: nothing is lost.
    [[maybe_unused]] const ssize_t written = ::write(g_writeFd, &byte, 1);
    errno = savedErrno;
}

}  // namespace

QuitSignalHandler::QuitSignalHandler(std::function<void()> onQuit, QObject* parent)
    : QObject(parent)
    , m_onQuit(std::move(onQuit))
{
    int fds[2];
    // Non-blocking, so the write in the handler fails on a full buffer instead of blocking inside
    // the signal.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
        appLog->error("Could not set up quit signals: {}", std::strerror(errno));
        return;
    }
    g_writeFd = fds[0];
    m_readFd = fds[1];
    m_notifier = new QSocketNotifier(m_readFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readSignal(); });

    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, system calls cut short by the signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

QuitSignalHandler::~QuitSignalHandler()
{
    if (m_readFd < 0)
        return;
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    // Handlers are reset to default before this point and the global is cleared before the close,
    // so a late signal cannot write to a closed or reused descriptor.
    const int writeFd = g_writeFd;
    g_writeFd = -1;
    delete m_notifier;
    ::close(writeFd);
    ::close(m_readFd);
}

void QuitSignalHandler::readSignal()
{
    char buffer[16];
    // Drains every pending byte, so several signals yield one `onQuit` call; the non-blocking read
    // returns -1 once the socket is empty.
    while (::read(m_readFd, buffer, sizeof buffer) > 0) {
    }
    m_onQuit();
}

}  // namespace kel::app
