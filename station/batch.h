#pragma once
// The station's run: the reader identified and put into the mode, then card
// after card, hands-free, through the one reader line:
//   1. wait for a card: a block-0 read answered with a block's length (a
//      blank card decodes as nothing, so a "K01F" cannot see it);
//   2. read what the card holds: a card that holds an ID this run put on a
//      card, or one the ledger holds, is reported as skipped and left as it
//      is; any other card gets the write cycle (or the Mode 3 write) with
//      the current ID, and what it held is kept in its record;
//   3. report the card: OK steps the ID; a failed write whose ID may be on
//      the card (a block that carries it went out) names the card to be set
//      aside and steps the ID too, so that no ID goes onto two cards; a
//      write that failed before that leaves the ID for the next card;
//   4. wait until the card has left the field, so that no card is written
//      twice, or until another card lies there.
// The run ends when --count cards came out OK, when a stop signal asked for
// it (between cards: the card in progress is always finished and reported
// first), when the reader line was lost, or when every card would be
// refused (the ledger cannot record, or holds the ID Mode 3's blocks carry).
//
// Which card lies on the reader is judged by what the reader answers and
// what the card holds, never by one answer: a card has left only after
// kEmptyProbes "no card" answers in a row, or when the card in the field
// reads differently from what the station knows of the card it handled
// (the blocks it read and those the card acknowledged). A silence counts
// for neither; a card seen again after one is read again. The first probe
// after a card's tone reads the card too, so a card swapped in during the
// tone is written, not taken for the old one.

#include "cards/cardonreader.h"
#include "cards/issuelog.h"
#include "cards/mode1format.h"
#include "cards/outcome.h"
#include "link/reasons.h"
#include "station/idsequence.h"
#include "station/options.h"
#include "station/output.h"
#include "station/record.h"
#include "station/summary.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace comms {
class ReaderLine;
}
namespace ledger {
class DeskLedger;
} // namespace ledger

namespace station {

class CsvReport;
class TerminalDesk;

// "No card" answers in a row that show a card gone. A probe is answered
// within about 35 ms (its request's own pauses, a 10-byte answer at 19200
// baud), so four take about 200 ms with the pauses between them: well
// inside the half second a person needs at the least to take a card away
// and put the next one down, so the count costs no pace; and a card lying
// still that the reader misses now and then (one probe in twenty, say)
// shows four misses in a row about once in 160,000 probes. A card swapped
// faster than that is caught by its content, not by the count.
inline constexpr int kEmptyProbes = 4;
// Probes and mode queries that go unanswered this long make the reader
// silent for the operator.
inline constexpr int kSilentMs = 2000;

// What a run writes.
struct BatchPlan
{
    int mode = 0;
    std::optional<IdSequence> ids; // Modes 0-2
    Mode3Source source = Mode3Source::None;
    QStringList blocks; // Mode 3 with --blocks: eight texts of 8 hex digits
    std::optional<qint64> count;
    cards::Mode1Format mode1;
    QString desk; // the desk's name in the records
};

class Batch final : public QObject
{
    Q_OBJECT

  public:
    // The first stop signal's number, 0 while none came.
    using StopRequest = std::function<int()>;

    // The line must have its port set (ReaderLine::SetPort); line, desk and
    // output must outlive the batch. Lines for standard error (the master
    // card read, the reader not answering) go through output's note.
    Batch(comms::ReaderLine &line, TerminalDesk &desk, Output &output, BatchPlan plan,
          QObject *parent = nullptr);
    ~Batch() override;

    void setStopRequest(StopRequest stop) { m_stop = std::move(stop); }
    void setReport(CsvReport *report) { m_report = report; }
    // Every card is claimed in the ledger before it is written and its
    // outcome recorded there. An ID the ledger refuses (claimed, issued or
    // uncertain, by any desk) is reported as skipped and the same card gets
    // the next ID; a ledger that cannot record ends the run. The ledger
    // must outlive the batch and be usable.
    void setLedger(ledger::DeskLedger *ledger);
    // How the port was named, for the reasons a person reads (link/reasons.h).
    void setPortNaming(const comms::PortNaming &naming) { m_naming = naming; }

    // Runs to the end, prints the summary and returns it. Once only.
    Summary run();

  private:
    enum class Wait { Done, NewCard, Stopped, Lost };
    // What follows a card's record.
    enum class Next {
        Remove,   // wait for the card to leave
        SetAside, // the same, the card may carry an ID: it is to be kept apart
        Gone,     // the card left during its write
        Stays,    // nothing was written: the same card takes the next ID
        Again,    // the card could not be read: look at the field again
    };
    struct Handled
    {
        Record record;
        Next next = Next::Remove;
    };
    enum class Same { Yes, No, Unknown };

    // Empty when connected; otherwise why not, for the summary.
    QString connectReader();
    // One presence probe; when it is not answered, a mode query, so that
    // the reader's silence is told apart from a card that does not answer.
    cards::PresenceProbe look();
    void heard(bool answered, qint64 since);
    Wait waitForCard(std::string *block0);
    Wait waitForRemoval(std::string *block0);
    Same sameCard(const std::string &block0);
    bool pause();
    bool readMaster();
    Handled handleCard(const std::string &block0);
    Handled writeIdCard(const std::string &block0);
    Handled writeBlocksCard(const std::string &block0);
    // A card whose blocks could not all be read: looked at again, a few
    // times, then reported and left as it is.
    Handled unreadable(const cards::CardContent &content);
    // Why a card must not be written: it holds an ID this run put on a card,
    // or one the ledger holds. Empty when it may be written.
    QString heldReason(const cards::CardContent &content);
    bool ledgerHolds(int mode, const cards::CardId &id, QString *holder);
    Record newRecord() const;
    Record skipped(const cards::CardContent &content, const QString &reason) const;
    // The card's record from its procedure's outcome.
    void recordOutcome(Record &record, const cards::WriteOutcome &outcome);
    // What the card in the field holds after a write: the blocks it
    // acknowledged; a refused block may or may not have been taken.
    void knowWritten(const cards::WriteOutcome &outcome);
    bool lineGone() const;
    int stopSignal() const { return m_stop ? m_stop() : 0; }
    Summary end(Ending ending, const QString &reason = {});

    comms::ReaderLine &m_line;
    TerminalDesk &m_desk;
    Output &m_output;
    BatchPlan m_plan;
    StopRequest m_stop;
    CsvReport *m_report = nullptr;
    cards::IssueLog *m_log = nullptr; // the desk ledger's, when one is on
    bool m_triedAgain = false;        // a card that took nothing was tried again unseen
    QString m_fatal;                  // every card would be refused: the run ends after this card
    comms::PortNaming m_naming;
    QString m_lostReason;
    bool m_lost = false;
    bool m_stopShown = false;
    QString m_serial;
    // The card the station handled last, block by block, upper case; empty
    // where not known.
    std::array<std::string, cards::kCardBlocks> m_known;
    int m_unreadable = 0; // reads of the card in the field that went unanswered
    QElapsedTimer m_clock;
    std::optional<qint64> m_silentSince; // the first unanswered look of a run of them
    bool m_silent = false;               // the operator was told
};

} // namespace station
