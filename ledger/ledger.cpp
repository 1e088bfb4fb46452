/*
 * Keeps the card-ID ledger in a SQLite file or a PostgreSQL database through Qt SQL. Open
 * connects, brings the schema up to sql::kSchemaVersion one migration at a time, and then checks
 * the unique keys and ID texts, setting m_readable and m_usable. A claim inserts a row under a
 * unique key inside a write transaction; a refusal by that key is answered by reading the live
 * holder, and the marks then move a claimed row to issued, error or spoiled. Any failed statement
 * sets m_suspect, so the next call goes through ensureConnected, which pings and, if needed,
 * reconnects and checks the schema version again. Prepared queries are cached per statement and
 * dropped on reconnect.
 */
#include "ledger/ledger.h"

#include "ledger/sql.h"
#include "ledger/sqlitefile.h"

#include <QDateTime>
#include <QSqlError>
#include <QSysInfo>
#include <QVariant>

#include <algorithm>

namespace ledger {

using sql::Backend;
using sql::Stmt;

namespace {

// Four desks on one SQLite file wait their turn for the write lock; a
// commit with full syncs takes milliseconds, so this is only ever reached
// by a desk that hangs.
constexpr int kBusyTimeoutMs = 5000;
// A refused claim whose holder ended before it could be read is tried again.
constexpr int kClaimAttempts = 3;
// Desks opening a new PostgreSQL ledger at once race to create the schema;
// the losers find it made when they try again.
constexpr int kSchemaAttempts = 3;
// Findings listed one by one before the rest are counted.
constexpr int kListedFindings = 20;

// Incremented for each Ledger built, giving each one its own Qt connection name, such as
// orvel-ledger-1 and then orvel-ledger-2.
int g_connections = 0;

// UTC with milliseconds, in ISO form; bound as :at for claims and marks.
QString Now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

struct Widths
{
    int site;
    int data;
};

// Hex digits of site and data per mode; for example, Mode 0 is "0A" + "00D507D0". Mode 3 and any
// other mode have no ID, which makes IsIdText false and ClaimId refuse.
std::optional<Widths> IdWidths(int mode)
{
    switch (mode) {
    case 0:
        return Widths{2, 8};
    case 1:
        return Widths{8, 8};
    case 2:
        return Widths{10, 10};
    default:
        return std::nullopt;
    }
}

// True for an empty text; the length check lives in IsIdText. Lower-case digits fail here, so
// ClaimId upper-cases its input first.
bool IsUpperHex(const QString &text)
{
    for (const QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) return false;
    return true;
}

// Relies on the selected columns coming in this order; a NULL replaces column leaves the optional
// unset.
Row RowFrom(const QSqlQuery &q)
{
    Row r;
    r.id = q.value(0).toLongLong();
    r.mode = q.value(1).toInt();
    r.site = q.value(2).toString();
    r.data = q.value(3).toString();
    r.state = q.value(4).toString();
    if (!q.value(5).isNull()) r.replaces = q.value(5).toLongLong();
    r.blocks = q.value(6).toString();
    r.readBack = q.value(7).toString();
    r.reason = q.value(8).toString();
    r.desk = q.value(9).toString();
    r.readerSerial = q.value(10).toString();
    r.claimedAt = q.value(11).toString();
    r.finishedAt = q.value(12).toString();
    return r;
}

// Quotes only a text holding a comma, a quote, CR or LF, doubling its quotes: a"b becomes "a""b".
QString CsvField(const QString &text)
{
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\r') &&
        !text.contains(u'\n'))
        return text;
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

// For example, "Mode 0 ID 0A 00D507D0".
QString IdText(int mode, const QString &site, const QString &data)
{
    return QStringLiteral("Mode %1 ID %2 %3").arg(mode).arg(site, data);
}

// Reasons are shown on one line; a path may hold a line break.
QString OneLine(QString text)
{
    text.replace(u'\n', u' ');
    text.replace(u'\r', u' ');
    return text;
}

// Every failure reason is flattened to one line.
Ledger::Claim Failed(const QString &reason)
{
    Ledger::Claim c;
    c.result = Ledger::Claim::Result::Failed;
    c.reason = OneLine(reason);
    return c;
}

} // namespace

// Needs a known mode, exact widths and upper-case hex in both parts: Mode 1 takes 8 + 8 digits, so
// a 7-digit site fails.
bool IsIdText(int mode, const QString &site, const QString &data)
{
    const auto widths = IdWidths(mode);
    return widths && site.size() == widths->site && data.size() == widths->data &&
           IsUpperHex(site) && IsUpperHex(data);
}

// Always returns a Ledger, even one that failed to open; callers check usable() and reason().
std::unique_ptr<Ledger> Ledger::Open(const Target &target, Origin origin, const QString &desk)
{
    std::unique_ptr<Ledger> ledger(new Ledger(target, desk));
    ledger->open(origin);
    return ledger;
}

// An empty desk name becomes the host name; any target that is not PostgreSQL uses the SQLite
// backend.
Ledger::Ledger(const Target &target, const QString &desk)
    : m_target(target), m_desk(desk.isEmpty() ? QSysInfo::machineHostName() : desk),
      m_backend(target.kind == Target::Kind::Postgres ? Backend::Postgres : Backend::Sqlite),
      m_connection(QStringLiteral("orvel-ledger-%1").arg(++g_connections))
{
}

// The cached queries go first, and m_db is reset before removeDatabase, so that no query or handle
// still uses the connection when Qt removes it.
Ledger::~Ledger()
{
    m_queries.clear();
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

QString Ledger::label() const
{
    return QStringLiteral("ledger %1").arg(m_target.text);
}

QString Ledger::errorText(const QSqlError &error) const
{
    // Prefers the server's text over the driver's; simplified() collapses line breaks and runs of
    // spaces.
    const QString text = error.databaseText().isEmpty() ? error.driverText() : error.databaseText();
    return text.simplified();
}

void Ledger::fail(const QString &why)
{
    m_usable = false;
    m_reason = OneLine(label() + QStringLiteral(": ") + why);
}

// A file may be created only when the ledger was named on the command line. check() alone can set
// m_usable, so a ledger that connects but fails the check stays readable but unusable.
void Ledger::open(Origin origin)
{
    if (m_target.kind == Target::Kind::Off) {
        fail(QStringLiteral("the ledger is off"));
        return;
    }
    QString why;
    if (!connect(origin == Origin::CommandLine, &why) || !ensureSchema(&why)) {
        fail(why);
        return;
    }
    m_readable = true;
    check();
}

// Used both at open and on reconnect; a reconnect passes mayCreate false, so a ledger that
// vanished is never made again.
bool Ledger::connect(bool mayCreate, QString *why)
{
    const bool sqlite = m_backend == Backend::Sqlite;
    const QString driver = sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        *why = QStringLiteral("Qt's %1 driver is not installed (Debian package %2)")
                   .arg(driver, sqlite ? QStringLiteral("libqt6sql6-sqlite")
                                       : QStringLiteral("libqt6sql6-psql"));
        return false;
    }
    // For SQLite, the file is prepared first; its findings become problems even when it can be
    // used, and file.identity is kept for the checks below.
    sqlitefile::Prepared file;
    if (sqlite) {
        file = sqlitefile::Prepare(m_target.path, mayCreate);
        m_problems << file.findings;
        if (!file.ok) {
            *why = file.reason;
            return false;
        }
    }
    // The connection is added once per Ledger; a reconnect reuses it with the same settings.
    if (!m_db.isValid()) m_db = QSqlDatabase::addDatabase(driver, m_connection);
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
            errorText(m_db.lastError());
        return false;
    }
    // Checked right after opening and again after setup, with m_db closed when either check fails.
    if (sqlite && !sqlitefile::StillSafe(m_target.path, file.identity, why)) {
        m_db.close();
        return false;
    }
    // On SQLite, a journal_mode answer other than wal is recorded as a problem but does not stop
    // the open.
    for (const QString &statement : sql::SessionSetup(m_backend)) {
        QSqlQuery q(m_db);
        if (!q.exec(statement)) {
            *why = QStringLiteral("cannot be set up: ") + errorText(q.lastError());
            m_db.close();
            return false;
        }
        // A file system without shared memory keeps the rollback journal.
        if (statement.contains(QLatin1String("journal_mode")) && q.next() &&
            q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            m_problems << QStringLiteral("%1 runs with the %2 journal, not WAL")
                              .arg(m_target.path, q.value(0).toString());
    }
    // The journal files exist now; they must be what the driver made.
    if (sqlite && !sqlitefile::StillSafe(m_target.path, file.identity, why)) {
        m_db.close();
        return false;
    }
    return true;
}

// A failed statement marks the connection suspect, so the next public call pings before using it.
bool Ledger::run(Stmt stmt, QString *why)
{
    // Transaction control cannot be prepared on every backend.
    QSqlQuery q(m_db);
    if (q.exec(sql::Text(m_backend, stmt))) return true;
    if (why) *why = errorText(q.lastError());
    m_suspect = true;
    return false;
}

// A statement is prepared once per connection and reused through the returned pointer; a failed
// prepare is not cached, so it is tried again next time.
QSqlQuery *Ledger::prepared(Stmt stmt, QString *why)
{
    auto it = m_queries.find(stmt);
    if (it == m_queries.end()) {
        QSqlQuery q(m_db);
        if (!q.prepare(sql::Text(m_backend, stmt))) {
            if (why) *why = errorText(q.lastError());
            m_suspect = true;
            return nullptr;
        }
        it = m_queries.emplace(stmt, std::move(q)).first;
    }
    return &it->second;
}

// Unlike run, why must not be null here. A statement that returns no row counts as a failure, with
// the query's error text.
bool Ledger::queryInt(Stmt stmt, qint64 *value, QString *why)
{
    QSqlQuery q(m_db);
    if (!q.exec(sql::Text(m_backend, stmt)) || !q.next()) {
        *why = errorText(q.lastError());
        return false;
    }
    *value = q.value(0).toLongLong();
    return true;
}

// Each pass runs in one write transaction: it reads the version and, if that is older, applies the
// one migration from it, commits, and loops to read again. Schema version 3 and then 4 thus take
// two passes. The retry lambda rolls back and allows kSchemaAttempts tries of a failed read or
// migration.
bool Ledger::ensureSchema(QString *why)
{
    for (int attempt = 1;; ++attempt) {
        QString error;
        auto retry = [&] {
            run(Stmt::Rollback, nullptr);
            return attempt < kSchemaAttempts;
        };
        // Failing to begin is not retried.
        if (!run(Stmt::BeginWrite, &error)) {
            *why = QStringLiteral("cannot be read: ") + error;
            return false;
        }
        // Tables first: another desk making the schema may commit between
        // the two reads, and what it commits only adds tables.
        qint64 tables = 0;
        qint64 exists = 0;
        qint64 version = 0;
        if (!queryInt(Stmt::TableCount, &tables, &error) ||
            (tables > 0 && !queryInt(Stmt::SchemaTableExists, &exists, &error))) {
            if (retry()) continue;
            *why = QStringLiteral("cannot be read: ") + error;
            return false;
        }
        // A database with no tables has version 0 and gets the migration from 0; a database with
        // tables of its own is never touched.
        if (exists == 0) {
            if (tables > 0) {
                run(Stmt::Rollback, nullptr);
                *why = QStringLiteral("holds tables but no ledger; a ledger is only made in an "
                                      "empty database");
                return false;
            }
        } else {
            QSqlQuery q(m_db);
            int rows = 0;
            if (q.exec(sql::Text(m_backend, Stmt::ReadVersion)))
                while (q.next()) {
                    version = q.value(0).toLongLong();
                    ++rows;
                }
            // Both a failed read and anything but exactly one version row stop the open.
            if (!q.isActive() || rows != 1) {
                const QString problem = q.isActive() ? QStringLiteral("its ledger_schema table "
                                                                      "holds %1 rows, not one")
                                                           .arg(rows)
                                                     : errorText(q.lastError());
                q.finish();
                run(Stmt::Rollback, nullptr);
                *why = QStringLiteral("cannot be read: ") + problem;
                return false;
            }
        }
        if (version > sql::kSchemaVersion) {
            run(Stmt::Rollback, nullptr);
            *why = QStringLiteral("its schema is version %1, newer than this program's %2; use a "
                                  "newer program (the ledger is left as it is)")
                       .arg(version)
                       .arg(sql::kSchemaVersion);
            return false;
        }
        // Nothing to do: the read-only transaction is rolled back.
        if (version == sql::kSchemaVersion) {
            run(Stmt::Rollback, nullptr);
            return true;
        }
        // Only a migration whose from equals the current version applies; a gap in the list stops
        // the open.
        const QList<sql::Migration> migrations = sql::Migrations(m_backend);
        const auto step = std::find_if(migrations.begin(), migrations.end(),
                                       [&](const sql::Migration &m) { return m.from == version; });
        if (step == migrations.end()) {
            run(Stmt::Rollback, nullptr);
            *why =
                QStringLiteral("its schema version %1 is not known to this program").arg(version);
            return false;
        }
        bool ok = true;
        for (const QString &statement : step->statements) {
            QSqlQuery q(m_db);
            if (!q.exec(statement)) {
                error = errorText(q.lastError());
                ok = false;
                break;
            }
        }
        if (ok) {
            QSqlQuery q(m_db);
            ok = q.prepare(sql::Text(m_backend, Stmt::SetVersion));
            // Each migration advances the version by exactly one.
            q.bindValue(QStringLiteral(":version"), int(version + 1));
            ok = ok && q.exec();
            if (!ok) error = errorText(q.lastError());
        }
        // After a commit the loop reads the version again, so the next migration, if any, runs in
        // a transaction of its own.
        if (ok && run(Stmt::Commit, &error)) continue; // on to the next version, if any
        if (retry()) continue;
        *why = QStringLiteral("its schema cannot be brought to version %1: %2")
                   .arg(version + 1)
                   .arg(error);
        return false;
    }
}

// Exactly two key indexes must exist, named by sql::kLiveIdIndex and sql::kLiveReplacementIndex.
// Bad ID texts are only reported, while a missing index leaves the ledger readable but unusable.
void Ledger::check()
{
    QString why;
    qint64 indexes = 0;
    if (!queryInt(Stmt::KeyIndexCount, &indexes, &why)) {
        m_readable = false;
        fail(QStringLiteral("cannot be checked: ") + why);
        return;
    }
    QStringList duplicates;
    if (indexes != 2) {
        // With the key intact no two live rows can share an ID; without it,
        // name the rows that do.
        QSqlQuery q(m_db);
        if (q.exec(sql::Text(m_backend, Stmt::DuplicateIds)))
            while (q.next()) {
                const QString id =
                    IdText(q.value(0).toInt(), q.value(1).toString(), q.value(2).toString());
                const qint64 count = q.value(5).toLongLong();
                // Two rows are named by their ids; more are given as a count with the first and
                // last id.
                duplicates << (count == 2 ? QStringLiteral("rows %1 and %2 both hold %3 live")
                                                .arg(q.value(3).toLongLong())
                                                .arg(q.value(4).toLongLong())
                                                .arg(id)
                                          : QStringLiteral("%1 rows from %2 to %3 hold %4 live")
                                                .arg(count)
                                                .arg(q.value(3).toLongLong())
                                                .arg(q.value(4).toLongLong())
                                                .arg(id));
            }
        QSqlQuery r(m_db);
        if (r.exec(sql::Text(m_backend, Stmt::DuplicateReplacements)))
            while (r.next())
                duplicates << QStringLiteral("%1 live rows from %2 to %3 replace row %4")
                                  .arg(r.value(3).toLongLong())
                                  .arg(r.value(1).toLongLong())
                                  .arg(r.value(2).toLongLong())
                                  .arg(r.value(0).toLongLong());
        m_problems << duplicates;
    }

    QSqlQuery bad(m_db);
    bad.setForwardOnly(true);
    int badRows = 0;
    if (bad.exec(sql::Text(m_backend, Stmt::BadIdTexts))) {
        while (bad.next()) {
            // Every bad row is counted, but only the first kListedFindings are listed: with 25
            // such rows, 20 lines are listed and then "5 more rows hold IDs not of that form".
            if (++badRows > kListedFindings) continue;
            const int mode = bad.value(1).toInt();
            const auto widths = IdWidths(mode);
            m_problems << QStringLiteral("row %1 holds Mode %2 ID \"%3\" \"%4\", not %5 + %6 "
                                         "upper-case hex digits; resume skips it")
                              .arg(bad.value(0).toLongLong())
                              .arg(mode)
                              .arg(bad.value(2).toString(), bad.value(3).toString())
                              .arg(widths ? widths->site : 0)
                              .arg(widths ? widths->data : 0);
        }
        if (badRows > kListedFindings)
            m_problems << QStringLiteral("%1 more rows hold IDs not of that form")
                              .arg(badRows - kListedFindings);
    } else {
        m_problems << QStringLiteral("the IDs could not be checked: ") + errorText(bad.lastError());
    }

    // The reason leads with the first duplicate when there is one, so the rows to settle are
    // named.
    if (indexes != 2) {
        fail((duplicates.isEmpty() ? QStringLiteral("its unique key (index %1 or %2) is missing")
                                         .arg(QLatin1String(sql::kLiveIdIndex),
                                              QLatin1String(sql::kLiveReplacementIndex))
                                   : duplicates.first() + QStringLiteral(" and its unique key is "
                                                                         "gone")) +
             QStringLiteral(", so it cannot refuse an ID twice; nothing is recorded until the "
                            "rows are settled and the key restored"));
        return;
    }
    m_usable = true;
}

// Costs nothing while no statement has failed. Otherwise it pings, and only when the ping fails
// does it reconnect and insist on the same schema version, reporting the error with the ledger's
// label.
bool Ledger::ensureConnected(QString *why)
{
    if (!m_suspect) return true;
    if (m_db.isOpen()) {
        QSqlQuery q(m_db);
        if (q.exec(sql::Text(m_backend, Stmt::Ping))) {
            m_suspect = false;
            return true;
        }
    }
    // The server went away (restart, network): a new session, which must
    // find the same schema version and may not create one.
    m_queries.clear();
    m_db.close();
    QString error;
    if (!connect(false, &error)) {
        *why = label() + QStringLiteral(": ") + error;
        return false;
    }
    QSqlQuery q(m_db);
    if (!q.exec(sql::Text(m_backend, Stmt::ReadVersion)) || !q.next() ||
        q.value(0).toLongLong() != sql::kSchemaVersion) {
        *why = label() + QStringLiteral(": after reconnecting, its schema is not version %1")
                             .arg(sql::kSchemaVersion);
        m_db.close();
        return false;
    }
    m_suspect = false;
    return true;
}

// Four outcomes: Done commits and sets *id; Refused means the unique key rejected the row; NoRow
// means the insert produced no row; Failed means anything else. Each outcome except Done rolls
// back.
Ledger::Insert Ledger::insertClaim(Stmt stmt, const QList<std::pair<QString, QVariant>> &values,
                                   qint64 *id, QString *why)
{
    if (!run(Stmt::BeginWrite, why)) return Insert::Failed;
    QSqlQuery *q = prepared(stmt, why);
    if (!q) {
        run(Stmt::Rollback, nullptr);
        return Insert::Failed;
    }
    for (const auto &[name, value] : values)
        q->bindValue(name, value);
    if (!q->exec()) {
        const QSqlError error = q->lastError();
        q->finish();
        run(Stmt::Rollback, nullptr);
        // A key refusal is an expected answer, not a broken connection, so it does not set
        // m_suspect.
        if (sql::IsUniqueViolation(m_backend, error)) return Insert::Refused;
        *why = errorText(error);
        m_suspect = true;
        return Insert::Failed;
    }
    // The insert statement returns the new row's id; with a replacement, no row means the row it
    // names is not a live row for this ID.
    const bool row = q->next();
    if (row) *id = q->value(0).toLongLong();
    q->finish();
    if (!row) {
        run(Stmt::Rollback, nullptr);
        return Insert::NoRow;
    }
    if (!run(Stmt::Commit, why)) {
        run(Stmt::Rollback, nullptr);
        return Insert::Failed;
    }
    return Insert::Done;
}

// Upper-cases the ID, so "0a" "00d507d0" is claimed as "0A" "00D507D0". On a key refusal it reads
// the live holder and returns Taken; if no holder is found, the holder ended in between, and the
// claim is tried again, up to kClaimAttempts times.
Ledger::Claim Ledger::ClaimId(int mode, const QString &siteText, const QString &dataText,
                              std::optional<qint64> replaces)
{
    if (!m_usable) return Failed(m_reason);
    const QString site = siteText.toUpper();
    const QString data = dataText.toUpper();
    if (!IsIdText(mode, site, data)) {
        const auto widths = IdWidths(mode);
        return Failed(widths ? QStringLiteral("Card ID \"%1\" \"%2\" is not a Mode %3 ID (%4 + %5 "
                                              "hex digits); nothing was claimed")
                                   .arg(siteText, dataText)
                                   .arg(mode)
                                   .arg(widths->site)
                                   .arg(widths->data)
                             : QStringLiteral("Mode %1 has no Card ID to claim").arg(mode));
    }
    QString why;
    if (!ensureConnected(&why)) return Failed(why);

    QList<std::pair<QString, QVariant>> values = {
        {QStringLiteral(":mode"), mode},
        {QStringLiteral(":site"), site},
        {QStringLiteral(":data"), data},
        {QStringLiteral(":desk"), m_desk},
    };
    if (replaces) values.append({QStringLiteral(":replaces"), *replaces});
    const Stmt stmt = replaces ? Stmt::ClaimReplacement : Stmt::Claim;
    // :at is appended for each attempt and removed again below, so each try binds one fresh time.
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        values.append({QStringLiteral(":at"), Now()});
        Claim c;
        switch (insertClaim(stmt, values, &c.id, &why)) {
        case Insert::Done:
            c.result = Claim::Result::Claimed;
            return c;
        case Insert::Failed:
            return Failed(label() + QStringLiteral(": the claim of %1 was not recorded: %2")
                                        .arg(IdText(mode, site, data), why));
        case Insert::NoRow:
            return Failed(label() + QStringLiteral(": row %1 is not a live row of %2, so a "
                                                   "replacement cannot name it")
                                        .arg(*replaces)
                                        .arg(IdText(mode, site, data)));
        case Insert::Refused:
            break;
        }
        // Only reached on Refused; every other outcome has returned.
        values.removeLast();
        // Refused by the key: now, and only now, read who holds the ID.
        QSqlQuery *q = prepared(Stmt::LiveHolder, &why);
        if (!q) return Failed(label() + QStringLiteral(": ") + why);
        q->bindValue(QStringLiteral(":mode"), mode);
        q->bindValue(QStringLiteral(":site"), site);
        q->bindValue(QStringLiteral(":data"), data);
        if (!q->exec()) {
            m_suspect = true;
            return Failed(label() + QStringLiteral(": the holder of %1 cannot be read: %2")
                                        .arg(IdText(mode, site, data), errorText(q->lastError())));
        }
        if (q->next()) {
            c.result = Claim::Result::Taken;
            c.holder = RowFrom(*q);
            q->finish();
            return c;
        }
        q->finish(); // the holder ended in between: the ID may be free now
    }
    return Failed(
        label() +
        QStringLiteral(": %1 was refused, but no live row holds it").arg(IdText(mode, site, data)));
}

