#pragma once
// The issued-card ledger: which Card IDs were claimed and issued, by which
// desk and when, in an SQLite file (one desk) or a PostgreSQL database
// (desks sharing a range). The database's unique key decides who holds an
// ID; the ledger keeps no lock of its own and never reads before it claims.
//
// Table cards, one row per claim, exported in this column order:
//   id             claim number, ascending, never reused
//   mode           0-3
//   site, data     the Card ID as upper-case hex (Mode 0: 2 + 8 digits,
//                  Mode 1: 8 + 8, Mode 2: 10 + 10); empty for Mode 3
//   state          claimed (a write under way, or killed under way),
//                  issued, error (the ID is free again), spoiled (a claim
//                  the operator gave up; the ID is free again)
//   replaces       for a replacement card, the id of the live row it replaces
//   blocks         the block texts written, separated by single spaces
//   read_back      the ID read back from the issued card
//   reason         why a claim ended in error
//   desk           the desk that claimed
//   reader_serial  the reader's serial number at issue
//   claimed_at, finished_at   ISO 8601 UTC with milliseconds and a Z
//                  ("2026-12-17T09:05:16.123Z"); finished_at empty while
//                  the row is claimed
// A row is live while claimed or issued. The key: at most one live row per
// (mode, site, data) of Modes 0-2 that replaces nothing, and at most one
// live replacement per replaced row.
//
// All calls are made on one thread. None throws.

#include "ledger/target.h"

#include <QIODevice>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace ledger {

namespace sql {
enum class Backend;
enum class Stmt;
} // namespace sql

// Who named the target. Only the command line may create a new SQLite file.
enum class Origin { CommandLine, Store };

struct Row
{
    qint64 id = 0;
    int mode = 0;
    QString site, data, state;
    std::optional<qint64> replaces;
    QString blocks, readBack, reason, desk, readerSerial, claimedAt, finishedAt;
};

// True when site and data are the upper-case hex ID form of mode 0-2.
bool IsIdText(int mode, const QString &site, const QString &data);

class Ledger final
{
  public:
    // Connects, creates the schema in an empty database (a database without
    // any table), migrates an older schema, and checks the rows. target must
    // not be Kind::Off. An empty desk is the host name. Never fails to
    // return an object: see usable() and reason().
    static std::unique_ptr<Ledger> Open(const Target &target, Origin origin, const QString &desk);
    ~Ledger();
    Ledger(const Ledger &) = delete;
    Ledger &operator=(const Ledger &) = delete;

    // false when no claim can be recorded: the target cannot be opened
    // (missing file or folder, not a database, a link, no write access,
    // server down), its schema is newer than this program's, it holds
    // tables but no ledger, or its key is gone (a key index dropped by hand,
    // possibly with two live rows of one ID). reason() then says why in one
    // line, naming the target. Claims then fail and outcomes return false.
    bool usable() const { return m_usable; }
    QString reason() const { return m_reason; }
    // Findings of the check at open, one line each: rows whose ID is not of
    // the ID form (resume skips them), the duplicate rows behind an unusable
    // key, a new file that kept its creator's group. Nothing is repaired:
    // no row is ever changed or deleted by the check.
    QStringList problems() const { return m_problems; }
    // Reading (LastIssued, Unresolved, ExportCsv) also works on a ledger
    // that is not usable only because its key is gone, so that it can be
    // looked into.
    const Target &target() const { return m_target; }
    const QString &desk() const { return m_desk; }

    struct Claim
    {
        enum class Result { Claimed, Taken, Failed };
        Result result = Result::Failed;
        qint64 id = 0;  // Claimed: the new row
        Row holder;     // Taken: the newest live row that holds the ID
        QString reason; // Failed: one line
    };
    // Claims a Card ID of Mode 0-2 before its first block is written: one
    // INSERT in one transaction, which the key either takes or refuses
    // (Taken; the holder is read after the refusal). site and data are hex
    // digits of either case in the mode's widths and are stored upper-case;
    // other texts fail without touching the database. replaces: the id of
    // the live row of the same ID that a replacement card replaces (the
    // holder of a Taken claim); Failed when that row is not live or holds
    // another ID; Taken when it already has a live replacement.
    Claim ClaimId(int mode, const QString &site, const QString &data,
                  std::optional<qint64> replaces = std::nullopt);
    // A Mode 3 write: recorded with site and data empty, never refused by
    // the key.
    Claim ClaimMode3();

    // Outcomes of a claim. Each changes only a row that is still claimed
    // and returns false with *why (one line) otherwise or when the commit
    // failed; the row then keeps its state.
    // Issued: the ID read back, the blocks written (texts separated by
    // single spaces), the reader's serial number.
    bool MarkIssued(qint64 id, const QString &readBack, const QString &blocks,
                    const QString &readerSerial, QString *why);
    // Error: which block was refused, no answer, read-back mismatch, line
    // lost ...; the ID is free again.
    bool MarkError(qint64 id, const QString &reason, const QString &blocks, QString *why);
    // A claim left without an outcome that the operator gives up; the ID is
    // free again.
    bool MarkSpoiled(qint64 id, QString *why);

    // The site and data of the newest ID this desk issued in mode, not
    // counting replacements and skipping rows not of the ID form; the
    // caller steps it. nullopt when there is none or it cannot be read.
    std::optional<std::pair<QString, QString>> LastIssued(int mode);
    // This desk's claims without an outcome, oldest first.
    QList<Row> Unresolved();

    // Every row, by id, as RFC 4180 CSV: CsvHeader(), then CsvRow() of each
    // row, each line ended by CR LF. false with *why when the ledger cannot
    // be read or out refuses the bytes.
    bool ExportCsv(QIODevice &out, QString *why);
    // The header line and one row's line, without the line end. A field
    // holding a comma, a quote, CR or LF is quoted, quotes doubled.
    static QString CsvHeader();
    static QString CsvRow(const Row &row);

  private:
    Ledger(const Target &target, const QString &desk);
    void open(Origin origin);
    bool connect(bool mayCreate, QString *why);
    bool ensureSchema(QString *why);
    void check();
    bool ensureConnected(QString *why);
    QSqlQuery *prepared(sql::Stmt stmt, QString *why);
    bool run(sql::Stmt stmt, QString *why);
    bool queryInt(sql::Stmt stmt, qint64 *value, QString *why);
    void fail(const QString &why);
    QString label() const;
    QString errorText(const QSqlError &error) const;
    bool mark(sql::Stmt stmt, qint64 id, const QList<std::pair<QString, QString>> &values,
              QString *why);
    enum class Insert { Done, Refused, NoRow, Failed };
    Insert insertClaim(sql::Stmt stmt, const QList<std::pair<QString, QVariant>> &values,
                       qint64 *id, QString *why);

    Target m_target;
    QString m_desk;
    sql::Backend m_backend;
    QString m_connection;
    QSqlDatabase m_db;
    std::map<sql::Stmt, QSqlQuery> m_queries;
    bool m_readable = false; // connected at this program's schema version
    bool m_usable = false;
    bool m_suspect = false; // a call failed: test the connection before the next
    QString m_reason;
    QStringList m_problems;
};

} // namespace ledger
