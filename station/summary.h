#pragma once
// How a run ended, and the exit status that tells it to a script:
//   0        the --count cards came out OK and none failed (skipped cards
//            are no failures)
//   1        a card failed, or the run ended early for another reason (the
//            line lost, the ledger or the report refusing a row ...)
//   2        usage error (kUsageStatus; no run)
//   128 + n  stopped by signal n after the card in progress: 130 for
//            SIGINT, 143 for SIGTERM, also when cards had failed

#include "station/idsequence.h"

#include <QString>

#include <optional>

namespace station {

enum class Ending {
    CountReached, // --count cards came out OK
    Signal,       // a stop request; the card in progress was finished
    Error,        // anything else that ended the run; reason says what
};

struct Summary
{
    int mode = 0;
    int ok = 0;
    int failed = 0;
    int skipped = 0;
    int cards = 0; // cards handled: the records that took a card
    std::optional<qint64> count;
    Ending ending = Ending::Error;
    int signal = 0; // Signal: its number
    QString reason; // Error: one line
    qint64 elapsedMs = 0;
    std::optional<double> cardsPerHour; // over the whole run
    std::optional<CardId> next;         // Modes 0-2: the ID the next card would get
};

int ExitStatus(const Summary &summary);

// Whether the run ends once the card in progress is done, checked between
// cards: the count first, so that a stop request that comes while the last
// card is written leaves a complete run; then the stop request (stopSignal
// non-zero). nullopt: take the next card.
std::optional<Ending> RunEnds(int ok, std::optional<qint64> count, int stopSignal);

// "SIGINT", "SIGTERM", "SIGHUP", "SIGPIPE", or "signal n".
QString SignalName(int signal);

} // namespace station