// Mode 3 rows carry an empty site and data and are never retried: any outcome but Done is reported
// as a failure.
Ledger::Claim Ledger::ClaimMode3()
{
    if (!m_usable) return Failed(m_reason);
    QString why;
    if (!ensureConnected(&why)) return Failed(why);
    Claim c;
    const Insert done = insertClaim(Stmt::Claim,
                                    {{QStringLiteral(":mode"), 3},
                                     {QStringLiteral(":site"), QStringLiteral("")},
                                     {QStringLiteral(":data"), QStringLiteral("")},
                                     {QStringLiteral(":desk"), m_desk},
                                     {QStringLiteral(":at"), Now()}},
                                    &c.id, &why);
    if (done != Insert::Done)
        return Failed(label() + QStringLiteral(": the Mode 3 write was not recorded: ") + why);
    c.result = Claim::Result::Claimed;
    return c;
}

// Moves a claimed row to a final state; exactly one changed row counts as success. Otherwise the
// row's state is read, to say whether the row is missing or already in another state. Any
// statement other than MarkIssued or MarkError is named "spoiled" in messages.
bool Ledger::mark(Stmt stmt, qint64 id, const QList<std::pair<QString, QString>> &values,
                  QString *why)
{
    QString error;
    auto refuse = [&](const QString &text) {
        if (why) *why = OneLine(text);
        return false;
    };
    if (!m_usable) return refuse(m_reason);
    if (!ensureConnected(&error)) return refuse(error);
    const QString state = stmt == Stmt::MarkIssued  ? QStringLiteral("issued")
                          : stmt == Stmt::MarkError ? QStringLiteral("error")
                                                    : QStringLiteral("spoiled");
    QSqlQuery *q = prepared(stmt, &error);
    if (!q) return refuse(label() + QStringLiteral(": ") + error);
    q->bindValue(QStringLiteral(":id"), id);
    q->bindValue(QStringLiteral(":at"), Now());
    // A null text would be bound as NULL; the columns hold empty texts.
    for (const auto &[name, value] : values)
        q->bindValue(name, value.isNull() ? QStringLiteral("") : value);
    if (!q->exec()) {
        m_suspect = true;
        return refuse(label() + QStringLiteral(": row %1 could not be marked %2: %3")
                                    .arg(id)
                                    .arg(state, errorText(q->lastError())));
    }
    const int changed = q->numRowsAffected();
    q->finish();
    // Zero changed rows means the row is not claimed, or does not exist; which one is told by
    // reading its state.
    if (changed == 1) return true;
    QSqlQuery *s = prepared(Stmt::RowState, &error);
    if (!s) return refuse(label() + QStringLiteral(": ") + error);
    s->bindValue(QStringLiteral(":id"), id);
    const bool found = s->exec() && s->next();
    const QString now = found ? s->value(0).toString() : QString();
    s->finish();
    return refuse(found ? label() + QStringLiteral(": row %1 is %2, not claimed, so it cannot be "
                                                   "marked %3")
                                        .arg(id)
                                        .arg(now, state)
                        : label() + QStringLiteral(": there is no row %1").arg(id));
}

