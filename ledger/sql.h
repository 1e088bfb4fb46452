#pragma once
// Every SQL text of the ledger, by name. Where the backends' dialects
// differ (the id column, the catalogue, pattern matching, locks, the clock)
// the text differs; the C++ that runs it is the same for both.

#include <QList>
#include <QSqlError>
#include <QString>
#include <QStringList>

namespace ledger::sql {

enum class Backend { Sqlite, Postgres };

// The schema this program reads and writes. A database at a higher version
// is refused; one at a lower version is migrated up when it is opened.
inline constexpr int kSchemaVersion = 3;

// The unique indexes that are the ledger's key.
inline constexpr char kLiveIdIndex[] = "cards_live_id";
inline constexpr char kLiveReplacementIndex[] = "cards_live_replacement";
// The guard of what a reader in Mode 0 reads from a card: one row per
// reading, keyed by it, with the live Mode 0 rows and the live Mode 1/2
// rows that carry it; never both.
inline constexpr char kReadingKeyIndex[] = "readings_key";
// Gives a row's readings back when it stops being live, whichever
// statement (or person) makes it so.
inline constexpr char kReleaseTrigger[] = "cards_release_readings";

// The states that hold an ID.
inline constexpr char kLiveStates[] = "'claimed', 'issued', 'uncertain'";

enum class Stmt {
    Ping,          // -> one row
    BeginWrite,    // a transaction that takes the write lock at once (SQLite)
    BeginSnapshot, // a read transaction that sees one state throughout
    Commit,
    Rollback,
    UseWal,         // SQLite: -> the journal mode now; kept in the file once set
    ForeignKeysOff, // SQLite, outside a transaction: around a table rebuild
    ForeignKeysOn,
    ForeignKeyCheck,   // -> a row per broken reference (SQLite)
    SchemaTableExists, // -> count of tables named ledger_schema
    TableCount,        // -> count of tables of any name
    ReadVersion,       // -> version, one row per row of ledger_schema
    LockVersion,       // the same, locking the row until the transaction ends
    SetVersion,        // :version
    ReadFault,         // -> fault, fault_at
    SetFault,          // :fault :at

    KeyDefinitions,        // -> name, unique, columns, definition, sound (see KeyDefinition)
    IntegrityCheck,        // -> one line per finding, "ok" when none (SQLite; empty text)
    DuplicateIds,          // -> mode, site, data, min id, max id, count; never by an index
    DuplicateReplacements, // -> replaces, min id, max id, count; never by an index
    BrokenReplacements,    // -> id, replaces, the replaced row's state or '' when missing
    BadIdTexts,            // -> id, mode, site, data of Mode 0-2 rows not of the ID form
    ReleaseTrigger,        // -> count of the release triggers in place (enabled)
    ReadingClashes,        // -> reading, mode 0 rows, Mode 1/2 rows, a Mode 0 row, a Mode 1/2 row
                           //   of readings live rows carry in both; never by an index
    GuardMismatches,       // -> reading, mode 0 rows, Mode 1/2 rows by the rows, and by the guard
    FillGuard,             // the guard from the live rows (schema 3)
    ReadingsToFill,        // -> id, mode, site, data, blocks of live Mode 0-2 rows (schema 3)
    SetReadings,           // :id :reading1 :reading2

    StartSession,   // :desk :host :machine :space :pid :process_start :program :at -> id
    Heartbeat,      // :id; changes no row once the session was ended
    EndSession,     // :id :at
    OpenSessionsIn, // :machine :space :mine -> id, pid, process_start, space of open sessions

    Claim,             // :mode :site :data :desk :at :previous :copied :session :blocks
                       //   :reading1 :reading2 -> id
    ClaimReplacement,  // :replaces and the same -> id, or no row
    GuardReading,      // :reading :mode0 :shared -> the reading, or no row when the other
                       //   kind holds it
    ReadingHolder,     // :reading :reading2 (the same) -> the newest live row carrying it
    LiveHolder,        // :mode :site :data -> the newest live row (Row columns)
    MarkIssued,        // :id :session :read_back :blocks :reader_serial :at
    MarkError,         // :id :session :reason :blocks :at
    MarkUncertain,     // :id :session :reason :blocks :at
    MarkSetAside,      // :id :desk :session :me :stale :at :reason
    LockRow,           // :id; holds the row until the transaction ends
    SpoilUncertain,    // :id :session :at
    RowFate,           // :id :stale -> state, desk, finished_at, session, outcome_session,
                       //   the outcome's and the claim's session (desk, host, pid), claim live
    LiveReplacementOf, // :id -> id of the live row that replaces it
    LastWritten,       // :desk :mode -> site, data
    Unresolved,        // :desk :session :stale -> Row columns, oldest first
    RowsAfter,         // :after :limit -> Row columns, by id
};

QString Text(Backend backend, Stmt stmt);

// Run once on every new connection, in order; none writes to the database
// (WAL is set by UseWal once the database is known to be a ledger).
QStringList SessionSetup(Backend backend);
// Run in a transaction before a scan that must not trust the indexes.
QStringList WithoutIndexes(Backend backend);

// The step from version `from` to from + 1: its statements run in one
// transaction together with SetVersion. Ordered by from, starting at 0 (an
// empty database); a new ledger takes every step in one transaction.
struct Migration
{
    int from;
    QStringList statements;
};
QList<Migration> Migrations(Backend backend);

// What KeyDefinitions must find for each key index: unique, these columns,
// and this definition (SQLite: the CREATE statement; PostgreSQL: the
// predicate as the server prints it), whitespace runs taken as one space.
struct KeyDefinition
{
    QString name;
    QString columns; // "mode,site,data"
    QString definition;
};
QList<KeyDefinition> KeyDefinitions(Backend backend);

// The insert was refused by a unique index (SQLite's extended constraint
// codes, PostgreSQL's SQLSTATE 23505).
bool IsUniqueViolation(Backend backend, const QSqlError &error);

// The Row columns' names, in the order Row statements return them.
inline constexpr char kRowColumns[] =
    "id, mode, site, data, state, replaces, blocks, read_back, reason, desk, reader_serial, "
    "claimed_at, finished_at, previous, copied, session";

} // namespace ledger::sql
