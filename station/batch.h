#pragma once
// The station's run: the reader identified and put into the mode, then card
// after card, hands-free, through the one reader line:
//   1. wait for a card: a block-0 read answered with a block's length (a
//      blank card decodes as nothing, so a "K01F" cannot see it);
//   2. a card that already holds what this run issued is reported as
//      skipped and left as it is; any other card gets the write cycle (or
//      the Mode 3 write) with the current ID;
//   3. report the card: OK steps the ID, a failure leaves it for the next
//      card;
//   4. wait until the card has left the field, so that no card is written
//      twice.
// The run ends when --count cards came out OK, when a stop signal asked for
// it (between cards: the card in progress is always finished and reported
// first), or when the reader line was lost.
//
// What a card holds is read from block 0 first, which the presence probe
// brings anyway: a blank card's block 0 is zero and costs nothing more; a
// configured card is read and classified (cards/cardonreader.h). Every
// procedure returns its outcome, and the card's record is made from it.

#include "cards/cardonreader.h"
#include "cards/mode1format.h"
#include "cards/outcome.h"
#include "link/reasons.h"
#include "station/idsequence.h"
#include "station/options.h"
#include "station/output.h"
#include "station/record.h"
#include "station/summary.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace comms {
class ReaderLine;
}
namespace ledger {
class CardsLog;
class Ledger;
} // namespace ledger

namespace station {

class CsvReport;
class TerminalDesk;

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
    // A line for standard error (the master card read, a report refused).
    using Note = std::function<void(const QString &)>;

    // The line must have its port set (ReaderLine::SetPort); line, desk and
    // output must outlive the batch.
    Batch(comms::ReaderLine &line, TerminalDesk &desk, Output &output, BatchPlan plan,
          QObject *parent = nullptr);
    ~Batch() override;

    void setStopRequest(StopRequest stop) { m_stop = std::move(stop); }
    void setReport(CsvReport *report) { m_report = report; }
    // Every card is claimed in the ledger before it is written and its
    // outcome recorded there. An ID the ledger refuses (claimed or issued
    // before, by any desk) is reported as skipped and the same card gets
    // the next ID; a ledger that cannot record ends the run. The ledger
    // must outlive the batch and be usable.
    void setLedger(ledger::Ledger *ledger);
    void setNote(Note note) { m_note = std::move(note); }
    // How the port was named, for the reasons a person reads (link/reasons.h).
    void setPortNaming(const comms::PortNaming &naming) { m_naming = naming; }

    // Runs to the end, prints the summary and returns it. Once only.
    Summary run();

  private:
    enum class Wait { Done, Stopped, Lost };

    // Empty when connected; otherwise why not, for the summary.
    QString connectReader();
    cards::PresenceProbe probe();
    Wait waitForCard(std::string *block0);
    Wait waitForRemoval();
    bool pause();
    bool readMaster();
    Record handleCard(const std::string &block0);
    Record writeIdCard(const std::string &block0);
    bool ledgerHolds(int mode, const cards::CardId &id);
    Record writeBlocksCard(const std::string &block0);
    Record newRecord() const;
    // The card's record from its procedure's outcome.
    void recordOutcome(Record &record, const cards::WriteOutcome &outcome);
    bool lineGone() const;
    int stopSignal() const { return m_stop ? m_stop() : 0; }
    Summary end(Ending ending, const QString &reason = {});

    comms::ReaderLine &m_line;
    TerminalDesk &m_desk;
    Output &m_output;
    BatchPlan m_plan;
    StopRequest m_stop;
    CsvReport *m_report = nullptr;
    ledger::Ledger *m_ledger = nullptr;
    std::unique_ptr<ledger::CardsLog> m_log;
    QString m_fatal; // the ledger cannot record: the run ends after this card
    Note m_note;
    comms::PortNaming m_naming;
    QString m_lostReason;
    bool m_lost = false;
    bool m_stopShown = false;
    QString m_serial;
};

} // namespace station