bool Ledger::MarkIssued(qint64 id, const QString &readBack, const QString &blocks,
                        const QString &readerSerial, QString *why)
{
    return mark(Stmt::MarkIssued, id,
                {{QStringLiteral(":read_back"), readBack},
                 {QStringLiteral(":blocks"), blocks},
                 {QStringLiteral(":reader_serial"), readerSerial}},
                why);
}

bool Ledger::MarkError(qint64 id, const QString &reason, const QString &blocks, QString *why)
{
    return mark(Stmt::MarkError, id,
                {{QStringLiteral(":reason"), reason}, {QStringLiteral(":blocks"), blocks}}, why);
}

bool Ledger::MarkSpoiled(qint64 id, QString *why)
{
    return mark(Stmt::MarkSpoiled, id, {}, why);
}

// Needs only a readable ledger, not a usable one. It returns the first row, in the statement's
// order, whose texts pass IsIdText, so malformed rows are skipped. Any failure, like finding no
// row, gives nullopt.
std::optional<std::pair<QString, QString>> Ledger::LastIssued(int mode)
{
    QString why;
    if (!m_readable || !IdWidths(mode) || !ensureConnected(&why)) return std::nullopt;
    QSqlQuery *q = prepared(Stmt::LastIssued, &why);
    if (!q) return std::nullopt;
    q->bindValue(QStringLiteral(":desk"), m_desk);
    q->bindValue(QStringLiteral(":mode"), mode);
    if (!q->exec()) {
        m_suspect = true;
        return std::nullopt;
    }
    std::optional<std::pair<QString, QString>> last;
    while (!last && q->next()) {
        const QString site = q->value(0).toString();
        const QString data = q->value(1).toString();
        if (IsIdText(mode, site, data)) last = std::make_pair(site, data);
    }
    q->finish();
    return last;
}

