#pragma once
// The issued-card ledger: which Card IDs were claimed and issued, by which
// desk and when, in an SQLite file (one desk) or a PostgreSQL database
// (desks sharing a range). The database's unique key decides who holds an
// ID; the ledger keeps no lock of its own and never reads before it claims.
//
// Table cards, one row per claim (the export's columns: csv.h):
//   id             claim number, ascending, never reused
//   mode           0-3
//   site, data     the Card ID as upper-case hex (Mode 0: 2 + 8 digits,
//                  Mode 1: 8 + 8, Mode 2: 10 + 10); empty for a Mode 3 row
//   state          claimed (a write under way, or cut off under way),
//                  issued, uncertain (the write failed after a block that
//                  carries the ID went out: the ID may be on a card),
//                  error (nothing that carries the ID reached a card; the ID
//                  is free again), spoiled (a person gave the claim up; the
//                  ID is free again)
//   replaces       for a replacement card, the id of the row it replaces
//   blocks, read_back, reason, desk, reader_serial
//   claimed_at, finished_at   ISO 8601 UTC with milliseconds and a Z
//   previous       what the card held before it was written; empty: blank
//   copied         1: a Mode 0-2 row written as a Mode 3 copy of blocks
//                  that decode to its ID
//   session        the running program that claimed it (table sessions)
//   reading1, reading2   what a reader in Mode 0 reads from the row's card
//                  (10 hex digits, page 1 and 2), empty for none; not
//                  exported
// A row is live, and holds its ID, while claimed, issued or uncertain. The
// key: at most one live row per (mode, site, data) of Modes 0-2 that
// replaces nothing, and at most one live replacement per replaced row.
// Across modes, table readings guards what a reader in Mode 0 reads: a
// reading is held by the live Mode 0 rows of one ID or by the live Mode
// 1/2 rows that carry it, never by both. A claim counts its readings in,
// in its own transaction; a trigger counts them out when the row stops
// being live. Every claim confirms the key's definitions before it commits.
//
// Each program that claims is a session of the ledger: a row in sessions
// whose heartbeat, on the database's clock, it refreshes while it runs (a
// thread of its own with a connection of its own, heartbeat.h), ended when
// the ledger is closed. A claim belongs to its session: only that program
// gives it an outcome, and nobody else sees it as unresolved while the
// session lives. A session counts as ended once ended, once its heartbeat
// is older than the staleness limit (three beats), or at once when it ran
// on this machine (same boot id, same process namespace) and a readable
// /proc shows its process (pid and start time) gone. Nothing else ends
// one: a process that cannot be looked at, or another boot id (a machine
// rebooted, or a clone of it running now), leaves it to the heartbeat.
//
// All calls are made on one thread. None throws.

#include "cards/cardid.h"
#include "cards/readings.h"
#include "ledger/target.h"

#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QSqlQuery;

namespace ledger {

class Connection;
class Heartbeat;
namespace sql {
enum class Stmt;
} // namespace sql

struct Row
{
    qint64 id = 0;
    int mode = 0;
    QString site, data, state;
    std::optional<qint64> replaces;
    QString blocks, readBack, reason, desk, readerSerial, claimedAt, finishedAt;
    QString previous;        // what the card held before; empty: blank
    bool copy = false;       // a Mode 0-2 row written as a Mode 3 copy
    bool ownSession = false; // claimed by this program, in this run
};

// True when site and data are the upper-case hex ID form of mode 0-2.
bool IsIdText(int mode, const QString &site, const QString &data);

// A desk's name goes into every row and onto every line about it, so it
// holds no control character (nor a line or paragraph separator). false
// with *why (one line, the name shown with its control characters as
// \u escapes) when it does. An empty name is the host name's.
bool CheckDeskName(const QString &desk, QString *why);

// How sessions are kept. A session whose heartbeat is older than staleMs
// has ended: three beats, so that one slow beat ends nothing. The beats
// run on their own thread, so a busy program still beats.
struct SessionTiming
{
    int heartbeatMs = 15000; // 0: no heartbeat thread
    qint64 staleMs = 3 * 15000;
    // Where this machine's processes are looked at (tests point it at a
    // tree of their own).
    QString procRoot = QStringLiteral("/proc");

