/*
 * Keeps one named Qt database connection to a ledger, on either a SQLite file or a Postgres
 * server. The constructor picks the backend and a name that no other Connection in the process
 * shares. Open checks the driver, prepares and checks the SQLite file, opens the driver, checks
 * the file again and runs the session setup. UseWal follows Open for SQLite. The statement helpers
 * share the open session and a cache of prepared queries, and they mark the connection suspect
 * when a statement fails.
 */
#include "ledger/connection.h"

#include "ledger/sqlitefile.h"
#include "ledger/text.h"

#include <QSqlError>

#include <atomic>

namespace ledger {

using sql::Backend;
using sql::Stmt;

namespace {

// Four desks on one SQLite file wait their turn for the write lock; a
// commit with full syncs takes milliseconds, so this is only ever reached
// by a desk that hangs.
constexpr int kBusyTimeoutMs = 5000;

// Counts every Connection ever built, so each one gets its own Qt connection name, such as
// orvel-ledger-1 and then orvel-ledger-2, even across threads.
std::atomic<int> g_connections{0};

} // namespace

Connection::Connection(const Target &target)
    : m_target(target),
      m_backend(target.kind == Target::Kind::Postgres ? Backend::Postgres : Backend::Sqlite),
      m_name(QStringLiteral("orvel-ledger-%1").arg(++g_connections))
{
}

Connection::~Connection()
{
    // Cached queries hold the connection, so they go first. Then the local handle is dropped, so
    // that removeDatabase finds no handle still in use.
    m_queries.clear();
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
}

QString Connection::ErrorText(const QSqlError &error) const
{
    // The server's own message is preferred; the driver's text stands in when the server gave
    // none.
    const QString text = error.databaseText().isEmpty() ? error.driverText() : error.databaseText();
    return Scrub(text.simplified());
}

void Connection::Close()
{
    m_queries.clear();
    if (m_db.isValid()) m_db.close();
}

bool Connection::Open(bool mayCreate, QString *why, QStringList *findings, bool *created)
{
    const bool sqlite = m_backend == Backend::Sqlite;
    const QString driver = sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL");
    // Set before any check, so every failure path reports false.
    if (created) *created = false;
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        *why = QStringLiteral("Qt's %1 driver is not installed (Debian package %2)")
                   .arg(driver, sqlite ? QStringLiteral("libqt6sql6-sqlite")
                                       : QStringLiteral("libqt6sql6-psql"));
        return false;
    }
    // Stays default-built for Postgres; its identity is read only when the backend is SQLite.
    sqlitefile::Prepared file;
    if (sqlite) {
        file = sqlitefile::Prepare(m_target.path, mayCreate);
        if (findings) *findings << file.findings;
        if (!file.ok) {
            *why = file.reason;
            if (file.missing)
                *why += QStringLiteral("; create one with: ") + CreateCommand(m_target);
            return false;
        }
        if (created) *created = file.created;
        // An empty file is no ledger, and opening it would write to it.
        if (file.empty && !mayCreate) {
            *why = QStringLiteral("holds no ledger; create one with: ") + CreateCommand(m_target);
            return false;
        }
        // Kept for UseWal, which checks the file again after the journal files appear.
        m_identity = file.identity;
    }
    // Queries prepared on an earlier session are dropped before the connection is opened again.
    m_queries.clear();
    // The named connection is added once per object; reopening after Close reuses it.
    if (!m_db.isValid()) m_db = QSqlDatabase::addDatabase(driver, m_name);
    if (sqlite) {
        m_db.setDatabaseName(m_target.path);
        m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    } else {
        m_db.setHostName(m_target.host);
        m_db.setPort(m_target.port);
        m_db.setDatabaseName(m_target.database);
        m_db.setUserName(m_target.user);
        m_db.setConnectOptions(PostgresConnectOptions(m_target));
    }
    if (!m_db.open()) {
        *why =
            (sqlite ? QStringLiteral("cannot be opened: ") : QStringLiteral("cannot connect: ")) +
            ErrorText(m_db.lastError());
        return false;
    }
    // The file is checked again against the identity taken before the driver opened it; a mismatch
    // closes the connection again.
    if (sqlite && !sqlitefile::StillSafe(m_target.path, file.identity, why)) {
        m_db.close();
        return false;
    }
    // The first setup statement that fails closes the connection, so Open never leaves it half set
    // up.
    for (const QString &statement : sql::SessionSetup(m_backend)) {
        QSqlQuery q(m_db);
        if (!q.exec(statement)) {
            *why = QStringLiteral("cannot be set up: ") + ErrorText(q.lastError());
            m_db.close();
            return false;
        }
    }
    // A fresh session starts trusted.
    m_suspect = false;
    return true;
}

bool Connection::UseWal(QString *why, QStringList *findings)
{
    const QString statement = sql::Text(m_backend, Stmt::UseWal);
    // No statement for this backend means there is nothing to switch.
    if (statement.isEmpty()) return true;
    QSqlQuery q(m_db);
    // A file system without shared memory keeps the rollback journal; other
    // programs still in it may keep it from changing now (the next opening
    // tries again). Either way the ledger works, only slower.
    if (!q.exec(statement)) {
        // The journal-mode statement returns the mode now in force as one row, so a success can
        // still report another mode.
        if (findings)
            *findings << QStringLiteral("%1 could not be switched to WAL: %2")
                             .arg(m_target.path, ErrorText(q.lastError()));
    } else if (findings && q.next() &&
               q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        *findings << QStringLiteral("%1 runs with the %2 journal, not WAL")
                         .arg(m_target.path, q.value(0).toString());
    }
    // The result is released before the file is checked.
    q.finish();
    // The journal files exist now; they must be what the driver made.
    return sqlitefile::StillSafe(m_target.path, m_identity, why);
}

bool Connection::Exec(const QString &text, QString *why)
{
    if (text.isEmpty()) return true;
    QSqlQuery q(m_db);
    if (q.exec(text)) return true;
    if (why) *why = ErrorText(q.lastError());
    // Only failures here and in Prepared mark the connection suspect; QueryInt leaves the flag as
    // it is.
    m_suspect = true;
    return false;
}

bool Connection::Run(Stmt stmt, QString *why)
{
    return Exec(sql::Text(m_backend, stmt), why);
}

QSqlQuery *Connection::Prepared(Stmt stmt, QString *why)
{
    // Each Stmt is prepared at most once per session and then reused.
    auto it = m_queries.find(stmt);
    if (it == m_queries.end()) {
        QSqlQuery q(m_db);
        if (!q.prepare(sql::Text(m_backend, stmt))) {
            if (why) *why = ErrorText(q.lastError());
            m_suspect = true;
            return nullptr;
        }
        // Map nodes do not move, so the returned pointer holds until the map is next cleared by
        // Close, Open or the destructor.
        it = m_queries.emplace(stmt, std::move(q)).first;
    }
    return &it->second;
}

bool Connection::QueryInt(Stmt stmt, qint64 *value, QString *why)
{
    QSqlQuery q(m_db);
    // A statement that runs but yields no row counts as a failure.
    if (!q.exec(sql::Text(m_backend, stmt)) || !q.next()) {
        if (why) *why = ErrorText(q.lastError());
        return false;
    }
    *value = q.value(0).toLongLong();
    return true;
}

} // namespace ledger
