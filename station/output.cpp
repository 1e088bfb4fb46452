/*
 * Turns each finished card and the closing summary into standard output, in the form ChooseForm
 * picks from --json, --quiet and whether stdout is a terminal. Output counts every record in its
 * Progress before printing anything. In Progress form it keeps one line on screen, drawn with a
 * carriage return and erase-to-end, and remembers whether that line is shown and what it said.
 * With that state it can skip identical redraws and clear the line before a failed card, a stderr
 * note or the summary is written. finish is meant to come last, after which no progress line is
 * left drawn.
 */
#include "station/output.h"

#include "ledger/csv.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

namespace station {

namespace {

// Used when the terminal's columns are unknown (width 0 or less), so the line is then fitted into
// 79 columns.
constexpr int kDefaultWidth = 80;
// The ANSI erase from the cursor to the end of the line; written after '\r', it removes the tail
// of a longer line drawn before.
constexpr char kEraseToEnd[] = "\x1b[K";

// Texts from the ledger or the reader on one line, nothing that moves the
// cursor.
QString OneLine(QString text)
{
    // Every Other_Control character (line ends, tab, escape and the like) becomes a space, so a
    // ledger or reader text can neither end the line nor start an escape sequence.
    for (QChar &c : text)
        if (c.category() == QChar::Other_Control) c = u' ';
    return text;
}

QString What(const ledger::Row &row)
{
    // An ID when either part is present, then a Mode 3 card's blocks, and the mode number alone
    // when the row holds neither.
    if (!row.site.isEmpty() || !row.data.isEmpty()) return row.site + u' ' + row.data;
    if (!row.blocks.isEmpty()) return QStringLiteral("blocks ") + row.blocks;
    return QStringLiteral("Mode %1 card").arg(row.mode);
}

// The last card in the progress line: its ID; a Mode 3 card's eight blocks
// would fill the line.
QString LastWhat(const ledger::Row &row)
{
    if (!row.site.isEmpty() || !row.data.isEmpty()) return row.site + u' ' + row.data;
    return QStringLiteral("Mode %1 card").arg(row.mode);
}

QString Rate(std::optional<double> perHour)
{
    // Rounded to whole cards; before any pace is known the rate reads "- cards/h".
    return perHour ? QStringLiteral("%1 cards/h").arg(std::lround(*perHour))
                   : QStringLiteral("- cards/h");
}

QJsonValue IdOrNull(qint64 id)
{
    // An id of 0 or less stands for no ledger row and becomes JSON null, matching CardLine, which
    // prints "row N" only for ids above 0.
    return id > 0 ? QJsonValue(id) : QJsonValue(QJsonValue::Null);
}

QString EndingText(const Summary &s)
{
    switch (s.ending) {
    case Ending::CountReached:
        // Without --count the text falls back to the OK total.
        return QStringLiteral("--count %1 reached").arg(s.count.value_or(s.ok));
    case Ending::Signal:
        return QStringLiteral("stopped by %1").arg(SignalName(s.signal));
    case Ending::Error:
        return QStringLiteral("ended early: ") + OneLine(s.reason);
    }
    // Reached only for a value outside the three endings.
    return QString();
}

QString EndingName(Ending ending)
{
    switch (ending) {
    case Ending::CountReached:
        return QStringLiteral("count_reached");
    case Ending::Signal:
        return QStringLiteral("signal");
    case Ending::Error:
        return QStringLiteral("error");
    }
    return QString();
}

} // namespace

Form ChooseForm(bool json, bool quiet, bool terminal)
{
    // --json decides first: json with quiet gives JsonQuiet, and quiet alone gives Quiet even on a
    // terminal.
    if (json) return quiet ? Form::JsonQuiet : Form::Json;
    if (quiet) return Form::Quiet;
    return terminal ? Form::Progress : Form::Lines;
}

bool IsTerminal(int fd)
{
    const char *term = std::getenv("TERM");
    // TERM being unset does not stop the progress line; only a TERM of exactly "dumb" does.
    return ::isatty(fd) == 1 && !(term && std::strcmp(term, "dumb") == 0);
}

QString PromptText(Prompt prompt)
{
    switch (prompt) {
    case Prompt::Connecting:
        return QStringLiteral("Connecting to the reader");
    case Prompt::PlaceMaster:
        return QStringLiteral("Place the master card");
    case Prompt::PlaceCard:
        return QStringLiteral("Place the next card");
    case Prompt::Writing:
        return QStringLiteral("Writing: leave the card");
    case Prompt::RemoveCard:
        return QStringLiteral("Remove the card");
    case Prompt::SetAside:
        return QStringLiteral("Remove the card and set it aside");
    case Prompt::Stopping:
        return QStringLiteral("Stopping after this card");
    }
    return QString();
}

QString Duration(qint64 ms)
{
    // A negative time counts as 0. For example 3725000 ms is 3725 s, which prints as "1:02:05".
    const qint64 s = std::max<qint64>(0, ms) / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// The operator's next step first, the last card's ID whole: what a narrow
// terminal keeps.
QString ProgressLine(const Progress &p, Prompt prompt, int width, const QString &alert)
{
    // One column is kept free, so a width of 80 leaves 79 columns.
    const int room = (width > 0 ? width : kDefaultWidth) - 1;
    const QString what = OneLine(alert.isEmpty() ? PromptText(prompt) : alert);
    // The skipped counter appears only once a card has been skipped.
    const QString skipped = p.skipped() > 0 ? QString::number(p.skipped()) : QString();
    const QString ok =
        p.count() ? QStringLiteral("%1/%2").arg(p.ok()).arg(*p.count()) : QString::number(p.ok());
    QString counts = QStringLiteral("OK %1  Error %2").arg(ok).arg(p.failed());
    if (!skipped.isEmpty()) counts += QStringLiteral("  Skipped ") + skipped;
    QString shortCounts = QStringLiteral("OK %1 E%2").arg(ok).arg(p.failed());
    if (!skipped.isEmpty()) shortCounts += QStringLiteral(" S") + skipped;
    QString eta;
    if (p.count()) {
        const auto ms = p.etaMs();
        // The ETA appears only with --count, and shows "-" while Progress has no estimate.
        eta = QStringLiteral("ETA ") + (ms ? Duration(*ms) : QStringLiteral("-"));
    }
    QString id, result;
    if (const auto &last = p.last()) {
        id = OneLine(LastWhat(last->row));
        result = ResultName(last->result);
    }

    // Each step shortens one part more; the first line that fits is drawn.
    struct Parts
    {
        QString counts, rate, eta, lastLabel, result, id;
    } parts{counts, Rate(p.cardsPerHour()), eta, QStringLiteral("last "), result, id};
    const auto line = [&what](const Parts &q) {
        QStringList out{what};
        for (const QString &part : {q.counts, q.rate, q.eta})
            if (!part.isEmpty()) out << part;
        if (!q.id.isEmpty())
            out << q.lastLabel + q.id + (q.result.isEmpty() ? QString() : u' ' + q.result);
        return out.join(QStringLiteral(" | "));
    };
    // The order matters: each step is applied only while the line is still too wide, so the pace
    // is dropped before the ETA, and the last card's ID is dropped only after the counters.
    const std::function<void(Parts &)> steps[] = {
        [](Parts &q) { q.rate.clear(); },
        [](Parts &q) { q.eta.clear(); },
        [&shortCounts](Parts &q) { q.counts = shortCounts; },
        [](Parts &q) { q.lastLabel.clear(); },
        [](Parts &q) { q.result.clear(); },
        [](Parts &q) { q.counts.clear(); },
        [](Parts &q) { q.id.clear(); },
    };
    QString text = line(parts);
    // The width is checked before each step, so a line that already fits is returned unchanged. If
    // all seven steps run and the prompt alone is still wider than room, left(room) cuts it.
    for (const auto &step : steps) {
        if (text.size() <= room) return text;
        step(parts);
        text = line(parts);
    }
    return text.left(room);
}

QString CardLine(const Record &record)
{
    const ledger::Row &row = record.row;
    QString line;
    // The finish time is preferred; an unfinished card shows when it was claimed.
    const QString at = row.finishedAt.isEmpty() ? row.claimedAt : row.finishedAt;
    if (!at.isEmpty()) line = at + u' ';
    line += ResultName(record.result) + u' ' + What(row);
    // The two decimal forms an enrolment form asks for (Mode 0 only).
    if (const QString dec10 = ledger::csv::Dec10(row.mode, row.site, row.data); !dec10.isEmpty())
        line += u' ' + dec10 + u' ' + ledger::csv::W26(row.mode, row.site, row.data);
    if (row.id > 0) line += QStringLiteral(" row %1").arg(row.id);
    // A skipped card still holds what it held: its ID is the line's.
    if (!row.previous.isEmpty() && record.result != Result::Skipped)
        line += QStringLiteral(" (held %1)").arg(row.previous);
    if (!row.reason.isEmpty()) line += QStringLiteral(": ") + row.reason;
    return OneLine(line);
}

QByteArray CardJson(const Record &record)
{
    const ledger::Row &r = record.row;
    const QJsonObject o{
        {QStringLiteral("id"), IdOrNull(r.id)},
        {QStringLiteral("mode"), r.mode},
        {QStringLiteral("site"), r.site},
        {QStringLiteral("data"), r.data},
        {QStringLiteral("state"), r.state},
        {QStringLiteral("replaces"), IdOrNull(r.replaces.value_or(0))},
        {QStringLiteral("blocks"), r.blocks},
        {QStringLiteral("read_back"), r.readBack},
        {QStringLiteral("reason"), r.reason},
        {QStringLiteral("desk"), r.desk},
        {QStringLiteral("reader_serial"), r.readerSerial},
        {QStringLiteral("claimed_at"), r.claimedAt},
        {QStringLiteral("finished_at"), r.finishedAt},
        {QStringLiteral("previous"), r.previous},
        {QStringLiteral("dec10"), ledger::csv::Dec10(r.mode, r.site, r.data)},
        {QStringLiteral("w26"), ledger::csv::W26(r.mode, r.site, r.data)},
        {QStringLiteral("result"), ResultName(record.result)},
    };
    // Compact keeps the whole object on one line, as the Json form's one object per card needs.
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QString SummaryLine(const Summary &s)
{
    QString line =
        QStringLiteral("Summary: %1 OK, %2 failed, %3 skipped (%4) in %5, %6; %7")
            .arg(s.ok)
            .arg(s.failed)
            .arg(s.skipped)
            .arg(s.cards == 1 ? QStringLiteral("1 card") : QStringLiteral("%1 cards").arg(s.cards))
            .arg(Duration(s.elapsedMs), Rate(s.cardsPerHour), EndingText(s));
    // The next ID is added only when the summary carries one.
    if (s.next) line += QStringLiteral("; next ID ") + QString::fromStdString(s.next->Text());
    return OneLine(line);
}

QByteArray SummaryJson(const Summary &s)
{
    const auto orNull = [](const auto &v) {
        // An empty optional becomes JSON null rather than being left out, so every key is always
        // present.
        return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
    };
    const QJsonObject summary{
        {QStringLiteral("mode"), s.mode},
        {QStringLiteral("ok"), s.ok},
        {QStringLiteral("failed"), s.failed},
        {QStringLiteral("skipped"), s.skipped},
        {QStringLiteral("cards"), s.cards},
        {QStringLiteral("count"), orNull(s.count)},
        {QStringLiteral("ending"), EndingName(s.ending)},
        {QStringLiteral("signal"),
         s.ending == Ending::Signal ? QJsonValue(SignalName(s.signal)) : QJsonValue()},
        {QStringLiteral("reason"), s.reason},
        {QStringLiteral("elapsed_ms"), s.elapsedMs},
        {QStringLiteral("cards_per_hour"), orNull(s.cardsPerHour)},
        {QStringLiteral("next_site"),
         s.next ? QJsonValue(QString::fromStdString(s.next->site)) : QJsonValue()},
        {QStringLiteral("next_data"),
         s.next ? QJsonValue(QString::fromStdString(s.next->data)) : QJsonValue()},
        {QStringLiteral("exit_status"), ExitStatus(s)},
    };
    return QJsonDocument(QJsonObject{{QStringLiteral("summary"), summary}})
        .toJson(QJsonDocument::Compact);
}

Output::Sink Output::StandardOutput()
{
    return [](const QByteArray &bytes) {
        std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
        // Flushed after every write, so a pipe receives each card as soon as it is written.
        std::fflush(stdout);
    };
}

Output::Width Output::TerminalWidth(int fd)
{
    return [fd] {
        winsize size{};
        // When the ioctl fails, for instance because fd is not a terminal, the result is 0, which
        // ProgressLine reads as 80 columns.
        return ::ioctl(fd, TIOCGWINSZ, &size) == 0 ? int(size.ws_col) : 0;
    };
}

Output::Output(Form form, std::optional<qint64> count, Sink sink, Progress::Clock clock,
               Width width)
    : m_form(form), m_progress(count, std::move(clock)), m_sink(std::move(sink)),
      m_width(std::move(width))
{
}

// A loop may say the same prompt at every poll; the terminal only hears of
// a change.
void Output::redraw()
{
    // With no Width function the width is 0, which also means 80 columns.
    const int width = m_width ? m_width() : 0;
    const QString line = ProgressLine(m_progress, m_prompt, width, m_alert);
    // An unchanged line is not rewritten while it is on screen, so polling the same prompt writes
    // nothing.
    if (m_drawn && line == m_drawnLine) return;
    // '\r' returns to column 0 and the erase then clears whatever the old line left beyond the new
    // one's end.
    m_sink('\r' + line.toUtf8() + kEraseToEnd);
    m_drawn = true;
    m_drawnLine = line;
}

void Output::prompt(Prompt prompt)
{
    m_prompt = prompt;
    if (m_form == Form::Progress) redraw();
}

void Output::card(const Record &record)
{
    m_progress.add(record);
    switch (m_form) {
    case Form::Progress:
        // A card that is not OK is written on a line of its own that stays on screen. The progress
        // line is cleared first, and m_drawn is reset so the redraw below writes again even if its
        // text is the same.
        if (record.result != Result::Ok) {
            m_sink(QByteArray("\r") + kEraseToEnd + CardLine(record).toUtf8() + '\n');
            m_drawn = false;
        }
        redraw();
        break;
    case Form::Lines:
        m_sink(CardLine(record).toUtf8() + '\n');
        break;
    case Form::Json:
        m_sink(CardJson(record) + '\n');
        break;
    case Form::Quiet:
    case Form::JsonQuiet:
        break;
    }
}

void Output::note(const QString &text)
{
    // Routed through aside so that the progress line is lifted before the note and drawn again
    // after it.
    aside([this, &text] {
        if (m_note) m_note(text);
    });
}

void Output::aside(const std::function<void()> &write)
{
    // The line is cleared and redrawn only when it is actually on screen; in the other forms write
    // simply runs.
    const bool shown = m_form == Form::Progress && m_drawn;
    if (shown) {
        m_sink(QByteArray("\r") + kEraseToEnd);
        m_drawn = false;
    }
    write();
    if (shown) redraw();
}

void Output::alert(const QString &text)
{
    // A repeated alert is ignored, so a loop reporting the same reader state at each poll prints
    // one note, not many.
    if (text == m_alert) return;
    m_alert = text;
    if (m_form == Form::Progress)
        redraw();
    else if (!text.isEmpty())
        note(text);
}

void Output::finish(const Summary &summary)
{
    switch (m_form) {
    case Form::Progress:
        // A drawn progress line is erased first, so the summary takes its place rather than
        // following it.
        m_sink((m_drawn ? QByteArray("\r") + kEraseToEnd : QByteArray()) +
               SummaryLine(summary).toUtf8() + '\n');
        m_drawn = false;
        break;
    case Form::Lines:
    case Form::Quiet:
        m_sink(SummaryLine(summary).toUtf8() + '\n');
        break;
    case Form::Json:
    case Form::JsonQuiet:
        m_sink(SummaryJson(summary) + '\n');
        break;
    }
}

} // namespace station
