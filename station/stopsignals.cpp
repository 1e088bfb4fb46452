#include "station/stopsignals.h"

#include <array>
#include <cassert>
#include <csignal>

namespace station {

namespace {

constexpr std::array<int, 4> kStopSignals{SIGINT, SIGTERM, SIGHUP, SIGPIPE};

volatile std::sig_atomic_t g_requested = 0;
bool g_installed = false;
std::array<struct sigaction, kStopSignals.size()> g_previous{};

// Async-signal-safe: one store to a sig_atomic_t. The other stop signals
// are blocked while it runs, so the test and the store are not split.
void OnStopSignal(int signal)
{
    if (g_requested == 0) g_requested = signal;
}

} // namespace

StopSignals::StopSignals()
{
    assert(!g_installed);
    g_installed = true;
    g_requested = 0;
    struct sigaction action
    {
    };
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : kStopSignals)
        sigaddset(&action.sa_mask, signal);
    for (std::size_t i = 0; i < kStopSignals.size(); ++i)
        sigaction(kStopSignals[i], &action, &g_previous[i]);
}

StopSignals::~StopSignals()
{
    for (std::size_t i = 0; i < kStopSignals.size(); ++i)
        sigaction(kStopSignals[i], &g_previous[i], nullptr);
    g_installed = false;
}

int StopSignals::requested()
{
    return g_requested;
}

} // namespace station