    static SessionTiming Beating(int heartbeatMs)
    {
        SessionTiming t;
        t.heartbeatMs = heartbeatMs;
        t.staleMs = 3 * qint64(heartbeatMs);
        return t;
    }
};

// A Card ID to claim before its first block goes to a card.
struct ClaimRequest
{
    int mode = 0;                   // 0..2
    cards::CardId id;               // claimed only in its exact form (cards::ExactId)
    std::optional<qint64> replaces; // a replacement card: the row it replaces
    bool copy = false;              // a Mode 3 write whose blocks carry this ID
    QString previous;               // what the card held before; empty: blank
    QString blocks;                 // the blocks about to be written, separated by spaces
    // What a reader in Mode 0 reads from those blocks (cards::ReadingsOf).
    // A Mode 0 ID and a Mode 2 site are their own page 1's reading and are
    // counted whether listed or not.
    std::vector<cards::FrameReading> frames;
};

class Ledger final
{
  public:
    // Connects and migrates an older schema (in one transaction); never
    // creates a ledger. target must not be Kind::Off. An empty desk is the
    // host name. Never fails to return an object: see usable() and reason().
    static std::unique_ptr<Ledger> Open(const Target &target, const QString &desk,
                                        const SessionTiming &timing = {});
    // Creates a new ledger at target: an SQLite file that does not exist
    // (mode 0664, the folder's group) or exists empty, or the schema in a
    // PostgreSQL database whose schema holds no table. Refuses anything
    // else. false with *why (one line); *findings gets what is not fatal.
    static bool Create(const Target &target, QString *why, QStringList *findings = nullptr);

    ~Ledger(); // ends this program's session
    Ledger(const Ledger &) = delete;
    Ledger &operator=(const Ledger &) = delete;

    // false when no claim can be recorded: the target cannot be opened
    // (missing file or folder, no ledger in it, not a database, a link, no
    // write access, server down), its schema is newer than this program's,
    // it holds tables but no ledger, its key is not what the ledger relies
    // on (an index missing, not unique, or of other columns or predicate),
    // a check found it faulty, or the desk name is refused. reason() then
    // says why in one line, naming the target. Claims then fail.
    bool usable() const { return m_usable; }
    QString reason() const { return m_reason; }
    // Findings of the opening that do not stop it, one line each: the
    // duplicate rows behind a broken key, a file kept in another journal
    // mode than WAL, a schema migrated. Nothing is repaired. (Rows whose ID
    // is not of the ID form are the full check's notes: finding them takes
    // a scan of every row.)
    QStringList problems() const { return m_problems; }
    // Reading (HolderOf, LastWritten, Unresolved, ExportCsv, Check) also
    // works on a ledger that is not usable only because of its key or a
    // check's finding, so that it can be looked into.
    bool readable() const { return m_readable; }
    const Target &target() const { return m_target; }
    const QString &desk() const { return m_desk; }

    struct Claim
    {
        // Crossed: a reader in Mode 0 reads a page of these blocks as an
        // ID held by a row of the other kind (a Mode 0 row, or Mode 1/2
        // rows); no replacement can settle that.
        enum class Result { Claimed, Taken, Crossed, Failed };
        Result result = Result::Failed;
        qint64 id = 0;               // Claimed: the new row
        Row holder;                  // Taken, Crossed: the newest live row that holds it
        cards::FrameReading reading; // Crossed: the page and what it reads as
        QString reason;              // Failed: one line
    };
    // Claims a Card ID of Mode 0-2: one INSERT in one transaction, which
    // the key either takes or refuses (Taken; the holder is read after the
    // refusal). Only ASCII hex digits of the mode's widths are claimed
    // (letters raised in ASCII alone); anything else fails without touching
    // the database. A replacement names the row it replaces: an issued or
    // uncertain row of the same ID (Failed otherwise); Taken when that row
    // already has a live replacement.
    Claim ClaimId(const ClaimRequest &request);
    Claim ClaimId(int mode, const QString &site, const QString &data,
                  std::optional<qint64> replaces = std::nullopt);
    // A Mode 3 write whose blocks carry no ID: a Mode 3 row, never refused
    // by the key.
    Claim ClaimCopy(const QString &previous = QString(), const QString &blocks = QString());

    struct Lookup
    {
        bool ok = false;           // false: the ledger could not be asked (reason)
        std::optional<Row> holder; // ok: the newest live row holding the ID
        QString reason;
    };
    // Who holds the ID now: the newest live row of (mode, site, data),
    // replacements included, by an index. The ID as ClaimId takes it.
    Lookup HolderOf(int mode, const cards::CardId &id);
    // The newest live row, of any mode, whose card a reader in Mode 0
    // reads as reading (10 hex digits, cards::ReadingKey).
    Lookup HolderOfReading(const QString &reading);

