// Opening a ledger: connecting, migrating an older schema, and the checks
// of what the ledger relies on, at open and in full; creating a new one.
#include "ledger/connection.h"
#include "ledger/heartbeat.h"
#include "ledger/ledger.h"
#include "ledger/sql.h"
#include "ledger/text.h"

#include <QDateTime>
#include <QFile>
#include <QSqlError>
#include <QSysInfo>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <tuple>

#include "cards/encoders.h"

namespace ledger {

using sql::Backend;
using sql::Stmt;

namespace {

// Findings listed one by one before the rest are counted.
constexpr int kListedFindings = 20;

QString Now()
{
    // The same form as the rows' times: UTC, ISO 8601 with milliseconds and a Z. Here it stamps a
    // recorded fault.
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QString IdText(int mode, const QString &site, const QString &data)
{
    // Used in findings. For example, mode 1, site "0000ABCD" and data "00001234" give "Mode 1 ID
    // 0000ABCD 00001234".
    return QStringLiteral("Mode %1 ID %2 %3").arg(mode).arg(site, data);
}

QString ReadingText(const QString &key)
{
    // Turns a stored reading key back into the text shown in findings, through
    // cards::ReadingOfKey.
    return QString::fromStdString(cards::ReadingOfKey(key.toStdString()).Text());
}

// What a reader in Mode 0 reads from the live rows of a version 2 ledger,
// which recorded blocks only at the outcome: a Mode 0 ID and a Mode 2 site
// are their own page 1; a Mode 1 row's pages come from its blocks, or,
// for a claim without them, from its ID with the default check values.
bool FillReadings(Connection &conn, QString *why)
{
    // Runs inside the migration's transaction. Any failure here makes the caller roll the whole
    // migration back.
    QSqlQuery rows(conn.db());
    rows.setForwardOnly(true);
    if (!rows.exec(sql::Text(conn.backend(), Stmt::ReadingsToFill))) {
        *why = conn.ErrorText(rows.lastError());
        return false;
    }
    // Each row's id and its two readings are gathered first. They are written only once the
    // forward-only query has finished stepping over the table.
    QList<std::tuple<qint64, QString, QString>> sets;
    while (rows.next()) {
        // The query's columns are 0 id, 1 mode, 2 site, 3 data, and 4 the blocks as
        // space-separated texts.
        const int mode = rows.value(1).toInt();
        const std::string site = rows.value(2).toString().toStdString();
        const std::string data = rows.value(3).toString().toStdString();
        QString pages[2];
        // A Mode 0 ID of 2 + 8 digits is its own 10-digit page 1 reading: site "0A" and data
        // "12345678" give "0A12345678". Modes 0 and 2 get no page 2 reading here.
        if (mode == 0) pages[0] = QString::fromStdString(site + data);
        if (mode == 2) pages[0] = QString::fromStdString(site);
        // A Mode 1 row's readings come from what its recorded blocks decode to. When the blocks
        // are missing, or decode to no Mode 1 ID, blocks are built again from site and data and
        // read instead.
        if (mode == 1) {
            std::vector<std::string> blocks;
            for (const QString &b : rows.value(4).toString().split(u' ', Qt::SkipEmptyParts))
                blocks.push_back(b.toStdString());
            cards::CardReadings read = cards::ReadingsOf(blocks, {});
            if (!read.id || read.id->mode != 1) {
                const auto built = cards::BuildMode1Blocks(site, data);
                read = cards::ReadingsOf(std::vector<std::string>(built.begin(), built.end()), {});
            }
            // Each frame's page, 1 or 2, picks its slot. Rows with no reading on either page are
            // skipped below.
            for (const cards::FrameReading &f : read.frames)
                pages[f.page - 1] = QString::fromStdString(cards::ReadingKey(f.id));
        }
        if (!pages[0].isEmpty() || !pages[1].isEmpty())
            sets.append({rows.value(0).toLongLong(), pages[0], pages[1]});
    }
    QSqlQuery set(conn.db());
    if (!set.prepare(sql::Text(conn.backend(), Stmt::SetReadings))) {
        *why = conn.ErrorText(set.lastError());
        return false;
    }
    for (const auto &[id, page1, page2] : sets) {
        set.bindValue(QStringLiteral(":id"), id);
        // Page 2 is null for every Mode 0 and Mode 2 row. Binding the empty literal stores the
        // empty text that means no reading.
        set.bindValue(QStringLiteral(":reading1"), page1.isNull() ? QStringLiteral("") : page1);
        set.bindValue(QStringLiteral(":reading2"), page2.isNull() ? QStringLiteral("") : page2);
        if (!set.exec()) {
            *why = conn.ErrorText(set.lastError());
            return false;
        }
    }
    // The guard is filled only after every row has its readings, on the same connection and in the
    // same transaction.
    QString error;
    if (!conn.Run(Stmt::FillGuard, &error)) {
        *why = error;
        return false;
    }
    return true;
}

// Live rows of both kinds that a reader reads alike, one line each.
QStringList ReadingClashes(Connection &conn, QString *error)
{
    // The query's columns are 0 the reading key, 1 and 2 the counts of live Mode 0 and Mode 1/2
    // rows read as it, and 3 and 4 one row of each kind.
    QStringList found;
    QSqlQuery q(conn.db());
    q.setForwardOnly(true);
    // On a failed query the list comes back empty with *error set. Callers must test *error, not
    // only the list.
    if (!q.exec(sql::Text(conn.backend(), Stmt::ReadingClashes))) {
        *error = conn.ErrorText(q.lastError());
        return found;
    }
    while (q.next())
        found << QStringLiteral("a reader in Mode 0 reads the cards of Mode 0 row %1 and of Mode "
                                "1/2 row %2 alike as %3 (%4 Mode 0 and %5 Mode 1/2 live rows)")
                     .arg(q.value(3).toLongLong())
                     .arg(q.value(4).toLongLong())
                     .arg(ReadingText(q.value(0).toString()))
                     .arg(q.value(1).toLongLong())
                     .arg(q.value(2).toLongLong());
    return found;
}

// Runs the migrations from version `from` up to this program's, and sets
// the version, inside the caller's transaction.
bool MigrateFrom(Connection &conn, qint64 from, QString *why)
{
    const QList<sql::Migration> migrations = sql::Migrations(conn.backend());
    // There is one step per version, each found by its from. If this program is at version 3, a
    // ledger at version 1 runs the step from 1 and then the step from 2. A version with no step
    // stops everything, and the caller rolls back.
    for (qint64 version = from; version < sql::kSchemaVersion; ++version) {
        const auto step = std::find_if(migrations.begin(), migrations.end(),
                                       [&](const sql::Migration &m) { return m.from == version; });
        if (step == migrations.end()) {
            *why =
                QStringLiteral("its schema version %1 is not known to this program").arg(version);
            return false;
        }
        // A step's statements run in order. The first one that fails ends the migration.
        for (const QString &statement : step->statements) {
            QString error;
            if (!conn.Exec(statement, &error)) {
                *why = QStringLiteral("its schema cannot be brought to version %1: %2")
                           .arg(version + 1)
                           .arg(error);
                return false;
            }
        }
        // Version 3 adds the readings, so after the step from 2 they are computed from the
        // existing rows.
        if (version == 2) {
            QString error;
            if (!FillReadings(conn, &error)) {
                *why = QStringLiteral("its schema cannot be brought to version 3: ") + error;
                return false;
            }
            // Cards already issued that a reader takes for one another:
            // nothing is repaired, and nothing is claimed until a person
            // has settled them.
            const QStringList clashes = ReadingClashes(conn, &error);
            // Clashes, or a clash query that failed, do not stop the migration. The schema is
            // still raised, but a fault is written so that claims are refused until a check finds
            // the ledger sound. Three clashes give the first line plus " (and 2 more)".
            if (!error.isEmpty() || !clashes.isEmpty()) {
                const QString fault =
                    !error.isEmpty()
                        ? QStringLiteral("its readings cannot be checked: ") + error
                        : OneLine(clashes.first()) +
                              (clashes.size() > 1
                                   ? QStringLiteral(" (and %1 more)").arg(clashes.size() - 1)
                                   : QString());
                // The fault is written in the migration's transaction, so it commits with the new
                // schema or not at all.
                QSqlQuery f(conn.db());
                if (!f.prepare(sql::Text(conn.backend(), Stmt::SetFault))) {
                    *why = conn.ErrorText(f.lastError());
                    return false;
                }
                f.bindValue(QStringLiteral(":fault"), fault);
                f.bindValue(QStringLiteral(":at"), Now());
                if (!f.exec()) {
                    *why = conn.ErrorText(f.lastError());
                    return false;
                }
            }
        }
    }
    // The version is set once, after every step has succeeded.
    QSqlQuery q(conn.db());
    if (!q.prepare(sql::Text(conn.backend(), Stmt::SetVersion))) {
        *why = conn.ErrorText(q.lastError());
        return false;
    }
    q.bindValue(QStringLiteral(":version"), sql::kSchemaVersion);
    if (!q.exec()) {
        *why = QStringLiteral("its schema version cannot be set: ") + conn.ErrorText(q.lastError());
        return false;
    }
    // SQLite's rebuild ran without its foreign keys enforced.
    QSqlQuery fk(conn.db());
    // A backend without this statement gives empty text, and the check is skipped. Any row the
    // check returns fails the migration.
    const QString check = sql::Text(conn.backend(), Stmt::ForeignKeyCheck);
    if (!check.isEmpty() && (!fk.exec(check) || fk.next())) {
        *why = QStringLiteral("its schema cannot be brought to version %1: a row names a row that "
                              "does not exist")
                   .arg(sql::kSchemaVersion);
        return false;
    }
    return true;
}

// The schema table's one row: its version, or *why.
std::optional<qint64> ReadVersion(Connection &conn, Stmt stmt, QString *why)
{
    // The loop counts the rows. Zero rows or several rows are refused just as a failed query is.
    QSqlQuery q(conn.db());
    qint64 version = 0;
    int rows = 0;
    if (q.exec(sql::Text(conn.backend(), stmt)))
        while (q.next()) {
            version = q.value(0).toLongLong();
            ++rows;
        }
    // isActive is false when exec failed; the database's error text is then given instead of the
    // row count.
    if (!q.isActive() || rows != 1) {
        *why = QStringLiteral("cannot be read: ") +
               (q.isActive()
                    ? QStringLiteral("its ledger_schema table holds %1 rows, not one").arg(rows)
                    : conn.ErrorText(q.lastError()));
        return std::nullopt;
    }
    return version;
}

} // namespace

std::unique_ptr<Ledger> Ledger::Open(const Target &target, const QString &desk,
                                     const SessionTiming &timing)
{
    // The object is returned even when opening fails. open() then leaves usable() false and
    // reason() set.
    std::unique_ptr<Ledger> ledger(new Ledger(target, desk, timing));
    ledger->open();
    return ledger;
}

// The desk is settled here, before open() checks it, so an empty name is checked as the host name.
Ledger::Ledger(const Target &target, const QString &desk, const SessionTiming &timing)
    : m_target(target), m_desk(desk.isEmpty() ? QSysInfo::machineHostName() : desk),
      m_timing(timing)
{
}

Ledger::~Ledger()
{
    // The heartbeat stops first, so that its thread cannot refresh the session once endSession has
    // ended it.
    m_heart.reset(); // no beat after the end
    endSession();
}

QString Ledger::label() const
{
    return QStringLiteral("ledger %1").arg(m_target.text);
}

void Ledger::fail(const QString &why)
{
    // Only usable is cleared. A ledger refused for its key or for a recorded fault stays readable.
    m_usable = false;
    m_reason = OneLine(Scrub(label() + QStringLiteral(": ") + why));
}

void Ledger::open()
{
    // The order is: off, desk name, connection, schema, journal mode, then key and recorded fault.
    // m_readable is set only once the first five pass.
    if (m_target.kind == Target::Kind::Off) {
        fail(QStringLiteral("the ledger is off"));
        return;
    }
    QString why;
    if (!CheckDeskName(m_desk, &why)) {
        fail(why);
        return;
    }
    m_conn = std::make_unique<Connection>(m_target);
    // The chain stops at the first failure, which fills why. m_problems gathers the non-fatal
    // findings.
    if (!m_conn->Open(false, &why, &m_problems) || !migrate(&why) ||
        !m_conn->UseWal(&why, &m_problems)) {
        fail(why);
        return;
    }
    m_readable = true;
    checkAtOpen();
}

bool Ledger::migrate(QString *why)
{
    Connection &conn = *m_conn;
    qint64 tables = 0;
    qint64 exists = 0;
    // The schema table is looked for only when tables exist. An empty database is therefore told
    // how to create a ledger.
    if (!conn.QueryInt(Stmt::TableCount, &tables, why) ||
        (tables > 0 && !conn.QueryInt(Stmt::SchemaTableExists, &exists, why))) {
        *why = QStringLiteral("cannot be read: ") + *why;
        return false;
    }
    if (tables == 0) {
        *why = QStringLiteral("holds no ledger; create one with: ") + CreateCommand(m_target);
        return false;
    }
    if (exists == 0) {
        *why = QStringLiteral("holds tables but no ledger; a ledger is only made in an empty "
                              "database");
        return false;
    }
    const auto version = ReadVersion(conn, Stmt::ReadVersion, why);
    if (!version) return false;
    // A newer schema is refused without any write.
    if (*version > sql::kSchemaVersion) {
        *why = QStringLiteral("its schema is version %1, newer than this program's %2; use a "
                              "newer program (the ledger is left as it is)")
                   .arg(*version)
                   .arg(sql::kSchemaVersion);
        return false;
    }
    if (*version == sql::kSchemaVersion) return true;
    if (*version < 1) {
        *why = QStringLiteral("its schema version %1 is not known to this program").arg(*version);
        return false;
    }

    // The first program of this version migrates, in one transaction;
    // others that open it meanwhile wait and find it done.
    QString error;
    // Foreign keys go off before the transaction begins, because SQLite ignores a change to that
    // setting inside one. They are switched back on whatever happens.
    conn.Run(Stmt::ForeignKeysOff, nullptr);
    bool done = conn.Run(Stmt::BeginWrite, &error);
    // The version is read again under the write transaction. Another program may have migrated
    // since the first read; then nothing is left to do and the transaction is rolled back.
    std::optional<qint64> now = done ? ReadVersion(conn, Stmt::LockVersion, &error) : std::nullopt;
    done = now.has_value();
    if (done && *now < sql::kSchemaVersion)
        done = MigrateFrom(conn, *now, &error) && conn.Run(Stmt::Commit, &error);
    else if (done)
        conn.Run(Stmt::Rollback, nullptr);
    // Reached when the begin, the locked read, a step or the commit failed. The older schema stays
    // untouched.
    if (!done) conn.Run(Stmt::Rollback, nullptr);
    conn.Run(Stmt::ForeignKeysOn, nullptr);
    // The statements above may have marked the connection suspect. That mark is dropped so that it
    // does not cause a reconnect on the next call.
    conn.ClearSuspect();
    if (!done) {
        *why = error;
        return false;
    }
    // Only the program that actually migrated notes it.
    if (*now < sql::kSchemaVersion)
        m_problems << QStringLiteral("%1 was brought from schema version %2 to %3; programs of "
                                     "the older version refuse it now")
                          .arg(label())
                          .arg(*now)
                          .arg(sql::kSchemaVersion);
    return true;
}

bool Ledger::Create(const Target &target, QString *why, QStringList *findings)
{
    // Each refusal is one line that starts with the target's label. When why is null, only false
    // is returned.
    const QString label = QStringLiteral("ledger %1: ").arg(target.text);
    auto refuse = [&](const QString &text) {
        if (why) *why = OneLine(Scrub(label + text));
        return false;
    };
    if (target.kind == Target::Kind::Off) return refuse(QStringLiteral("the ledger is off"));
    Connection conn(target);
    QString error;
    QStringList found;
    // Passing true lets the connection create the file. The checks below decide whether it may
    // hold a ledger.
    if (!conn.Open(true, &error, &found)) return refuse(error);

    // A file made here stays, empty, on failure: another program may have
    // opened it meanwhile, and an empty file is created on the next try.
    auto undo = [&] {
        // Used on every failure after this point: rolls back and restores foreign-key enforcement.
        conn.Run(Stmt::Rollback, nullptr);
        conn.Run(Stmt::ForeignKeysOn, nullptr);
    };
    conn.Run(Stmt::ForeignKeysOff, nullptr);
    qint64 tables = 0;
    qint64 exists = 0;
    // The emptiness test and the creation share one write transaction.
    if (!conn.Run(Stmt::BeginWrite, &error) || !conn.QueryInt(Stmt::TableCount, &tables, &error) ||
        (tables > 0 && !conn.QueryInt(Stmt::SchemaTableExists, &exists, &error))) {
        undo();
        return refuse(QStringLiteral("cannot be read: ") + error);
    }
    if (tables > 0) {
        undo();
        // Any table at all refuses the creation. The schema table only chooses which reason is
        // given.
        return refuse(exists > 0 ? QStringLiteral("already holds a ledger; nothing was changed")
                                 : QStringLiteral("holds other tables; a ledger is only created "
                                                  "in an empty database"));
    }
    // Creating is migrating from version 0. Every step up to this program's version runs, and the
    // commit makes the whole schema appear at once.
    if (!MigrateFrom(conn, 0, &error) || !conn.Run(Stmt::Commit, &error)) {
        undo();
        // Another program created one meanwhile (PostgreSQL): say so.
        QString ignored;
        // If another program committed a ledger first, the schema table now exists, and the
        // refusal says so.
        if (conn.isOpen() && conn.QueryInt(Stmt::SchemaTableExists, &exists, &ignored) &&
            exists > 0)
            return refuse(QStringLiteral("already holds a ledger; nothing was changed"));
        return refuse(QStringLiteral("cannot be created: ") + error);
    }
    conn.Run(Stmt::ForeignKeysOn, nullptr);
    // WAL is turned on after the commit. If it fails, the new ledger stays, but Create returns
    // false.
    if (!conn.UseWal(&error, &found)) return refuse(error);
    if (findings) *findings << found;
    return true;
}

QStringList Ledger::keyFaults()
{
    QString why;
    // A read failure marks the connection suspect, so the next ensureConnected pings or reconnects
    // before trusting it.
    QSqlQuery *p = m_conn->Prepared(Stmt::KeyDefinitions, &why);
    if (!p || !p->exec()) {
        if (p) why = m_conn->ErrorText(p->lastError());
        m_conn->SetSuspect();
        return {QStringLiteral("its key's definitions cannot be read: ") + why};
    }
    QSqlQuery &q = *p;
    struct Found
    {
        bool unique;
        QString columns, definition;
        bool sound;
    };
    std::map<QString, Found> found;
    // The columns are 0 index name, 1 unique, 2 columns, 3 definition with its whitespace
    // collapsed, and 4 whether the index is a valid, immediate index of plain columns.
    while (q.next())
        found[q.value(0).toString()] = {q.value(1).toInt() == 1, q.value(2).toString(),
                                        q.value(3).toString().simplified(),
                                        q.value(4).toInt() == 1};
    QStringList faults;
    const bool pg = m_conn->backend() == Backend::Postgres;
    // Each expected index can give several fault lines. A missing index gives just one line.
    for (const sql::KeyDefinition &want : sql::KeyDefinitions(m_conn->backend())) {
        const auto it = found.find(want.name);
        if (it == found.end()) {
            faults << QStringLiteral("its unique key (index %1) is missing").arg(want.name);
            continue;
        }
        const Found &f = it->second;
        if (!f.unique)
            faults << QStringLiteral("its index %1 is not unique, so it is not the key")
                          .arg(want.name);
        if (f.columns != want.columns)
            faults << QStringLiteral("its index %1 is on (%2), not on (%3)")
                          .arg(want.name, f.columns, want.columns);
        // Both sides are simplified, so a definition that differs only in spacing or line breaks
        // is no fault.
        if (f.definition != want.definition.simplified())
            faults << (pg ? QStringLiteral("its index %1 covers other rows (WHERE %2) than the "
                                           "key's (WHERE %3)")
                                .arg(want.name, f.definition, want.definition)
                          : QStringLiteral("its index %1 is defined as \"%2\", not as the key "
                                           "\"%3\"")
                                .arg(want.name, f.definition, want.definition));
        if (!f.sound)
            faults << QStringLiteral("its index %1 is not a valid, immediate b-tree index of "
                                     "plain columns")
                          .arg(want.name);
    }
    q.finish();
    QSqlQuery *t = m_conn->Prepared(Stmt::ReleaseTrigger, &why);
    // The trigger query must give a row whose first value is 1. No row counts as unreadable; any
    // other value counts as missing or disabled.
    if (!t || !t->exec() || !t->next()) {
        if (t) why = m_conn->ErrorText(t->lastError());
        m_conn->SetSuspect();
        faults << QStringLiteral("its trigger %1 cannot be read: ").arg(sql::kReleaseTrigger) + why;
    } else if (t->value(0).toInt() != 1) {
        faults << QStringLiteral("its trigger %1, which frees what a row's card reads as once the "
                                 "row stops holding it, is missing or disabled")
                      .arg(sql::kReleaseTrigger);
    }
    if (t) t->finish();
    return faults;
}

bool Ledger::keyHolds(QString *why, bool inTransaction)
{
    // Called during a claim. With no fault, the claim's transaction goes on untouched.
    const QStringList faults = keyFaults();
    if (faults.isEmpty()) return true;
    // The claim's transaction is given up; the fault is recorded in a
    // transaction of its own.
    if (inTransaction) m_conn->Run(Stmt::Rollback, nullptr);
    // Several faults fold into one line: three give the first plus " (and 2 more)".
    recordFault(
        OneLine(faults.first()) +
        (faults.size() > 1 ? QStringLiteral(" (and %1 more)").arg(faults.size() - 1) : QString()));
    *why = m_reason;
    return false;
}

void Ledger::recordFault(const QString &fault)
{
    QString error;
    // If the begin, the statement or the commit fails, the write is rolled back, and only this
    // program stops claiming.
    bool recorded = m_conn->Run(Stmt::BeginWrite, &error);
    if (recorded) {
        QSqlQuery *q = m_conn->Prepared(Stmt::SetFault, &error);
        recorded = q != nullptr;
        if (q) {
            q->bindValue(QStringLiteral(":fault"), fault);
            q->bindValue(QStringLiteral(":at"), Now());
            recorded = q->exec();
            if (!recorded) error = m_conn->ErrorText(q->lastError());
            q->finish();
        }
        recorded = recorded && m_conn->Run(Stmt::Commit, &error);
        if (!recorded) m_conn->Run(Stmt::Rollback, nullptr);
    }
    // This program becomes unusable whether or not the write succeeded. The reason quotes the
    // target as one shell word, and adds the write's error when the fault was not stored.
    fail(QStringLiteral("a claim found: %1; nothing is claimed until `orvel-card-write --ledger "
                        "%2 --check-ledger` finds it sound")
             .arg(fault, ShellWord(m_target.text)) +
         (recorded ? QString() : QStringLiteral(" (not recorded in the ledger: %1)").arg(error)));
}

// Scans that trust no index: two live rows of one ID that replace nothing,
// two live replacements of one row, live replacements standing on rows that
// no longer hold their ID.
QStringList Ledger::scanFaults()
{
    QStringList faults;
    QString error;
    Connection &conn = *m_conn;
    // Every scan reads one snapshot, so the findings agree with one another while other desks go
    // on claiming.
    if (!conn.Run(Stmt::BeginSnapshot, &error)) return {QStringLiteral("cannot be read: ") + error};
    // These statements keep the scans off the key's indexes, so a damaged index cannot hide
    // duplicates. Their failures are ignored.
    for (const QString &statement : sql::WithoutIndexes(conn.backend()))
        conn.Exec(statement, nullptr);
    // Each kind lists at most kListedFindings lines, then one count: 23 duplicates give 20 lines
    // and "3 more findings of this kind". A scan that fails adds one line, and the other scans
    // still run.
    auto scan = [&](Stmt stmt, auto &&line) {
        QSqlQuery q(conn.db());
        q.setForwardOnly(true);
        if (!q.exec(sql::Text(conn.backend(), stmt))) {
            faults << QStringLiteral("its rows cannot be scanned: ") +
                          conn.ErrorText(q.lastError());
            return;
        }
        int n = 0;
        while (q.next())
            if (++n <= kListedFindings) faults << line(q);
        if (n > kListedFindings)
            faults << QStringLiteral("%1 more findings of this kind").arg(n - kListedFindings);
    };
    scan(Stmt::DuplicateIds, [](const QSqlQuery &q) {
        // The columns are 0 mode, 1 site, 2 data, 3 and 4 two row ids, and 5 the live count. Two
        // rows are both named; more rows are given as a range.
        const QString id = IdText(q.value(0).toInt(), q.value(1).toString(), q.value(2).toString());
        const qint64 count = q.value(5).toLongLong();
        return count == 2 ? QStringLiteral("rows %1 and %2 both hold %3 live")
                                .arg(q.value(3).toLongLong())
                                .arg(q.value(4).toLongLong())
                                .arg(id)
                          : QStringLiteral("%1 rows from %2 to %3 hold %4 live")
                                .arg(count)
                                .arg(q.value(3).toLongLong())
                                .arg(q.value(4).toLongLong())
                                .arg(id);
    });
    scan(Stmt::DuplicateReplacements, [](const QSqlQuery &q) {
        // The columns are 0 the replaced row, 1 and 2 the range of its replacements, and 3 how
        // many are live.
        return QStringLiteral("%1 live rows from %2 to %3 replace row %4")
            .arg(q.value(3).toLongLong())
            .arg(q.value(1).toLongLong())
            .arg(q.value(2).toLongLong())
            .arg(q.value(0).toLongLong());
    });
    scan(Stmt::BrokenReplacements, [](const QSqlQuery &q) {
        // An empty state means no replaced row was found. An error or spoiled row has let its ID
        // go. Any other state means the row holds another ID.
        const QString state = q.value(2).toString();
        return QStringLiteral("live row %1 replaces row %2, which %3")
            .arg(q.value(0).toLongLong())
            .arg(q.value(1).toLongLong())
            .arg(state.isEmpty() ? QStringLiteral("does not exist")
                 : state == QLatin1String("error") || state == QLatin1String("spoiled")
                     ? QStringLiteral("is %1 and so no longer holds the ID").arg(state)
                     : QStringLiteral("holds another ID"));
    });
    QString clashError;
    // Clashes are listed without the kListedFindings limit.
    faults << ReadingClashes(conn, &clashError);
    if (!clashError.isEmpty())
        faults << QStringLiteral("its readings cannot be scanned: ") + clashError;
    scan(Stmt::GuardMismatches, [](const QSqlQuery &q) {
        return QStringLiteral("the guard counts %1 Mode 0 and %2 Mode 1/2 live rows read as %3, "
                              "the rows are %4 and %5")
            .arg(q.value(3).toLongLong())
            .arg(q.value(4).toLongLong())
            .arg(ReadingText(q.value(0).toString()))
            .arg(q.value(1).toLongLong())
            .arg(q.value(2).toLongLong());
    });
    conn.Run(Stmt::Rollback, nullptr);
    return faults;
}

std::optional<QString> Ledger::faultRecorded()
{
    QSqlQuery q(m_conn->db());
    // A missing row or failed query is itself returned as a reason to refuse claims.
    if (!q.exec(sql::Text(m_conn->backend(), Stmt::ReadFault)) || !q.next()) {
        m_conn->SetSuspect();
        return QStringLiteral("its recorded checks cannot be read: ") +
               m_conn->ErrorText(q.lastError());
    }
    const QString fault = q.value(0).toString();
    // An empty fault text is how a sound check is recorded.
    if (fault.isEmpty()) return std::nullopt;
    return QStringLiteral("the check of %1 found: %2; nothing is claimed until "
                          "`orvel-card-write --ledger %3 --check-ledger` finds it sound")
        .arg(q.value(1).toString(), fault, ShellWord(m_target.text));
}

QStringList Ledger::badIdNotes()
{
    QStringList notes;
    QSqlQuery bad(m_conn->db());
    bad.setForwardOnly(true);
    // These are notes, not faults: a failed query gives one note and changes nothing else.
    if (!bad.exec(sql::Text(m_conn->backend(), Stmt::BadIdTexts)))
        return {QStringLiteral("the IDs could not be checked: ") +
                m_conn->ErrorText(bad.lastError())};
    int badRows = 0;
    while (bad.next()) {
        if (++badRows > kListedFindings) continue;
        const int mode = bad.value(1).toInt();
        // A mode with no known widths shows 0 + 0. Stored texts go through OneLine, as hand edits
        // may hold line breaks.
        const auto widths = cards::WidthsOfMode(mode);
        notes << QStringLiteral("row %1 holds Mode %2 ID \"%3\" \"%4\", not %5 + %6 upper-case "
                                "hex digits; resume skips it")
                     .arg(bad.value(0).toLongLong())
                     .arg(mode)
                     .arg(OneLine(bad.value(2).toString()), OneLine(bad.value(3).toString()))
                     .arg(widths ? int(widths->site) : 0)
                     .arg(widths ? int(widths->data) : 0);
    }
    if (badRows > kListedFindings)
        notes << QStringLiteral("%1 more rows hold IDs not of that form")
                     .arg(badRows - kListedFindings);
    return notes;
}

void Ledger::checkAtOpen()
{
    // Stays false until both the key and the recorded fault have passed. Any early return leaves
    // claims refused.
    m_usable = false;
    const QStringList faults = keyFaults();
    if (!faults.isEmpty()) {
        // With the key intact no two live rows can share an ID; without it,
        // name the rows that do.
        const QStringList rows = scanFaults();
        m_problems << rows;
        const QString first = rows.isEmpty()
                                  ? faults.first()
                                  : rows.first() + QStringLiteral(" and its unique key is gone (") +
                                        faults.first() + u')';
        fail(first + QStringLiteral(", so it cannot refuse an ID twice; nothing is recorded until "
                                    "the rows are settled and the key restored"));
        return;
    }

    // With the key intact, a fault recorded by an earlier check or migration still refuses claims.
    if (const auto fault = faultRecorded()) {
        fail(*fault);
        return;
    }
    m_usable = true;
}

Ledger::CheckResult Ledger::Check()
{
    QString why;
    CheckResult result;
    // A ledger that is not readable reports why it failed to open. A readable one first makes sure
    // the connection still answers.
    if (!m_readable || !ensureConnected(&why)) {
        result.faults << (m_readable ? why : m_reason);
        return result;
    }
    QStringList &findings = result.faults;
    // The check's text is empty for a backend without one, and the check is then skipped. Each
    // line other than "ok" is a finding.
    const QString integrity = sql::Text(m_conn->backend(), Stmt::IntegrityCheck);
    if (!integrity.isEmpty()) {
        QSqlQuery q(m_conn->db());
        q.setForwardOnly(true);
        if (!q.exec(integrity)) {
            findings << QStringLiteral("SQLite's integrity check did not run: ") +
                            m_conn->ErrorText(q.lastError());
        } else {
            while (q.next()) {
                const QString line = q.value(0).toString();
                if (line != QLatin1String("ok"))
                    findings << QStringLiteral("SQLite's integrity check: ") + OneLine(line);
            }
        }
    }
    // The full check always scans, even when the key is intact.
    findings << keyFaults() << scanFaults();

    // The finding stops every program that claims from this ledger, not
    // only this one; a sound check lifts it.
    const QString fault =
        findings.isEmpty()
            ? QString()
            : OneLine(findings.first()) +
                  (findings.size() > 1 ? QStringLiteral(" (and %1 more)").arg(findings.size() - 1)
                                       : QString());
    // The folded text is stored in a transaction of its own. An empty text, meaning nothing was
    // found, lifts an earlier recorded fault.
    QString error;
    bool recorded = m_conn->Run(Stmt::BeginWrite, &error);
    if (recorded) {
        QSqlQuery *q = m_conn->Prepared(Stmt::SetFault, &error);
        recorded = q != nullptr;
        if (q) {
            // A null text would be bound as NULL; the columns hold empty texts.
            q->bindValue(QStringLiteral(":fault"), fault.isEmpty() ? QStringLiteral("") : fault);
            // With no fault, the time is emptied too.
            q->bindValue(QStringLiteral(":at"), fault.isEmpty() ? QStringLiteral("") : Now());
            recorded = q->exec();
            if (!recorded) error = m_conn->ErrorText(q->lastError());
            q->finish();
        }
        recorded = recorded && m_conn->Run(Stmt::Commit, &error);
        if (!recorded) m_conn->Run(Stmt::Rollback, nullptr);
    }
    // A result that cannot be stored is itself a finding, so this program stays unusable even
    // after clean scans.
    if (!recorded)
        findings << QStringLiteral("the check's result could not be recorded in the ledger: ") +
                        error;
    for (QString &line : findings)
        line = OneLine(line);
    // A sound, recorded check makes this program usable again, along with every program that opens
    // the ledger afterwards.
    if (!findings.isEmpty()) {
        fail(QStringLiteral("the check found: ") + fault);
    } else {
        m_usable = true;
        m_reason.clear();
    }
    result.notes = badIdNotes();
    return result;
}

bool Ledger::ensureConnected(QString *why)
{
    if (!m_conn) {
        *why = m_reason;
        return false;
    }
    // Only a connection marked suspect is tested; otherwise it is used as it is.
    if (!m_conn->suspect()) return true;
    if (m_conn->isOpen()) {
        QSqlQuery q(m_conn->db());
        if (q.exec(sql::Text(m_conn->backend(), Stmt::Ping))) {
            m_conn->ClearSuspect();
            return true;
        }
    }
    // The server went away (restart, network): a new connection, which
    // must find the same schema and key, and goes on in the same session.
    m_conn->Close();
    // m_session is untouched, so later claims belong to the same session.
    QString error;
    if (!m_conn->Open(false, &error, nullptr) || !m_conn->UseWal(&error, nullptr)) {
        *why = OneLine(label() + QStringLiteral(": ") + error);
        return false;
    }
    const auto version = ReadVersion(*m_conn, Stmt::ReadVersion, &error);
    // Another version after reconnecting is refused. The connection is closed but left suspect, so
    // the next call tries again.
    if (!version || *version != sql::kSchemaVersion) {
        *why = OneLine(label() + QStringLiteral(": after reconnecting, its schema is not version "
                                                "%1")
                                     .arg(sql::kSchemaVersion));
        m_conn->Close();
        m_conn->SetSuspect();
        return false;
    }
    // A key broken while disconnected makes this program unusable.
    if (const QStringList faults = keyFaults(); !faults.isEmpty()) {
        fail(faults.first());
        *why = m_reason;
        return false;
    }
    return true;
}

} // namespace ledger
