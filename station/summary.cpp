/*
 * Maps how a run ended to its exit status, decides between cards whether the run stops, and names
 * the stop signals.
 */
#include "station/summary.h"

#include <csignal>

namespace station {

namespace {

constexpr int kSignalBase = 128; // as a shell reports a process ended by a signal

} // namespace

int ExitStatus(const Summary &summary)
{
    switch (summary.ending) {
    case Ending::CountReached:
        return summary.failed == 0 ? 0 : 1;
    case Ending::Signal:
        // SIGINT, 2, gives 130 whether or not cards failed.
        return kSignalBase + summary.signal;
    case Ending::Error:
        return 1;
    }
    return 1;
}

std::optional<Ending> RunEnds(int ok, std::optional<qint64> count, int stopSignal)
{
    // The count is checked first: 5 OK of count 5 with signal 15 pending still ends as
    // CountReached.
    if (count && ok >= *count) return Ending::CountReached;
    if (stopSignal != 0) return Ending::Signal;
    return std::nullopt;
}

QString SignalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    case SIGPIPE:
        return QStringLiteral("SIGPIPE");
    }
    return QStringLiteral("signal %1").arg(signal);
}

} // namespace station
