#pragma once
// The run's counters and pace: OK, failed and skipped cards, cards per hour
// over the last ten cards, and the time the rest of --count will take at
// that pace. Time comes from an injected clock, so that a test can set it.

#include "station/record.h"
#include "station/summary.h"

#include <QList>

#include <functional>
#include <optional>

namespace station {

class Progress final
{
  public:
    // Milliseconds on a clock that never goes back; only differences count.
    using Clock = std::function<qint64()>;
    static Clock SteadyClock();

    // The run starts now: the first card's time is counted from here.
    explicit Progress(std::optional<qint64> count, Clock clock = SteadyClock());

    // A card is done, now.
    void add(const Record &record);

    int ok() const { return m_ok; }
    int failed() const { return m_failed; }
    int skipped() const { return m_skipped; }
    // Records that took a card (all but the skips with cardStays).
    int cards() const { return int(m_finishes.size()); }
    std::optional<qint64> count() const { return m_count; }
    const std::optional<Record> &last() const { return m_last; }

    // Cards per hour over the last ten cards: those cards over the time from
    // the card before them (or the start) to the last. nullopt before the
    // first card.
    std::optional<double> cardsPerHour() const;
    // The time the OK cards still missing from --count take at the pace of
    // the OK cards among the last ten. 0 once the count is reached; nullopt
    // without --count, or when none of the last ten came out OK.
    std::optional<qint64> etaMs() const;
    qint64 elapsedMs() const;

    // The counters with how the run ended; next is the ID a next card would
    // get (Modes 0-2).
    Summary summarize(int mode, Ending ending, int signal, const QString &reason,
                      std::optional<CardId> next) const;

  private:
    struct Window
    {
        int cards = 0;
        int ok = 0;
        qint64 spanMs = 0;
    };
    Window lastTen() const;

    std::optional<qint64> m_count;
    Clock m_clock;
    qint64 m_start;
    int m_ok = 0;
    int m_failed = 0;
    int m_skipped = 0;
    QList<qint64> m_finishes; // clock at each card done
    QList<bool> m_finishedOk; // whether that card came out OK
    std::optional<Record> m_last;
};

} // namespace station
