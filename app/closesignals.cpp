/*
 * Routes SIGTERM, SIGINT and SIGHUP to a callback that runs in the Qt event loop. The constructor
 * makes a non-blocking pipe, watches its read end with a QSocketNotifier, and installs
 * OnCloseSignal while saving the earlier actions. The handler writes one byte, and readSignal
 * drains every waiting byte before calling the close once. The pipe and the saved actions are
 * globals shared by every object.
 */
#include "app/closesignals.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace app {

namespace {

constexpr std::array<int, 3> kCloseSignals{SIGTERM, SIGINT, SIGHUP};

int g_pipe[2] = {-1, -1};
std::array<struct sigaction, kCloseSignals.size()> g_previous{};

// Async-signal-safe: one write, errno kept for the code it interrupted. A
// full pipe already holds a close to run.
void OnCloseSignal(int signal)
{
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    (void)!::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

CloseSignals::CloseSignals(std::function<void()> close, QObject *parent)
    : QObject(parent), m_close(std::move(close))
{
    // If the pipe cannot be made, no handler is installed and m_notifier stays null, which the
    // destructor reads as nothing to undo.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &CloseSignals::readSignal);
    struct sigaction action
    {
    };
    action.sa_handler = OnCloseSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kCloseSignals.size(); ++i)
        sigaction(kCloseSignals[i], &action, &g_previous[i]);
}

CloseSignals::~CloseSignals()
{
    if (!m_notifier) return;
    for (std::size_t i = 0; i < kCloseSignals.size(); ++i)
        sigaction(kCloseSignals[i], &g_previous[i], nullptr);
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void CloseSignals::readSignal()
{
    char bytes[16];
    while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
    }
    if (m_close) m_close();
}

} // namespace app
