#pragma once
// What the station prints on standard output, in one of five forms:
//   Progress   (a terminal) one line redrawn in place: what the operator
//              should do now, OK/--count, Error, cards per hour, ETA, the
//              last card. A card that failed or was skipped also stays on
//              a line of its own above it, so that no failure scrolls away
//              unseen. The summary replaces the line at the end.
//   Lines      (not a terminal) one plain line per card, then the summary.
//   Json       one JSON object per line per card, keyed by the report's
//              columns plus "result", then {"summary": {...}}.
//   Quiet      the summary line only.
//   JsonQuiet  the summary object only (--json --quiet).
// Every line is written whole and flushed, so a pipe sees each card as it
// is done. Diagnostics go to standard error, never here; while the progress
// line is shown they are written above it (note, aside), and it is drawn
// again below them.

#include "station/progress.h"
#include "station/record.h"
#include "station/summary.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace station {

enum class Form { Progress, Lines, Json, Quiet, JsonQuiet };

// --json and --quiet decide first; a terminal gets the progress line.
Form ChooseForm(bool json, bool quiet, bool terminal);

// Whether fd is a terminal that takes the redraw's escape sequences
// (TERM is not "dumb").
bool IsTerminal(int fd);

// What the operator should do now, as the progress line says it.
enum class Prompt {
    Connecting,  // the reader is being identified
    PlaceMaster, // Mode 3 --copy: the card to copy from
    PlaceCard,
    Writing, // hands off: the card is being written
    RemoveCard,
    SetAside, // a card that may carry an ID is to be taken away and kept apart
    Stopping, // a stop was asked for; the card in progress is finished
};
QString PromptText(Prompt prompt);

// The texts of each form, without line ends.
// The progress line within width - 1 columns (the last column would wrap
// on some terminals); width <= 0 counts as 80. A line too wide is
// shortened in this order: the pace goes, then the ETA, the counters take
// their short form, the last card loses "last " and then its result, the
// counters go; the prompt and the last card's ID are never cut, the ID
// goes whole when even that does not fit, and only a prompt wider than
// the terminal is cut. alert, when not empty, stands in the prompt's place
// (the reader not answering).
QString ProgressLine(const Progress &progress, Prompt prompt, int width, const QString &alert = {});
// "2026-12-17T09:05:21.004Z failed 01 0000002B row 17: block 2 refused"
QString CardLine(const Record &record);
QByteArray CardJson(const Record &record);
// "Summary: 20 OK, 1 failed, 2 skipped (22 cards) in 0:10:32, 125 cards/h;
// --count 20 reached; next ID 01 00000040"
QString SummaryLine(const Summary &summary);
QByteArray SummaryJson(const Summary &summary);

// "H:MM:SS", hours not limited.
QString Duration(qint64 ms);

class Output final
{
  public:
    // Takes the bytes of whole lines (or of one redraw) in order.
    using Sink = std::function<void(const QByteArray &)>;
    // Writes one line to standard error (the program's name and the line
    // end are its business).
    using Note = std::function<void(const QString &)>;
    // Columns of the terminal now; asked at each redraw, so that a resized
    // window is followed.
    using Width = std::function<int()>;
    // Standard output, flushed after each write. A write that fails (the
    // reader of a pipe went away) is dropped.
    static Sink StandardOutput();
    // The columns of the terminal on fd, 0 when unknown.
    static Width TerminalWidth(int fd);

    Output(Form form, std::optional<qint64> count, Sink sink,
           Progress::Clock clock = Progress::SteadyClock(), Width width = {});

    Form form() const { return m_form; }
    const Progress &progress() const { return m_progress; }

    void prompt(Prompt prompt);
    // A card is done: counted, then printed.
    void card(const Record &record);
    // Where note writes; without one, notes are dropped.
    void setNote(Note note) { m_note = std::move(note); }
    // A line for standard error, above the progress line when one is shown.
    void note(const QString &text);
    // Runs write, which writes to standard error, with the progress line
    // taken away before and drawn again after.
    void aside(const std::function<void()> &write);
    // A state of the reader the operator must know (not answering): in the
    // progress line in place of the prompt until cleared with an empty
    // text; in the other forms one note.
    void alert(const QString &text);
    // The last thing printed.
    void finish(const Summary &summary);

  private:
    void redraw();

    Form m_form;
    Progress m_progress;
    Sink m_sink;
    Width m_width;
    Note m_note;
    Prompt m_prompt = Prompt::Connecting;
    QString m_alert;
    bool m_drawn = false; // m_drawnLine stands on the terminal
    QString m_drawnLine;
};

} // namespace station