// Any failure gives an empty list, just like having no unresolved rows.
QList<Row> Ledger::Unresolved()
{
    QList<Row> rows;
    QString why;
    if (!m_readable || !ensureConnected(&why)) return rows;
    QSqlQuery *q = prepared(Stmt::Unresolved, &why);
    if (!q) return rows;
    q->bindValue(QStringLiteral(":desk"), m_desk);
    if (!q->exec()) {
        m_suspect = true;
        return rows;
    }
    while (q->next())
        rows.append(RowFrom(*q));
    q->finish();
    return rows;
}

QString Ledger::CsvHeader()
{
    return QStringLiteral("id,mode,site,data,state,replaces,blocks,read_back,reason,desk,"
                          "reader_serial,claimed_at,finished_at");
}

// Fields follow CsvHeader's order; a missing replaces value gives an empty field.
QString Ledger::CsvRow(const Row &r)
{
    const QStringList fields = {
        QString::number(r.id),
        QString::number(r.mode),
        r.site,
        r.data,
        r.state,
        r.replaces ? QString::number(*r.replaces) : QString(),
        r.blocks,
        r.readBack,
        r.reason,
        r.desk,
        r.readerSerial,
        r.claimedAt,
        r.finishedAt,
    };
    QStringList out;
    for (const QString &f : fields)
        out << CsvField(f);
    return out.join(u',');
}