    // Outcomes of a claim. Each changes only a row still claimed by this
    // program and returns false otherwise, with *why (one line) saying what
    // the row is now and who made it so, or that the commit failed.
    // Issued: the ID read back, the blocks written (texts separated by
    // single spaces), the reader's serial number.
    bool MarkIssued(qint64 id, const QString &readBack, const QString &blocks,
                    const QString &readerSerial, QString *why);
    // Error: nothing that carries the ID reached a card; the ID is free.
    bool MarkError(qint64 id, const QString &reason, const QString &blocks, QString *why);
    // Uncertain: a block that carries the ID went out and the write failed;
    // the ID stays held until a person decides.
    bool MarkUncertain(qint64 id, const QString &reason, const QString &blocks, QString *why);
    // A person's decision on a claim of this desk left without an outcome
    // (one of this program, or of a program whose session has ended): its
    // card may carry the ID, so it is set aside to be settled by reading
    // it: uncertain, the ID still held, the reason saying at which desk and
    // when. A claim of another live session is refused, and nothing else
    // is changed.
    bool MarkSetAside(qint64 id, QString *why);
    // A person's decision on an uncertain row, once its card was found and
    // destroyed: spoiled, the ID free again. Refused while a live row
    // replaces it (its ID is on that card).
    bool MarkUncertainSpoiled(qint64 id, QString *why);

    // The site and data of the newest ID this desk wrote to a card in
    // mode: issued or uncertain, first writes and retries of an uncertain
    // write; not replacements of an issued card, not copies, not rows of a
    // form other than the ID's. The caller steps it. ok false (reason, one
    // line) when it cannot be read: never taken for an empty ledger.
    struct Last
    {
        bool ok = false;
        std::optional<cards::CardId> id; // ok: none when the desk wrote none
        QString reason;
    };
    Last LastWritten(int mode);
    // This desk's claims without an outcome whose session has ended,
    // oldest first. Claims of this program and of other live sessions are
    // not listed. ok false (reason) when they cannot be read.
    struct OpenClaims
    {
        bool ok = false;
        QList<Row> rows;
        QString reason;
    };
    OpenClaims Unresolved();

    // The full check: SQLite's integrity check, the key's definitions, and
    // scans made without the indexes for two live rows of one ID that
    // replace nothing, two live replacements of one row, and live
    // replacements of rows that no longer hold their ID; and a scan for
    // rows whose ID is not of the ID form. One line per finding.
    struct CheckResult
    {
        // What the ledger relies on is broken. Recorded in the ledger, which
        // then refuses every claim, in this program and in every program
        // that opens it, until a check finds no fault.
        QStringList faults;
        // Rows of Modes 0-2 whose ID is not of the ID form, edited by hand:
        // resume passes over them; nothing stops.
        QStringList notes;
        bool sound() const { return faults.isEmpty(); }
    };
    CheckResult Check();

    // Every row, by id, as RFC 4180 CSV (csv.h), streamed in batches from
    // one snapshot. false with *why when the ledger cannot be read or out
    // refuses the bytes.
    bool ExportCsv(QIODevice &out, QString *why);
    // The header line and one row's line, without the line end (csv.h).
    static QString CsvHeader();
    static QString CsvRow(const Row &row);

  private:
    Ledger(const Target &target, const QString &desk, const SessionTiming &timing);
    void open();
    bool migrate(QString *why);
    void checkAtOpen();
    QStringList keyFaults();
    bool keyHolds(QString *why, bool inTransaction);
    void recordFault(const QString &fault);
    QStringList scanFaults();
    QStringList badIdNotes();
    bool ensureConnected(QString *why);
    bool ensureSession(QString *why);
    void checkSession();
    void reapSessionsHere();
    void endSession();
    void fail(const QString &why);
    QString label() const;
    bool mark(sql::Stmt stmt, qint64 id, const QList<std::pair<QString, QString>> &values,
              const QString &state, QString *why);
    QString fate(qint64 id, const QString &wanted);
    std::optional<QString> faultRecorded();
    enum class Insert { Done, Refused, Crossed, NoRow, KeyBroken, Failed };
    Insert insertClaim(sql::Stmt stmt, const QList<std::pair<QString, QVariant>> &values,
                       const std::vector<std::pair<QString, int>> &readings, qint64 *id,
                       QString *why, QString *crossed = nullptr);
    Claim refusedClaim(const cards::CardId &id, int mode, std::optional<qint64> replaces);
    Row rowOf(const QSqlQuery &q) const;

    Target m_target;
    QString m_desk;
    SessionTiming m_timing;
    std::unique_ptr<Connection> m_conn;
    std::unique_ptr<Heartbeat> m_heart;       // from this program's first write
    qint64 m_session = 0;                     // 0 until this program first writes
    std::map<qint64, qint64> m_claimSessions; // row -> the session it was claimed in
    bool m_readable = false;
    bool m_usable = false;
    QString m_reason;
    QStringList m_problems;
};

} // namespace ledger
