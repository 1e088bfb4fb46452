/*
 * Counts a run's results as records come in and derives its pace from the clock times of finished
 * cards. add notes a time only for records that took a card. lastTen turns the last ten of those
 * times into a window that cardsPerHour and etaMs share; until ten cards are done, the window
 * starts at construction time.
 */
#include "station/progress.h"

#include <QElapsedTimer>

#include <algorithm>
#include <memory>

namespace station {

namespace {

constexpr int kPaceCards = 10;
constexpr double kMsPerHour = 3600000.0;

} // namespace

Progress::Clock Progress::SteadyClock()
{
    // Shared so that every copy of the returned clock reads the one timer started here.
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return [timer] { return timer->elapsed(); };
}

Progress::Progress(std::optional<qint64> count, Clock clock)
    : m_count(count), m_clock(std::move(clock)), m_start(m_clock())
{
}

void Progress::add(const Record &record)
{
    switch (record.result) {
    case Result::Ok:
        ++m_ok;
        break;
    case Result::Failed:
        ++m_failed;
        break;
    case Result::Skipped:
        ++m_skipped;
        break;
    }
    if (!record.cardStays) {
        m_finishes.append(m_clock());
        m_finishedOk.append(record.result == Result::Ok);
    }
    m_last = record;
}

Progress::Window Progress::lastTen() const
{
    Window w;
    const qsizetype n = m_finishes.size();
    if (n == 0) return w;
    const qsizetype first = std::max<qsizetype>(0, n - kPaceCards);
    // With 15 finishes, first is 5 and the window runs from finish 4 to finish 14; with 3
    // finishes, it runs from the start.
    const qint64 from = first == 0 ? m_start : m_finishes[first - 1];
    w.cards = int(n - first);
    w.ok = int(std::count(m_finishedOk.begin() + first, m_finishedOk.end(), true));
    w.spanMs = m_finishes.last() - from;
    return w;
}

std::optional<double> Progress::cardsPerHour() const
{
    const Window w = lastTen();
    if (w.cards == 0 || w.spanMs <= 0) return std::nullopt;
    // Ten cards over 600000 ms give 10 * 3600000 / 600000 = 60 cards per hour.
    return w.cards * kMsPerHour / double(w.spanMs);
}

std::optional<qint64> Progress::etaMs() const
{
    if (!m_count) return std::nullopt;
    if (m_ok >= *m_count) return 0;
    const Window w = lastTen();
    if (w.ok == 0) return std::nullopt;
    // Count 100, 40 OK, and 5 OK in a 60000 ms window give 60 * 60000 / 5 = 720000 ms.
    return (*m_count - m_ok) * w.spanMs / w.ok;
}

qint64 Progress::elapsedMs() const
{
    return m_clock() - m_start;
}

Summary Progress::summarize(int mode, Ending ending, int signal, const QString &reason,
                            std::optional<CardId> next) const
{
    Summary s;
    s.mode = mode;
    s.ok = m_ok;
    s.failed = m_failed;
    s.skipped = m_skipped;
    s.cards = cards();
    s.count = m_count;
    s.ending = ending;
    s.signal = signal;
    s.reason = reason;
    s.elapsedMs = elapsedMs();
    if (s.cards > 0 && s.elapsedMs > 0) s.cardsPerHour = s.cards * kMsPerHour / double(s.elapsedMs);
    s.next = std::move(next);
    return s;
}

} // namespace station