// Streams every row through a forward-only query after the header; each line ends with CR LF. Any
// short write, or a read error found after the last row, turns the whole export into a failure
// with its reason.
bool Ledger::ExportCsv(QIODevice &out, QString *why)
{
    QString error;
    auto refuse = [&](const QString &text) {
        if (why) *why = OneLine(text);
        return false;
    };
    if (!m_readable) return refuse(m_reason);
    if (!ensureConnected(&error)) return refuse(error);
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (!q.exec(sql::Text(m_backend, Stmt::AllRows))) {
        m_suspect = true;
        return refuse(label() + QStringLiteral(": cannot be read: ") + errorText(q.lastError()));
    }
    auto write = [&out](const QString &line) {
        // A partial write counts as a failure, just like an error.
        const QByteArray bytes = line.toUtf8() + "\r\n";
        return out.write(bytes) == bytes.size();
    };
    if (!write(CsvHeader()))
        return refuse(QStringLiteral("the export cannot be written: ") + out.errorString());
    while (q.next())
        if (!write(CsvRow(RowFrom(q))))
            return refuse(QStringLiteral("the export cannot be written: ") + out.errorString());
    // next() also returns false on a read error, so the error is checked after the loop to tell a
    // failure from the end of the rows.
    if (q.lastError().isValid())
        return refuse(label() + QStringLiteral(": cannot be read to the end: ") +
                      errorText(q.lastError()));
    return true;
}

} // namespace ledger
