#pragma once
// Every SQL text of the ledger, by name. Where the backends' dialects
// differ (the id column, the catalogue, pattern matching) the text differs;
// the C++ that runs it is the same for both.

#include <QList>
#include <QSqlError>
#include <QString>
#include <QStringList>

namespace ledger::sql {

enum class Backend { Sqlite, Postgres };

// The schema this program reads and writes. A database at a higher version
// is refused; one at a lower version is migrated up.
inline constexpr int kSchemaVersion = 1;

// Name of the unique indexes that are the ledger's key.
inline constexpr char kLiveIdIndex[] = "cards_live_id";
inline constexpr char kLiveReplacementIndex[] = "cards_live_replacement";

enum class Stmt {
    Ping,       // -> one row
    BeginWrite, // a transaction that takes the write lock at once (SQLite)
    Commit,
    Rollback,
    SchemaTableExists,     // -> count of tables named ledger_schema
    TableCount,            // -> count of tables of any name
    ReadVersion,           // -> version, one row per row of ledger_schema
    SetVersion,            // :version
    KeyIndexCount,         // -> how many of the two key indexes exist
    DuplicateIds,          // -> mode, site, data, min id, max id, count
    DuplicateReplacements, // -> replaces, min id, max id, count
    BadIdTexts,            // -> id, mode, site, data of Mode 0-2 rows not of the ID form
    Claim,                 // :mode :site :data :desk :at -> id
    ClaimReplacement,      // :replaces :mode :site :data :desk :at -> id, or no row
    LiveHolder,            // :mode :site :data -> the newest live row (Row columns)
    MarkIssued,            // :id :read_back :blocks :reader_serial :at
    MarkError,             // :id :reason :blocks :at
    MarkSpoiled,           // :id :at
    RowState,              // :id -> state
    LastIssued,            // :desk :mode -> site, data of the newest issued row of ID form
    Unresolved,            // :desk -> Row columns, oldest first
    AllRows,               // -> Row columns, by id
};

QString Text(Backend backend, Stmt stmt);

// Run once on every new connection, in order.
QStringList SessionSetup(Backend backend);

// The step from version `from` to from + 1: its statements run in one
// transaction together with SetVersion. Ordered by from, starting at 0 (an
// empty database).
struct Migration
{
    int from;
    QStringList statements;
};
QList<Migration> Migrations(Backend backend);

// The insert was refused by a unique index (SQLite's extended constraint
// codes, PostgreSQL's SQLSTATE 23505).
bool IsUniqueViolation(Backend backend, const QSqlError &error);

} // namespace ledger::sql
