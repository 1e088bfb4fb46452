// The ledger's behaviour, run once against an SQLite file and once against
// a private PostgreSQL server: creation, claims and their outcomes, the key,
// the holder of one ID, resume, sessions and unresolved claims, the export,
// the schema and its migration, the checks, and databases edited by hand.
// Every test gets a new, empty database; on PostgreSQL a new schema of one
// database, named in the URI's options as a DBA would give a ledger its own.

#include "cards/encoders.h"
#include "cards/readings.h"
#include "ledger/csv.h"
#include "ledger/ledger.h"
#include "ledger/process.h"
#include "ledger/sql.h"
#include "tests/ledgercsv.h"
#include "tests/pgserver.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using ledger::Ledger;
using Result = ledger::Ledger::Claim::Result;

namespace {

// The form of claimed_at and finished_at as the ledger gives them: a four-digit year, T, hours to
// seconds, three fraction digits and a trailing Z for UTC.
const QRegularExpression
    kIsoTime(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));

// A blocks text handed to the outcome calls. It is only compared where a holder or the export
// gives it back.
const QString kBlocks0 = QStringLiteral("00148C40 FF80A5F0 3C2D1E48");

// The export's columns by name.
enum Col {
    // Id is 0 and W26 is 15. The values index a parsed export record, so their order must stay
    // that of the header checked in csvExport.
    Id,
    Mode,
    Site,
    Data,
    State,
    Replaces,
    Blocks,
    ReadBack,
    Reason,
    DeskName,
    Serial,
    ClaimedAt,
    FinishedAt,
    Previous,
    Dec10,
    W26
};

// A ledger-helper process that holds one claim (ledgerhelper.cpp).
class Holder
{
  public:
    // Starts the helper with the hold command and waits for its first line, "claimed " followed by
    // the row's id. The helper's stderr goes to this process's, and any other first line or a
    // timeout makes Start fail.
    bool Start(const QString &target, const QString &desk, const QString &data)
    {
        m_p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_p.start(QStringLiteral(LEDGER_HELPER_EXE), {QStringLiteral("hold"), target, desk, data});
        const QString line = Line();
        if (!line.startsWith(QLatin1String("claimed "))) {
            qWarning("hold: %s", qPrintable(line));
            return false;
        }
        // mid(8) skips the eight characters of "claimed ".
        id = line.mid(8).toLongLong();
        return true;
    }
    // Returns an already buffered line at once, otherwise waits up to 60 s. An empty string stands
    // for a timeout or a closed channel.
    QString Line()
    {
        if (!m_p.canReadLine() && !m_p.waitForReadyRead(60000)) return {};
        return QString::fromUtf8(m_p.readLine()).trimmed();
    }
    // One command line out, one answer line back; for example, "issued" is answered by "ok" in
    // claimOfAnotherProcess.
    QString Say(const QByteArray &line)
    {
        m_p.write(line + '\n');
        m_p.waitForBytesWritten(10000);
        return Line();
    }
    // SIGKILL gives the helper no chance to end its session or its claim, so the ledger is left as
    // a crash leaves it. kill and pid_t tie this to POSIX.
    void Kill()
    {
        ::kill(pid_t(m_p.processId()), SIGKILL);
        m_p.waitForFinished(10000);
    }
    // A helper that is still running is asked to quit, and is killed only if it has not finished
    // after 10 s.
    ~Holder()
    {
        if (m_p.state() == QProcess::Running) {
            m_p.write("quit\n");
            if (!m_p.waitForFinished(10000)) Kill();
        }
    }
    qint64 pid() const { return m_p.processId(); }
    // The row id the helper reported claiming; it stays 0 until Start succeeds.
    qint64 id = 0;

  private:
    QProcess m_p;
};

} // namespace

// initTestCase_data makes every test below run twice, once per backend, and init gives each run of
// each row a new, empty target.
class TestLedger : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void initTestCase_data();
    void init();

    void claimThenOutcome_data();
    void claimThenOutcome();
    void key_data();
    void key();
    void badCardIds_data();
    void badCardIds();
    void holderOf();
    void replacement();
    void uncertain();
    void copies();
    void mode3();
    void resume();
    void unresolved();
    void liveClaimsOfOthers();
    void claimOfAnotherProcess();
    void heartbeat();
    void sessionJudged_data();
    void sessionJudged();
    void failedReadsAreSaid_data();
    void failedReadsAreSaid();
    void csvExport();
    void createLedger();
    void openNeverCreates();
    void newerSchemaRefused();
    void foreignDatabaseRefused();
    void migrationFromVersion1();
    void failedMigrationLeavesVersion1();
    void handEdited_data();
    void handEdited();
    void checkRecordsItsFindings();
    void damagedIndexPage();
    void deskNameRefused();
    void outcomeCommitFails();
    void readingsAcrossModes_data();
    void readingsAcrossModes();
    void claimRecordsItsBlocks();
    void keyCheckedAtClaim_data();
    void keyCheckedAtClaim();
    void migrationFromVersion2_data();
    void migrationFromVersion2();

  private:
    bool Create() const;
    std::unique_ptr<Ledger> Open(const QString &desk,
                                 const ledger::SessionTiming &timing = {}) const;
    // Runs one statement on the test's database as an outside tool would;
    // *first gets the first column of the first row.
    bool Raw(const QString &statement, QVariant *first = nullptr) const;
    qint64 RawCount(const QString &from) const;
    QList<QStringList> Export(Ledger &l) const;
    bool MakeVersion1() const;
    bool MakeVersion2() const;

    // One PostgreSQL server for the whole run, started in initTestCase. Every PostgreSQL test
    // lives in its own schema of the database "ledgers".
    pgtest::PgServer m_pg;
    // Holds the SQLite files of the whole run.
    QTemporaryDir m_dir;
    // Grows by one in each init, so the n-th run gets ledger<n>.db or schema t<n> and never meets
    // an earlier ledger.
    int m_serial = 0;
    bool m_postgres = false;
    QString m_schema; // PostgreSQL: the test's schema
    // What ParseTarget receives: a file path for SQLite, a URI for PostgreSQL.
    QString m_target;
};

// Runs once before all tests; a failure here stops the run.
void TestLedger::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString why;
    QVERIFY2(m_pg.Start(&why), qPrintable(why));
    // A non-empty result counts as success; otherwise why holds the reason.
    QVERIFY2(!m_pg.CreateDatabase(QStringLiteral("ledgers"), &why).isEmpty(), qPrintable(why));
}

void TestLedger::initTestCase_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::newRow("SQLite") << false;
    QTest::newRow("PostgreSQL") << true;
}

void TestLedger::init()
{
    // QFETCH_GLOBAL reads the backend column of initTestCase_data for the current global row.
    QFETCH_GLOBAL(bool, postgres);
    m_postgres = postgres;
    ++m_serial;
    if (m_postgres) {
        QString why;
        // For m_serial 3 the schema is t3. CREATE SCHEMA fails on an existing name, which the
        // serial avoids.
        m_schema = QStringLiteral("t%1").arg(m_serial);
        QVERIFY2(
            m_pg.Exec(QStringLiteral("ledgers"), QStringLiteral("CREATE SCHEMA ") + m_schema, &why),
            qPrintable(why));
        // %3D is the URL-encoded '=', so the server gets the option -c search_path=t3 and the
        // ledger's unqualified tables land in the test's schema.
        m_target = m_pg.Uri(QStringLiteral("ledgers")) +
                   QStringLiteral("&options=-csearch_path%3D") + m_schema;
    } else {
        // A path with no file yet; only Create or a raw statement makes one.
        m_target = m_dir.filePath(QStringLiteral("ledger%1.db").arg(m_serial));
    }
}

// Logs the reason of either failure, parse or create, and returns plain success or failure.
bool TestLedger::Create() const
{
    QString why;
    const auto target = ledger::ParseTarget(m_target, &why);
    if (!target || !Ledger::Create(*target, &why)) {
        qWarning("create: %s", qPrintable(why));
        return false;
    }
    return true;
}

std::unique_ptr<Ledger> TestLedger::Open(const QString &desk,
                                         const ledger::SessionTiming &timing) const
{
    QString why;
    const auto target = ledger::ParseTarget(m_target, &why);
    // An unparsable target is a broken setup, so qFatal ends the whole run instead of failing one
    // row. Open's result is returned as it is, and callers check usable() themselves.
    if (!target) qFatal("bad test target %s: %s", qPrintable(m_target), qPrintable(why));
    return Ledger::Open(*target, desk, timing);
}

// Works around the ledger. On PostgreSQL it goes through the server helper in the test's schema;
// on SQLite it uses a connection of its own, opened and removed again on each call.
bool TestLedger::Raw(const QString &statement, QVariant *first) const
{
    QString why;
    bool ok = false;
    if (m_postgres) {
        ok = m_pg.Exec(QStringLiteral("ledgers"), statement, &why, first, m_schema);
    } else {
        const QString name = QStringLiteral("raw");
        {
            // The inner braces destroy db before removeDatabase, because Qt warns about, and
            // keeps, a connection whose QSqlDatabase handle is still alive.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(m_target);
            if (db.open()) {
                QSqlQuery q(db);
                ok = q.exec(statement);
                why = q.lastError().text();
                // When first is given, it gets the first column of the first row, or a null
                // QVariant when the statement returned no rows.
                if (ok && first) *first = q.next() ? q.value(0) : QVariant();
            } else {
                why = db.lastError().text();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    // Each failure is logged with its statement, so a failed QVERIFY(Raw(...)) can be traced.
    if (!ok) qWarning("%s: %s", qPrintable(statement), qPrintable(why));
    return ok;
}

qint64 TestLedger::RawCount(const QString &from) const
{
    QVariant v;
    // from may carry a WHERE clause, as in "cards WHERE state = 'issued'". -1 on failure cannot be
    // mistaken for a count.
    return Raw(QStringLiteral("SELECT count(*) FROM ") + from, &v) ? v.toLongLong() : -1;
}

// Runs the ledger's own export into memory and parses it with the test parser. An export that
// fails or is not valid CSV gives an empty list, which then fails the caller's size checks.
QList<QStringList> TestLedger::Export(Ledger &l) const
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QString why;
    if (!l.ExportCsv(buffer, &why)) {
        qWarning("export: %s", qPrintable(why));
        return {};
    }
    const auto records = ledgertest::ParseCsv(QString::fromUtf8(buffer.data()));
    if (!records) qWarning("export is not RFC 4180 CSV: %s", buffer.data().constData());
    return records.value_or(QList<QStringList>{});
}

// A ledger as a program of schema version 1 made it.
bool TestLedger::MakeVersion1() const
{
    using ledger::sql::Backend;
    // Only the statements of the first migration run, which leaves the tables of schema version 1;
    // the version is then written as 1 explicitly.
    const auto migrations =
        ledger::sql::Migrations(m_postgres ? Backend::Postgres : Backend::Sqlite);
    for (const QString &statement : migrations.first().statements)
        if (!Raw(statement)) return false;
    return Raw(QStringLiteral("UPDATE ledger_schema SET version = 1"));
}

// Runs the statements of migrations 0 and 1 in order, then records version 2.
bool TestLedger::MakeVersion2() const
{
    using ledger::sql::Backend;
    const auto migrations =
        ledger::sql::Migrations(m_postgres ? Backend::Postgres : Backend::Sqlite);
    for (int step = 0; step < 2; ++step)
        for (const QString &statement : migrations[step].statements)
            if (!Raw(statement)) return false;
    return Raw(QStringLiteral("UPDATE ledger_schema SET version = 2"));
}

namespace {

// The blocks a write of mode 0-2 sends for the ID, and what a reader in
// Mode 0 reads from them, as the write cycle claims them.
ledger::ClaimRequest BlocksClaim(int mode, const QString &site, const QString &data)
{
    const std::string s = site.toStdString();
    const std::string d = data.toStdString();
    std::vector<std::string> blocks;
    // Any mode other than 0 and 1 takes the Mode 2 builder; the callers pass only 0, 1 or 2.
    if (mode == 0) {
        const auto b = cards::BuildMode0Blocks(s, d);
        blocks.assign(b.begin(), b.end());
    } else if (mode == 1) {
        const auto b = cards::BuildMode1Blocks(s, d);
        blocks.assign(b.begin(), b.end());
    } else {
        const auto b = cards::BuildMode2Blocks(s, d);
        blocks.assign(b.begin(), b.end());
    }
    ledger::ClaimRequest r;
    r.mode = mode;
    r.id = {s, d};
    QStringList texts;
    for (const std::string &b : blocks)
        texts << QString::fromStdString(b);
    // The blocks are kept as one space-separated text, the form of the export's blocks column.
    r.blocks = texts.join(u' ');
    // The readings a Mode 0 reader takes from these blocks, which the ledger's guard compares with
    // the readings of other rows.
    r.frames = cards::ReadingsOf(blocks, {}).frames;
    return r;
}

// Page 2 of a Mode 1 card as a reader in Mode 0 reads it: its check byte and data.
QString Mode1Page2(const QString &site, const QString &data)
{
    const auto b = cards::BuildMode1Blocks(site.toStdString(), data.toStdString());
    const auto frames = cards::ReadingsOf(std::vector<std::string>(b.begin(), b.end()), {}).frames;
    // frames.at(1) is the second page. Site and data are joined, so callers split them again with
    // left(2) and mid(2) into a Mode 0 site and data.
    return QString::fromStdString(frames.at(1).id.site + frames.at(1).id.data);
}

} // namespace

// Only error frees the ID. Set aside keeps it, as an uncertain row.
void TestLedger::claimThenOutcome_data()
{
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<bool>("freed");
    QTest::newRow("issued keeps the ID") << QStringLiteral("issued") << false;
    QTest::newRow("uncertain keeps the ID") << QStringLiteral("uncertain") << false;
    QTest::newRow("error frees the ID") << QStringLiteral("error") << true;
    QTest::newRow("set aside keeps the ID") << QStringLiteral("set aside") << false;
}

// Two desks share one ledger: A claims and gives the outcome, while B tries the same ID before and
// after.
void TestLedger::claimThenOutcome()
{
    QFETCH(QString, outcome);
    QFETCH(bool, freed);
    QVERIFY(Create());
    auto a = Open(QStringLiteral("desk A"));
    auto b = Open(QStringLiteral("desk B"));
    QVERIFY2(a->usable(), qPrintable(a->reason()));
    QVERIFY2(b->usable(), qPrintable(b->reason()));

    // Claim ids are positive, and a later claim gets a larger one (checked below).
    const auto claim = a->ClaimId(0, QStringLiteral("0A"), QStringLiteral("0000ABCD"));
    QCOMPARE(claim.result, Result::Claimed);
    QVERIFY(claim.id > 0);

    // While A writes the card, B is refused and told who holds the ID.
    const auto during = b->ClaimId(0, QStringLiteral("0A"), QStringLiteral("0000ABCD"));
    QCOMPARE(during.result, Result::Taken);
    QCOMPARE(during.holder.id, claim.id);
    QCOMPARE(during.holder.desk, QStringLiteral("desk A"));
    QCOMPARE(during.holder.state, QStringLiteral("claimed"));
    QVERIFY(!during.holder.ownSession);
    QVERIFY2(kIsoTime.match(during.holder.claimedAt).hasMatch(),
             qPrintable(during.holder.claimedAt));
    QVERIFY(during.holder.finishedAt.isEmpty());

    QString why;
    bool marked = false;
    if (outcome == QLatin1String("issued"))
        marked = a->MarkIssued(claim.id, QStringLiteral("0A0000ABCD"), kBlocks0,
                               QStringLiteral("RS-0042"), &why);
    else if (outcome == QLatin1String("uncertain"))
        marked = a->MarkUncertain(claim.id, QStringLiteral("no answer to the read-back"), kBlocks0,
                                  &why);
    else if (outcome == QLatin1String("error"))
        marked = a->MarkError(claim.id, QStringLiteral("block 0 refused"), kBlocks0, &why);
    else
        marked = a->MarkSetAside(claim.id, &why);
    QVERIFY2(marked, qPrintable(why));
    // MarkSetAside leaves the row in state uncertain, so outcome is renamed for the state checks
    // that follow.
    const bool aside = outcome == QLatin1String("set aside");
    if (aside) outcome = QStringLiteral("uncertain");

    // After error, B gets a new row with a larger id. After any other outcome, B is refused and
    // shown the row's state, blocks and times.
    const auto after = b->ClaimId(0, QStringLiteral("0A"), QStringLiteral("0000ABCD"));
    if (freed) {
        QCOMPARE(after.result, Result::Claimed);
        QVERIFY(after.id > claim.id);
    } else {
        QCOMPARE(after.result, Result::Taken);
        QCOMPARE(after.holder.id, claim.id);
        QCOMPARE(after.holder.state, outcome);
        // A set-aside row records no blocks.
        QCOMPARE(after.holder.blocks, aside ? QString() : kBlocks0);
        if (aside) {
            // Who set it aside, and when, as the row's reason.
            QVERIFY2(
                after.holder.reason.startsWith(
                    QStringLiteral("set aside at desk desk A at %1").arg(after.holder.finishedAt)),
                qPrintable(after.holder.reason));
        } else if (outcome == QLatin1String("issued")) {
            QCOMPARE(after.holder.readBack, QStringLiteral("0A0000ABCD"));
            QCOMPARE(after.holder.readerSerial, QStringLiteral("RS-0042"));
        } else {
            QCOMPARE(after.holder.reason, QStringLiteral("no answer to the read-back"));
        }
        QVERIFY2(kIsoTime.match(after.holder.finishedAt).hasMatch(),
                 qPrintable(after.holder.finishedAt));
    }

    // An outcome is given once: a second one is refused, says what the row
    // is and who made it so, and changes nothing.
    QVERIFY(!a->MarkError(claim.id, QStringLiteral("late"), QString(), &why));
    QVERIFY2(why.contains(QStringLiteral("already marked %1").arg(outcome)) &&
                 why.contains(QStringLiteral("by this program")) &&
                 why.contains(QStringLiteral("cannot be marked error")),
             qPrintable(why));
    // 999999 names no row, and the reason says so.
    QVERIFY(!a->MarkIssued(999999, QString(), QString(), QString(), &why));
    QVERIFY2(why.contains(QStringLiteral("no row 999999")), qPrintable(why));
    // The refused calls changed nothing: exactly one row is still in the outcome's state.
    QCOMPARE(RawCount(QStringLiteral("cards WHERE state = '%1'").arg(outcome)), 1);
    // Only the program that claimed gives the outcome.
    if (freed) {
        // after.id is B's claim. A's outcome call on it is refused and names desk B, and B's row
        // stays claimed.
        QVERIFY(!a->MarkIssued(after.id, QString(), QString(), QString(), &why));
        QVERIFY2(why.contains(QStringLiteral("is claimed by another")) &&
                     why.contains(QStringLiteral("desk desk B")),
                 qPrintable(why));
        QCOMPARE(RawCount(QStringLiteral("cards WHERE state = 'claimed'")), 1);
    }
}

// IDs match without regard to case and are stored upper-case. Other data or another site makes
// another ID.
void TestLedger::key_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("site1");
    QTest::addColumn<QString>("data1");
    QTest::addColumn<QString>("site2");
    QTest::addColumn<QString>("data2");
    QTest::addColumn<bool>("taken");
    // clang-format off
    QTest::newRow("same ID") << 0 << "0A" << "00000001" << "0A" << "00000001" << true;
    QTest::newRow("same ID, lower case first") << 0 << "0a" << "0000abcd" << "0A" << "0000ABCD" << true;
    QTest::newRow("same ID, lower case second") << 1 << "1234ABCD" << "0000ABCD" << "1234abcd" << "0000abcd" << true;
    QTest::newRow("same Mode 2 ID") << 2 << "0A0B0C0D0E" << "0000000001" << "0A0B0C0D0E" << "0000000001" << true;
    QTest::newRow("other data") << 0 << "0A" << "00000001" << "0A" << "00000002" << false;
    QTest::newRow("other site") << 1 << "0000000A" << "00000001" << "0000000B" << "00000001" << false;
    // clang-format on
}

void TestLedger::key()
{
    QFETCH(int, mode);
    QFETCH(QString, site1);
    QFETCH(QString, data1);
    QFETCH(QString, site2);
    QFETCH(QString, data2);
    QFETCH(bool, taken);
    QVERIFY(Create());
    auto a = Open(QStringLiteral("A"));
    QVERIFY2(a->usable(), qPrintable(a->reason()));
    const auto first = a->ClaimId(mode, site1, data1);
    QCOMPARE(first.result, Result::Claimed);
    const auto second = a->ClaimId(mode, site2, data2);
    QCOMPARE(second.result, taken ? Result::Taken : Result::Claimed);
    if (taken) {
        QCOMPARE(second.holder.id, first.id);
        // The holder shows the first claim upper-cased; for example, 0a becomes 0A.
        QCOMPARE(second.holder.site, site1.toUpper());
        QCOMPARE(second.holder.data, data1.toUpper());
        // The first claim came from this same program.
        QVERIFY(second.holder.ownSession);
    }
    // A refused claim adds no row: one row when the ID was taken, two otherwise.
    QCOMPARE(RawCount(QStringLiteral("cards")), taken ? 1 : 2);
}

// Each row must be refused with a reason holding the given text, which names the expected form: 2
// + 8 hex digits for Mode 0, 8 + 8 for Mode 1, 10 + 10 for Mode 2.
void TestLedger::badCardIds_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("reason");
    // clang-format off
    QTest::newRow("Mode 0 site of 3 digits") << 0 << "100" << "00000001" << "not a Mode 0 ID (2 + 8";
    QTest::newRow("Mode 0 data too short") << 0 << "0A" << "1" << "not a Mode 0 ID";
    QTest::newRow("not hex") << 0 << "ZZ" << "00000001" << "not a Mode 0 ID";
    QTest::newRow("trailing space") << 1 << "0000000A " << "00000001" << "not a Mode 1 ID (8 + 8";
    QTest::newRow("Mode 2 text loaded as typed") << 2 << "abc" << "0000000001" << "not a Mode 2 ID (10 + 10";
    QTest::newRow("empty") << 2 << "" << "" << "not a Mode 2 ID";
    // Texts a Unicode rule raises to hex, which the encoders take byte by byte.
    QTest::newRow("ligature ff") << 0 << QString::fromUtf8("\xef\xac\x80") << "00000001" << "not a Mode 0 ID";
    QTest::newRow("ligature ff in the data") << 0 << "0A" << QString::fromUtf8("000000\xef\xac\x80") << "not a Mode 0 ID";
    QTest::newRow("fullwidth digits") << 0 << QString::fromUtf8("\xef\xbc\x90\xef\xbc\xa1") << "00000001" << "not a Mode 0 ID";
    // The raw control character must not come back in the reason (checked in badCardIds).
    QTest::newRow("control character") << 0 << "0\x01" << "00000001" << "not a Mode 0 ID";
    QTest::newRow("Mode 3 has no ID") << 3 << "" << "" << "Mode 3 has no Card ID";
    QTest::newRow("no such mode") << 4 << "0A" << "00000001" << "Mode 4 has no Card ID";
    // clang-format on
}

// ClaimId and HolderOf must both refuse with the row's reason, and neither may write a row or a
// session.
void TestLedger::badCardIds()
{
    QFETCH(int, mode);
    QFETCH(QString, site);
    QFETCH(QString, data);
    QFETCH(QString, reason);
    QVERIFY(Create());
    auto a = Open(QStringLiteral("A"));
    QVERIFY2(a->usable(), qPrintable(a->reason()));
    const auto c = a->ClaimId(mode, site, data);
    QCOMPARE(c.result, Result::Failed);
    QVERIFY2(c.reason.contains(reason), qPrintable(c.reason));
    // The reason carries no raw control character from the bad input.
    QVERIFY(!c.reason.contains(u'\x01'));
    const auto lookup = a->HolderOf(mode, {site.toStdString(), data.toStdString()});
    QVERIFY(!lookup.ok);
    QVERIFY2(lookup.reason.contains(reason), qPrintable(lookup.reason));
    // Refused before the database was touched: not even a session.
    QCOMPARE(RawCount(QStringLiteral("cards")), 0);
    QCOMPARE(RawCount(QStringLiteral("sessions")), 0);
}

// HolderOf answers ok with no holder for a free ID, and names the newest live row otherwise.
void TestLedger::holderOf()
{
    QVERIFY(Create());
    auto a = Open(QStringLiteral("A"));
    auto b = Open(QStringLiteral("B"));
    QVERIFY2(a->usable(), qPrintable(a->reason()));
    // Lower-case on purpose: the lookup must find the row claimed in upper case.
    const cards::CardId id{"0a", "000000ff"};
    QString why;

    auto none = b->HolderOf(0, id);
    QVERIFY2(none.ok, qPrintable(none.reason));
    QVERIFY(!none.holder);

    const auto first = a->ClaimId(0, QStringLiteral("0A"), QStringLiteral("000000FF"));
    auto held = b->HolderOf(0, id);
    QVERIFY(held.ok && held.holder);
    QCOMPARE(held.holder->id, first.id);
    QCOMPARE(held.holder->state, QStringLiteral("claimed"));
    QVERIFY(!held.holder->ownSession);
    // The same lookup from A marks the row as A's own session.
    QVERIFY(a->HolderOf(0, id).holder->ownSession);

    QVERIFY(a->MarkIssued(first.id, QStringLiteral("0A000000FF"), kBlocks0, QString(), &why));
    // The fourth argument names the row this claim replaces. first.id is issued, so the
    // replacement is allowed.
    const auto again = b->ClaimId(0, QStringLiteral("0A"), QStringLiteral("000000FF"), first.id);
    QCOMPARE(again.result, Result::Claimed);
    // The newest live row: the replacement, while it is written and after.
    held = a->HolderOf(0, id);
    QCOMPARE(held.holder->id, again.id);
    QCOMPARE(held.holder->replaces, std::optional<qint64>(first.id));
    // The replacement fails with error and stops being live.
    QVERIFY(b->MarkError(again.id, QStringLiteral("block 0 refused"), QString(), &why));
    // The holder falls back to the original issued row.
    QCOMPARE(a->HolderOf(0, id).holder->id, first.id);
    // Another mode's ID of the same digits is another ID.
    QVERIFY(!a->HolderOf(1, {"0000000A", "000000FF"}).holder);
}

// A replacement claims an ID that is already held by naming the row it replaces. There is one live
// replacement per replaced row, and only an issued or uncertain row of the same ID can be
// replaced.
void TestLedger::replacement()
{
    QVERIFY(Create());
    auto a = Open(QStringLiteral("A"));
    auto b = Open(QStringLiteral("B"));
    QVERIFY2(a->usable(), qPrintable(a->reason()));
    const QString site = QStringLiteral("0A");
    const QString data = QStringLiteral("00000010");
    QString why;

    const auto original = a->ClaimId(0, site, data);
    QCOMPARE(original.result, Result::Claimed);
    // A card still being written is not replaced.
    const auto early = b->ClaimId(0, site, data, original.id);
    // The original is only claimed so far, so naming it fails.
    QCOMPARE(early.result, Result::Failed);
    QVERIFY2(early.reason.contains(QStringLiteral("not an issued or uncertain row")),
             qPrintable(early.reason));
    QVERIFY(a->MarkIssued(original.id, site + data, kBlocks0, QStringLiteral("S"), &why));

    // B loses the card's twin and writes it again as a replacement.
    const auto refused = b->ClaimId(0, site, data);
    // A plain claim of the issued ID is refused and tells B which row holds it; B then names that
    // row.
    QCOMPARE(refused.result, Result::Taken);
    QCOMPARE(refused.holder.id, original.id);
    const auto first = b->ClaimId(0, site, data, refused.holder.id);
    QCOMPARE(first.result, Result::Claimed);

    // One live replacement per replaced row; the holder shown is the newest.
    const auto second = a->ClaimId(0, site, data, original.id);
    // A second replacement of the same original is refused. The holder shown is B's replacement,
    // whose replaces points back to the original.
    QCOMPARE(second.result, Result::Taken);
    QCOMPARE(second.holder.id, first.id);
    QCOMPARE(second.holder.replaces, std::optional<qint64>(original.id));
    QVERIFY(b->MarkIssued(first.id, site + data, kBlocks0, QStringLiteral("S"), &why));
    const auto plain = a->ClaimId(0, site, data);
    QCOMPARE(plain.result, Result::Taken);
    QCOMPARE(plain.holder.id, first.id);
    // Once B's replacement is issued, it may be replaced in turn, which makes a chain: original,
    // first, chained.
    const auto chained = a->ClaimId(0, site, data, first.id);
    QCOMPARE(chained.result, Result::Claimed);

    // A replacement names a row of its own ID that went to a card.
    const auto other = a->ClaimId(0, site, QStringLiteral("00000011"));
    QCOMPARE(other.result, Result::Claimed);
    QVERIFY(a->MarkIssued(other.id, QString(), QString(), QString(), &why));
    // other.id is an issued row of 0A 00000011, not of 0A 00000010, so this ID cannot replace it.
    const auto wrongId = a->ClaimId(0, site, data, other.id);
    QCOMPARE(wrongId.result, Result::Failed);
    QVERIFY2(wrongId.reason.contains(QStringLiteral("not an issued or uncertain row")),
             qPrintable(wrongId.reason));
    const auto freed = a->ClaimId(0, site, QStringLiteral("00000012"));
    QVERIFY(a->MarkError(freed.id, QStringLiteral("no answer"), QString(), &why));
    // An error row freed its ID and reached no card, so it cannot be replaced either.
    const auto dead = a->ClaimId(0, site, QStringLiteral("00000012"), freed.id);
    QCOMPARE(dead.result, Result::Failed);

    // Replacements of an issued card are not where a desk resumes.
    QCOMPARE(b->LastWritten(0).id, std::nullopt);
    // B's only issued Mode 0 row is a replacement, and replacements do not count for resume.
    const auto rows = Export(*a);
    // Export rows come in id order: rows[2] is B's replacement and rows[3] is A's chained one.
    QCOMPARE(rows.size(), 6); // header, original, two replacements, 11, 12
    QCOMPARE(rows[2][Replaces], QString::number(original.id));
    QCOMPARE(rows[3][Replaces], QString::number(first.id));
}

// An uncertain row holds its ID. A plain claim is refused, and a retry replaces it.
// MarkUncertainSpoiled frees the row only while it is uncertain and no live row replaces it.
void TestLedger::uncertain()
{
    QVERIFY(Create());
    auto a = Open(QStringLiteral("A"));
    auto b = Open(QStringLiteral("B"));
    QVERIFY2(a->usable(), qPrintable(a->reason()));
    const QString site = QStringLiteral("01");
    const QString data = QStringLiteral("00000010");
    QString why;

    const auto failed = a->ClaimId(0, site, data);
    QVERIFY(
        a->MarkUncertain(failed.id, QStringLiteral("no answer to the read-back"), kBlocks0, &why));
    // Held: another desk is told so, and no plain claim gets it.
    const auto other = b->ClaimId(0, site, data);
    QCOMPARE(other.result, Result::Taken);
    QCOMPARE(other.holder.state, QStringLiteral("uncertain"));
    QVERIFY(a->HolderOf(0, {"01", "00000010"}).holder->ownSession);

    // The same card written again replaces the uncertain row.
    const auto retry = a->ClaimId(0, site, data, failed.id);
    QCOMPARE(retry.result, Result::Claimed);
    // The retry is live, so the uncertain row cannot be marked spoiled; the reason names the
    // replacing row.
    QVERIFY(!a->MarkUncertainSpoiled(failed.id, &why));
    QVERIFY2(why.contains(QStringLiteral("replaced by live row %1").arg(retry.id)),
             qPrintable(why));
    QVERIFY(a->MarkIssued(retry.id, site + data, kBlocks0, QString(), &why));
    // The mark is still refused once the retry is issued, and the ID stays held.
    QVERIFY(!b->MarkUncertainSpoiled(failed.id, &why));
    QCOMPARE(b->ClaimId(0, site, data).result, Result::Taken);

    // A person finds the card of another uncertain write and destroys it.
    const auto lost = a->ClaimId(0, site, QStringLiteral("00000011"));
    QVERIFY(a->MarkUncertain(lost.id, QStringLiteral("line lost"), kBlocks0, &why));
    // Spoiled applies only to an uncertain row, and retry is issued.
    QVERIFY(!b->MarkUncertainSpoiled(retry.id, &why));
    QVERIFY2(why.contains(QStringLiteral("is issued, not uncertain")), qPrintable(why));
    // lost is uncertain and has no replacement, so another desk may mark it spoiled, which frees
    // 0A 00000011 for a new claim.
    QVERIFY2(b->MarkUncertainSpoiled(lost.id, &why), qPrintable(why));
    QCOMPARE(b->ClaimId(0, site, QStringLiteral("00000011")).result, Result::Claimed);
    const auto rows = Export(*a);
    // rows[3] is lost, after failed and retry. A spoiled row keeps the reason of its uncertain
    // write.
    QCOMPARE(rows[3][State], QStringLiteral("spoiled"));
    QCOMPARE(rows[3][Reason], QStringLiteral("line lost"));
}

// A Mode 3 copy whose blocks decode to a Mode 0 ID is claimed under that ID. copy marks it as
// such, and previous records what the card held before.
void TestLedger::copies()
{
    QVERIFY(Create());
    auto a = Open(QStringLiteral("A"));
    QVERIFY2(a->usable(), qPrintable(a->reason()));
    QString why;
    const auto issued = a->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000042"));
    QVERIFY(a->MarkIssued(issued.id, QStringLiteral("0A00000042"), kBlocks0, QString(), &why));

    // A Mode 3 copy whose blocks decode to a held ID is refused by the key.
    ledger::ClaimRequest copy;
    copy.mode = 0;
    copy.id = {"0A", "00000042"};
    copy.copy = true;
    copy.previous = QStringLiteral("Mode 0 ID 0A 00000007");
    // A copy obeys the same key as a plain claim.
    const auto refused = a->ClaimId(copy);
    QCOMPARE(refused.result, Result::Taken);
    QCOMPARE(refused.holder.id, issued.id);

    // Of a free ID it is a row of the decoded mode, which says it is a copy.
    copy.id = {"0A", "00000043"};
    const auto claimed = a->ClaimId(copy);
    QCOMPARE(claimed.result, Result::Claimed);
    QVERIFY(a->MarkUncertain(claimed.id, QStringLiteral("block 2 refused"), kBlocks0, &why));
    // The copy flag stays on the row, and HolderOf shows it.
    QVERIFY(a->HolderOf(0, {"0A", "00000043"}).holder->copy);
    // ClaimCopy without arguments makes a Mode 3 row with no ID.
    const auto blank = a->ClaimCopy();
    QVERIFY(a->MarkIssued(blank.id, QString(), QString(), QString(), &why));

    // A copy never moves where the desk resumes.
    QCOMPARE(a->LastWritten(0).id, std::optional<cards::CardId>({"0A", "00000042"}));
    // Only the plain issued row counts for resume: the copy of 00000043 and the Mode 3 row leave
    // it at 0A 00000042.
    const auto rows = Export(*a);
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[2][Mode], QStringLiteral("0"));
    QCOMPARE(rows[2][Data], QStringLiteral("00000043"));
    // A copy's reason is prefixed with "written as a Mode 3 copy; " and its previous is kept;
    // plain rows leave both empty.
    QCOMPARE(rows[2][Reason], QStringLiteral("written as a Mode 3 copy; block 2 refused"));
    QCOMPARE(rows[2][Previous], QStringLiteral("Mode 0 ID 0A 00000007"));
    QCOMPARE(rows[1][Reason], QString());
    QCOMPARE(rows[1][Previous], QString());
    QCOMPARE(rows[3][Mode], QStringLiteral("3"));
    QCOMPARE(rows[3][Reason], QString());
}

// Mode 3 rows carry no ID, so the key never refuses them, and Mode 3 has no point to resume.
void TestLedger::mode3()
{
    QVERIFY(Create());
    auto a = Open(QStringLiteral("A"));
    QVERIFY2(a->usable(), qPrintable(a->reason()));
    const QString blocks =
        QStringLiteral("00148C40 11111111 22222222 33333333 44444444 55555555 66666666 77777777");
    // Blocks that carry no ID: the same blocks twice are never refused.
    const auto one = a->ClaimCopy(QStringLiteral("blank"));
    // ClaimCopy's first argument is stored as previous; one gets "blank" (checked at the end).
    const auto two = a->ClaimCopy();
    QCOMPARE(one.result, Result::Claimed);
    QCOMPARE(two.result, Result::Claimed);
    QVERIFY(two.id > one.id);
    QString why;
    // The same blocks serve as read-back for both rows, and issuing identical blocks twice is
    // accepted.
    QVERIFY2(a->MarkIssued(one.id, blocks, blocks, QStringLiteral("S"), &why), qPrintable(why));
    QVERIFY2(a->MarkIssued(two.id, blocks, blocks, QStringLiteral("S"), &why), qPrintable(why));
    QCOMPARE(a->LastWritten(3).id, std::nullopt);
    const auto rows = Export(*a);
    QCOMPARE(rows.size(), 3);
    for (const QStringList &r : rows.mid(1)) {
        QCOMPARE(r[Mode], QStringLiteral("3"));
        QCOMPARE(r[Site], QString());
        QCOMPARE(r[Data], QString());
        QCOMPARE(r[State], QStringLiteral("issued"));
        QCOMPARE(r[Blocks], blocks);
        // With no ID, the decimal columns are empty as well.
        QCOMPARE(r[Dec10] + r[W26], QString());
    }
    QCOMPARE(rows[1][Previous], QStringLiteral("blank"));
}

// LastWritten works per desk and per mode, and the newest counting write wins, not the highest ID:
// A issues 00000007 and then 00000005, and resumes at 00000005.
void TestLedger::resume()
{
    QString why;
    QVERIFY(Create());
    {
        auto a = Open(QStringLiteral("A"));
        auto b = Open(QStringLiteral("B"));
        QVERIFY2(a->usable(), qPrintable(a->reason()));
        // Claims and marks issued, and reports false if either step fails.
        auto issue = [&](Ledger &l, int mode, const QString &site, const QString &data) {
            const auto c = l.ClaimId(mode, site, data);
            return c.result == Result::Claimed &&
                   l.MarkIssued(c.id, site + data, QString(), QStringLiteral("S"), &why);
        };
        QVERIFY(issue(*a, 0, QStringLiteral("0A"), QStringLiteral("00000007")));
        QVERIFY(issue(*a, 0, QStringLiteral("0A"), QStringLiteral("00000005")));
        QVERIFY(issue(*a, 1, QStringLiteral("12345678"), QStringLiteral("0000FFFF")));
        QVERIFY(issue(*b, 0, QStringLiteral("0B"), QStringLiteral("00000100")));
        // Neither a write that reached no card nor a claim in flight is
        // where a desk resumes.
        const auto failed = a->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000009"));
        // The error row and the open claim of 0000000A are newer than 00000005, but resume passes
        // over both.
        QVERIFY(a->MarkError(failed.id, QStringLiteral("no answer"), QString(), &why));
        QCOMPARE(a->ClaimId(0, QStringLiteral("0A"), QStringLiteral("0000000A")).result,
                 Result::Claimed);
        // An uncertain write went to a card; so did its retry.
        const auto lost = b->ClaimId(2, QStringLiteral("0000000001"), QStringLiteral("0000000010"));
        // B's Mode 2 write went uncertain, and a retry replaced it. Both carry the same ID, so B
        // resumes Mode 2 there.
        QVERIFY(b->MarkUncertain(lost.id, QStringLiteral("line lost"), QString(), &why));
        const auto retry =
            b->ClaimId(2, QStringLiteral("0000000001"), QStringLiteral("0000000010"), lost.id);
        QVERIFY(b->MarkIssued(retry.id, QString(), QString(), QString(), &why));
        // An uncertain write counts: B resumes Mode 1 at 00000020.
        const auto later = b->ClaimId(1, QStringLiteral("00000001"), QStringLiteral("00000020"));
        QVERIFY(b->MarkUncertain(later.id, QStringLiteral("line lost"), QString(), &why));
        // An old ID written again does not move it.
        const auto old = a->ClaimId(0, QStringLiteral("0B"), QStringLiteral("00000100"));
        // A's issued replacement of B's 0B 00000100 moves neither desk: A stays at 00000005 and B
        // at 0B 00000100.
        QCOMPARE(old.result, Result::Taken);
        const auto again =
            a->ClaimId(0, QStringLiteral("0B"), QStringLiteral("00000100"), old.holder.id);
        QVERIFY(a->MarkIssued(again.id, QString(), QString(), QString(), &why));
    }
    // A restart of each desk.
    auto a = Open(QStringLiteral("A"));
    // The block above closed both ledgers, so reopening under the same desk names is a restart.
    auto b = Open(QStringLiteral("B"));
    using Id = std::optional<cards::CardId>;
    QCOMPARE(a->LastWritten(0).id, Id({"0A", "00000005"}));
    QCOMPARE(a->LastWritten(1).id, Id({"12345678", "0000FFFF"}));
    // A wrote no Mode 2 card.
    QCOMPARE(a->LastWritten(2).id, std::nullopt);
    QCOMPARE(b->LastWritten(0).id, Id({"0B", "00000100"}));
    QCOMPARE(b->LastWritten(1).id, Id({"00000001", "00000020"}));
    QCOMPARE(b->LastWritten(2).id, Id({"0000000001", "0000000010"}));
    // A desk that never wrote has no point to resume.
    QCOMPARE(Open(QStringLiteral("C"))->LastWritten(0).id, std::nullopt);
}

// Unresolved lists the open claims of the opening desk that no running program holds. The
// program's own claims are left out, and so are other desks' claims.
void TestLedger::unresolved()
{
    QString why;
    qint64 left = 0;
    qint64 copy = 0;
    QVERIFY(Create());
    {
        auto a = Open(QStringLiteral("A"));
        auto b = Open(QStringLiteral("B"));
        QVERIFY2(a->usable(), qPrintable(a->reason()));
        left = a->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000001")).id;
        const auto done = a->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000002"));
        QVERIFY(a->MarkIssued(done.id, QString(), QString(), QString(), &why));
        // An open Mode 3 copy, with an id above left.
        copy = a->ClaimCopy().id;
        QCOMPARE(b->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000003")).result,
                 Result::Claimed);
        QVERIFY(left > 0 && copy > left);
        // This program's own claims are its own business.
        QVERIFY(a->Unresolved().rows.isEmpty());
    } // the programs end with their claims open

    // In the restarted A, its open Mode 0 claim and its open copy appear in id order; B's open
    // claim does not.
    auto a = Open(QStringLiteral("A"));
    QList<ledger::Row> rows = a->Unresolved().rows;
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].id, left);
    QCOMPARE(rows[0].data, QStringLiteral("00000001"));
    QCOMPARE(rows[0].state, QStringLiteral("claimed"));
    QVERIFY(rows[0].finishedAt.isEmpty());
    QVERIFY(!rows[0].ownSession);
    QCOMPARE(rows[1].id, copy);
    QCOMPARE(rows[1].mode, 3);

    // The operator gives the half-written card up; the other stays reserved.
    QVERIFY2(a->MarkSetAside(left, &why), qPrintable(why));
    // After the set aside, only the copy is still unresolved.
    rows = a->Unresolved().rows;
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].id, copy);
    auto b = Open(QStringLiteral("B"));
    // A restarted B sees its own open claim.
    QCOMPARE(b->Unresolved().rows.size(), 1);
    // Another desk's claim is not this desk's to give up.
    QVERIFY(!a->MarkSetAside(b->Unresolved().rows.first().id, &why));
    QVERIFY2(why.contains(QStringLiteral("claimed at desk B, not at this desk (A)")),
             qPrintable(why));
}

// For a program of this machine, its process decides whether it still runs; the heartbeat alone
// decides only for other machines.
void TestLedger::liveClaimsOfOthers()
{
    QVERIFY(Create());
    // Two programs of one desk (the same default desk name, as on one host).
    auto first = Open(QStringLiteral("front"));
    // Same desk name: the second program would list the first's claims once the first had ended.
    auto second = Open(QStringLiteral("front"));
    QVERIFY2(first->usable(), qPrintable(first->reason()));
    const auto claim = first->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000010"));
    QCOMPARE(claim.result, Result::Claimed);
    QString why;

    // The first one's card verified; the second one sees no unresolved
    // claim and may not give that one up.
    QVERIFY(second->Unresolved().rows.isEmpty());
    QVERIFY(!second->MarkSetAside(claim.id, &why));
    QVERIFY2(why.contains(QStringLiteral("is claimed by a running program")), qPrintable(why));
    QVERIFY(!second->MarkIssued(claim.id, QString(), QString(), QString(), &why));
    QVERIFY2(why.contains(QStringLiteral("another running program")), qPrintable(why));
    // Its process runs on this machine, so it stays live even when its
    // heartbeat stops (a program stopped with Ctrl-Z beats no more).
    QVERIFY(Raw(QStringLiteral("UPDATE sessions SET heartbeat = heartbeat - 3600000")));
    // 3600000 ms is one hour, so every session's heartbeat has just been moved an hour back.
    QVERIFY(second->Unresolved().rows.isEmpty());
    QVERIFY(!second->MarkSetAside(claim.id, &why));
    QVERIFY2(first->MarkIssued(claim.id, QStringLiteral("0A00000010"), kBlocks0, QString(), &why),
             qPrintable(why));

    // A clean close ends the session: its open claims are listed at once.
    const auto open = first->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000012"));
    QVERIFY(second->Unresolved().rows.isEmpty());
    // Destroying the Ledger ends its session cleanly, so its open claim is unresolved at once,
    // with no wait for staleness.
    first.reset();
    QCOMPARE(second->Unresolved().rows.size(), 1);
    QCOMPARE(second->Unresolved().rows.first().id, open.id);
    QVERIFY2(second->MarkSetAside(open.id, &why), qPrintable(why));

    // A program of another machine is judged by its heartbeat alone: live
    // while it beats, ended once it is older than the staleness limit.
    auto remote = Open(QStringLiteral("front"));
    const auto other = remote->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000011"));
    // Rewriting machine and space makes the session look like another host's, so its process
    // cannot be checked here and only its heartbeat counts.
    QVERIFY(Raw(QStringLiteral("UPDATE sessions SET machine = 'elsewhere/1',"
                               " space = 'another-boot/pid:[1]'"
                               " WHERE id = (SELECT session FROM cards WHERE id = %1)")
                    .arg(other.id)));
    // With a fresh heartbeat, it is still live.
    QVERIFY(second->Unresolved().rows.isEmpty());
    QVERIFY(Raw(QStringLiteral("UPDATE sessions SET heartbeat = heartbeat - 3600000"
                               " WHERE id = (SELECT session FROM cards WHERE id = %1)")
                    .arg(other.id)));
    const auto rows = second->Unresolved().rows;
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().id, other.id);
    // The set aside succeeds once the heartbeat is stale, and remote's own outcome call is then
    // refused with that news.
    QVERIFY2(second->MarkSetAside(other.id, &why), qPrintable(why));
    // The program then learns truly what became of its claim.
    QVERIFY(!remote->MarkIssued(other.id, QStringLiteral("0A00000011"), kBlocks0, QString(), &why));
    QVERIFY2(why.contains(QStringLiteral("already marked uncertain at")) &&
                 why.contains(QStringLiteral("by another program (desk front")) &&
                 !why.contains(QStringLiteral("stays claimed")),
             qPrintable(why));
}

// A claim held by a separate process of the same desk is live while that process runs, and
// unresolved as soon as it is killed.
void TestLedger::claimOfAnotherProcess()
{
    QVERIFY(Create());
    auto person = Open(QStringLiteral("front"));
    QVERIFY2(person->usable(), qPrintable(person->reason()));
    QString why;

    // A station of the same desk holds a claim while it writes.
    Holder station;
    // On success, station.id holds the row the helper claimed.
    QVERIFY(station.Start(m_target, QStringLiteral("front"), QStringLiteral("00000042")));
    QVERIFY(person->Unresolved().rows.isEmpty());
    QVERIFY(!person->MarkSetAside(station.id, &why));
    // The refusal names the holder's pid.
    QVERIFY2(why.contains(QStringLiteral("running program")) &&
                 why.contains(QStringLiteral("pid %1").arg(station.pid())),
             qPrintable(why));
    // The helper then gives its outcome and answers ok.
    QCOMPARE(station.Say("issued"), QStringLiteral("ok"));

    // Killed mid-write: its process is gone, so its claim is listed at once.
    Holder killed;
    QVERIFY(killed.Start(m_target, QStringLiteral("front"), QStringLiteral("00000043")));
    QVERIFY(person->Unresolved().rows.isEmpty());
    // The killed helper's session stays open in the ledger, but its pid is gone, so no stale
    // heartbeat is needed.
    killed.Kill();
    const auto rows = person->Unresolved().rows;
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().id, killed.id);
    QVERIFY2(person->MarkSetAside(killed.id, &why), qPrintable(why));
    QVERIFY(person->Unresolved().rows.isEmpty());
}

// A session is made at the first claim, beats while the event loop runs, and is ended when the
// Ledger is destroyed.
void TestLedger::heartbeat()
{
    QVERIFY(Create());
    ledger::SessionTiming fast;
    // 50 ms, so a beat falls well inside the wait below.
    fast.heartbeatMs = 50;
    auto a = Open(QStringLiteral("A"), fast);
    QVERIFY2(a->usable(), qPrintable(a->reason()));
    // Reading makes no session; the first claim does.
    QVERIFY(a->Unresolved().rows.isEmpty());
    QCOMPARE(RawCount(QStringLiteral("sessions")), 0);
    QCOMPARE(a->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000001")).result,
             Result::Claimed);
    QVariant before;
    // The first stored beat. QTRY_VERIFY_WITH_TIMEOUT below re-runs the lambda and lets the event
    // loop run between tries, for up to 10 s, until a newer beat is stored.
    QVERIFY(Raw(QStringLiteral("SELECT heartbeat FROM sessions"), &before));
    // The event loop runs (as it does while a desk waits for the reader).
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QVariant now;
            return Raw(QStringLiteral("SELECT heartbeat FROM sessions"), &now) &&
                   now.toLongLong() > before.toLongLong();
        }(),
        10000);
    // ended_at NULL marks a running session.
    QCOMPARE(RawCount(QStringLiteral("sessions WHERE ended_at IS NULL")), 1);
    a.reset();
    QCOMPARE(RawCount(QStringLiteral("sessions WHERE ended_at IS NULL")), 0);
}

// Whether another program's session has ended, as a second program of the
// same desk judges it: the process is looked at in a /proc tree made up for
// the case, the heartbeat made stale by hand.
void TestLedger::sessionJudged_data()
{
    QTest::addColumn<QString>("proc");
    QTest::addColumn<bool>("clone"); // the session of a machine cloned from this one
    QTest::addColumn<bool>("stale");
    QTest::addColumn<bool>("ended");
    // A running process keeps its session live, even with a stale heartbeat. An absent pid, or one
    // whose start time differs (reused), ends it at once.
    QTest::newRow("running, stale heartbeat") << "running" << false << true << false;
    QTest::newRow("pid absent") << "absent" << false << false << true;
    QTest::newRow("pid reused") << "reused" << false << false << true;
    // With init hidden (hidepid) the process cannot be seen, so the heartbeat decides: fresh means
    // live, stale means ended.
    QTest::newRow("hidepid: pid and init hidden") << "hidden" << false << false << false;
    QTest::newRow("hidepid, stale heartbeat") << "hidden" << false << true << true;
    // An unreadable stat gives no answer and leaves the session live.
    QTest::newRow("stat unreadable") << "unreadable" << false << false << false;
    // A cloned machine's session is judged by its heartbeat, like another machine's, even though
    // its pid is absent here.
    QTest::newRow("cloned machine, fresh heartbeat") << "absent" << true << false << false;
    QTest::newRow("cloned machine, stale heartbeat") << "absent" << true << true << true;
}

void TestLedger::sessionJudged()
{
    QFETCH(QString, proc);
    QFETCH(bool, clone);
    QFETCH(bool, stale);
    QFETCH(bool, ended);
    QVERIFY(Create());
    const ledger::process::Identity me = ledger::process::Self();
    QVERIFY2(!me.space.isEmpty() && !me.started.isEmpty(), "this test needs /proc");

    // The made-up /proc: init readable unless processes are hidden; the
    // claiming program (this process, as its session records it) absent,
    // started at another time, unreadable, or as it is.
    QTemporaryDir root;
    // Writes root/<pid>/stat in the /proc layout. The fields are the pid, a command name in
    // parentheses that itself holds spaces and parentheses, state S, eighteen zero fields, then
    // the start time as field 22, then two more fields.
    auto stat = [&](qint64 pid, const QString &start) {
        QDir(root.path()).mkpath(QString::number(pid));
        QFile f(root.filePath(QStringLiteral("%1/stat").arg(pid)));
        return f.open(QIODevice::WriteOnly) &&
               f.write(QStringLiteral("%1 (a (b) c) S%2 %3 0 0\n")
                           .arg(pid)
                           .arg(QStringLiteral(" 0").repeated(18), start)
                           .toLatin1()) > 0;
    };
    // Pid 1 missing is how hidepid shows.
    if (proc != QLatin1String("hidden")) QVERIFY(stat(1, QStringLiteral("1")));
    if (proc == QLatin1String("running")) QVERIFY(stat(me.pid, me.started));
    // Appending 7 makes a different start time, as for a later process that got the same pid.
    if (proc == QLatin1String("reused")) QVERIFY(stat(me.pid, me.started + u'7'));
    // stat is made a directory, so reading it fails.
    if (proc == QLatin1String("unreadable"))
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("%1/stat").arg(me.pid))); // EISDIR

    // The claimer uses the real /proc; only the judge reads the made-up root.
    auto claimer = Open(QStringLiteral("front"));
    const auto claim = claimer->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000001"));
    QCOMPARE(claim.result, Result::Claimed);
    const QString session =
        QStringLiteral("(SELECT session FROM cards WHERE id = %1)").arg(claim.id);
    // Prefixing the space moves the session to another boot, as on a clone of this machine.
    if (clone)
        QVERIFY(Raw(QStringLiteral("UPDATE sessions SET space = 'another-boot/' || space"
                                   " WHERE id = ") +
                    session));
    if (stale)
        QVERIFY(Raw(QStringLiteral("UPDATE sessions SET heartbeat = heartbeat - 3600000"
                                   " WHERE id = ") +
                    session));

    ledger::SessionTiming timing;
    timing.procRoot = root.path();
    auto judge = Open(QStringLiteral("front"), timing);
    // A second Ledger of desk front judges the claimer's session from the made-up /proc.
    const auto open = judge->Unresolved();
    QVERIFY2(open.ok, qPrintable(open.reason));
    QCOMPARE(open.rows.size(), ended ? 1 : 0);
    QString why;
    // The set aside succeeds exactly when the session was judged ended. After that, the claimer's
    // own outcome is refused, so issued is recorded only when the claimer was judged live.
    QCOMPARE(judge->MarkSetAside(claim.id, &why), ended);
    // A live program's claim stays its own: its outcome is recorded.
    QCOMPARE(claimer->MarkIssued(claim.id, QStringLiteral("0A00000001"), kBlocks0, QString(), &why),
             !ended);
}

// A read that fails says so and why; it is never taken for an empty ledger.
void TestLedger::failedReadsAreSaid_data()
{
    // Each row makes one read of the ledger after its cards table was renamed away.
    QTest::addColumn<QString>("query");
    QTest::newRow("LastWritten") << "LastWritten";
    QTest::newRow("Unresolved") << "Unresolved";
    QTest::newRow("HolderOf") << "HolderOf";
    QTest::newRow("ExportCsv") << "ExportCsv";
}

void TestLedger::failedReadsAreSaid()
{
    QFETCH(QString, query);
    QVERIFY(Create());
    auto a = Open(QStringLiteral("A"));
    QVERIFY2(a->usable(), qPrintable(a->reason()));
    // The rename happens outside the ledger after Open succeeded, so the failure comes at the read
    // itself.
    QVERIFY(Raw(QStringLiteral("ALTER TABLE cards RENAME TO cards_away")));
    bool ok = true;
    QString why;
    if (query == QLatin1String("LastWritten")) {
        const auto last = a->LastWritten(0);
        ok = last.ok;
        why = last.reason;
        // A failed LastWritten gives no ID, so it cannot pass for a desk with nothing written.
        QVERIFY(!last.id);
    } else if (query == QLatin1String("Unresolved")) {
        const auto open = a->Unresolved();
        ok = open.ok;
        why = open.reason;
    } else if (query == QLatin1String("HolderOf")) {
        const auto holder = a->HolderOf(0, {"0A", "00000001"});
        ok = holder.ok;
        why = holder.reason;
    } else {
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        ok = a->ExportCsv(out, &why);
    }
    QVERIFY(!ok);
    // The reason starts with "ledger ", names the missing table and stays on one line.
    QVERIFY2(why.startsWith(QStringLiteral("ledger ")) && why.contains(QStringLiteral("cards")) &&
                 !why.contains(u'\n'),
             qPrintable(why));
}

void TestLedger::csvExport()
{
    // Texts that need quoting come from the desk's name and the reasons.
    const QString desk = QStringLiteral("Front \"North\", 2");
    const QString reason = QStringLiteral("block 2 refused,\r\nthen no answer");
    QVERIFY(Create());
    auto a = Open(desk);
    QVERIFY2(a->usable(), qPrintable(a->reason()));
    QString why;
    // Lower-case input, exported upper-case below.
    const auto failed = a->ClaimId(0, QStringLiteral("0a"), QStringLiteral("000000ff"));
    QVERIFY(a->MarkError(failed.id, reason, QStringLiteral("00148C40"), &why));
    const auto issued = a->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00D507D0"));
    QVERIFY(a->MarkIssued(issued.id, QStringLiteral("0A00D507D0"), kBlocks0, QStringLiteral("RS-7"),
                          &why));
    // open is a Mode 1 claim left open; again is a replacement of the issued row, also left
    // claimed.
    const auto open = a->ClaimId(1, QStringLiteral("0000000A"), QStringLiteral("00000001"));
    const auto again = a->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00D507D0"), issued.id);
    QCOMPARE(again.result, Result::Claimed);

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QVERIFY2(a->ExportCsv(buffer, &why), qPrintable(why));
    const QByteArray bytes = buffer.data();
    // The header is exact and ends in CRLF, the record end of RFC 4180.
    QVERIFY(bytes.startsWith("id,mode,site,data,state,replaces,blocks,read_back,reason,desk,"
                             "reader_serial,claimed_at,finished_at,previous,dec10,w26\r\n"));
    const auto records = ledgertest::ParseCsv(QString::fromUtf8(bytes));
    QVERIFY2(records, bytes.constData());
    // The header and four rows, each of 16 fields, however the quoted texts spread over lines.
    QCOMPARE(records->size(), 5);
    for (const QStringList &r : *records)
        QCOMPARE(r.size(), 16);

    const QStringList &e = (*records)[1];
    QCOMPARE(e[Id], QString::number(failed.id));
    // Mode, site, data, state and replaces; the input 0a 000000ff comes out upper-case.
    QCOMPARE(e.mid(1, 5), QStringList({"0", "0A", "000000FF", "error", ""}));
    QCOMPARE(e[Blocks], QStringLiteral("00148C40"));
    QCOMPARE(e[Reason], reason);
    QCOMPARE(e[DeskName], desk);
    // dec10 is the data as a ten-digit decimal. w26 is the third-lowest byte as three digits, a
    // comma, then the low 16 bits as five digits: 0x000000FF gives 0000000255 and 000,00255.
    QCOMPARE(e.mid(Dec10), QStringList({"0000000255", "000,00255"}));
    const QStringList &i = (*records)[2];
    // Fields 4 to 10 are state, replaces, blocks, read_back, reason, desk and reader_serial;
    // reason is empty for an issued row.
    QCOMPARE(i.mid(4, 7), QStringList({"issued", "", kBlocks0, "0A00D507D0", "", desk, "RS-7"}));
    // For 00D507D0: 0xD507D0 is 13961168, its third byte 0xD5 is 213, and its low 16 bits 0x07D0
    // are 2000, giving 213,02000.
    QCOMPARE(i.mid(Previous), QStringList({"", "0013961168", "213,02000"}));
    const QStringList &c = (*records)[3];
    QCOMPARE(c[Id], QString::number(open.id));
    QCOMPARE(c[State], QStringLiteral("claimed"));
    QCOMPARE(c[FinishedAt], QString());
    // Mode 1 IDs get no decimal columns.
    QCOMPARE(c[Dec10] + c[W26], QString()); // Mode 1
    // The last row is the replacement.
    QCOMPARE((*records)[4][Replaces], QString::number(issued.id));
    for (const QStringList &r : records->mid(1)) {
        QVERIFY2(kIsoTime.match(r[ClaimedAt]).hasMatch(), qPrintable(r[ClaimedAt]));
        // A claimed row has no finished_at; all others have both times.
        QVERIFY2(r[State] == QLatin1String("claimed") || kIsoTime.match(r[FinishedAt]).hasMatch(),
                 qPrintable(r[FinishedAt]));
    }
}

void TestLedger::createLedger()
{
    QString why;
    const auto target = ledger::ParseTarget(m_target, &why);
    QVERIFY(target);
    QVERIFY2(Ledger::Create(*target, &why), qPrintable(why));
    {
        auto a = Open(QStringLiteral("A"));
        QVERIFY2(a->usable(), qPrintable(a->reason()));
        // A new ledger opens with no problems to report.
        QVERIFY2(a->problems().isEmpty(), qPrintable(a->problems().join(u'\n')));
        QCOMPARE(a->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000001")).result,
                 Result::Claimed);
    }
    QVariant version;
    QVERIFY(Raw(QStringLiteral("SELECT version FROM ledger_schema"), &version));
    // Created at the current schema version, with exactly one row in ledger_schema.
    QCOMPARE(version.toInt(), ledger::sql::kSchemaVersion);
    QCOMPARE(RawCount(QStringLiteral("ledger_schema")), 1);
    if (!m_postgres) {
        QVariant mode;
        QVERIFY(Raw(QStringLiteral("PRAGMA journal_mode"), &mode));
        // SQLite ledgers use WAL journaling.
        QCOMPARE(mode.toString(), QStringLiteral("wal"));
    }
    // A second creation finds a ledger and leaves it as it is.
    QVERIFY(!Ledger::Create(*target, &why));
    QVERIFY2(why.contains(QStringLiteral("already holds a ledger")), qPrintable(why));
    QCOMPARE(RawCount(QStringLiteral("cards")), 1);
    auto again = Open(QStringLiteral("A"));
    QVERIFY2(again->usable(), qPrintable(again->reason()));
    // The earlier A was closed with its claim open, so that claim is unresolved now.
    QCOMPARE(again->Unresolved().rows.size(), 1);
}

// Open on a target with no ledger refuses and names the command that creates one; it creates
// nothing itself.
void TestLedger::openNeverCreates()
{
    QString why;
    const auto target = ledger::ParseTarget(m_target, &why);
    QVERIFY(target);
    // The PostgreSQL target is quoted, since its URI holds characters a shell would read, such as
    // &.
    const QString command =
        QStringLiteral("create one with: orvel-card-write --ledger %1 --create-ledger")
            .arg(m_postgres ? u'\'' + m_target + u'\'' : m_target);
    // Nothing at the target, or (an administrator's) empty database.
    for (bool empty : {false, true}) {
        // In the second pass SQLite gets a zero-byte file; the PostgreSQL schema is empty in both
        // passes.
        if (empty && !m_postgres) {
            QFile f(m_target);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // Makes sure the target holds no tables before Open.
        if (empty || m_postgres)
            QCOMPARE(RawCount(m_postgres ? QStringLiteral("information_schema.tables "
                                                          "WHERE table_schema = "
                                                          "current_schema()")
                                         : QStringLiteral("sqlite_master")),
                     0);
        auto a = Open(QStringLiteral("A"));
        QVERIFY(!a->usable());
        QVERIFY2(a->reason().startsWith(QStringLiteral("ledger ") + m_target + u':'),
                 qPrintable(a->reason()));
        // A missing SQLite file gives "does not exist"; an empty file or schema gives "holds no
        // ledger".
        QVERIFY2(a->reason().contains(m_postgres || empty ? QStringLiteral("holds no ledger")
                                                          : QStringLiteral("does not exist")),
                 qPrintable(a->reason()));
        QVERIFY2(a->reason().endsWith(command), qPrintable(a->reason()));
        QCOMPARE(a->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000001")).result,
                 Result::Failed);
        a.reset();
        // Open left no file where there was none.
        if (!m_postgres && !empty) QVERIFY(!QFile::exists(m_target));
    }
    // Nor did it write into the empty file.
    if (!m_postgres) QCOMPARE(QFileInfo(m_target).size(), 0);
    // Created on the empty database, it is a ledger.
    QVERIFY2(Ledger::Create(*target, &why), qPrintable(why));
    QVERIFY(Open(QStringLiteral("A"))->usable());
}

// A ledger of a newer schema is refused whole: no claim, no export and no migration, and the
// version stays as found.
void TestLedger::newerSchemaRefused()
{
    QVERIFY(Create());
    QVERIFY(Open(QStringLiteral("A"))
                ->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000001"))
                .result == Result::Claimed);
    const int newer = ledger::sql::kSchemaVersion + 1;
    QVERIFY(Raw(QStringLiteral("UPDATE ledger_schema SET version = %1").arg(newer)));

    auto a = Open(QStringLiteral("A"));
    QVERIFY(!a->usable());
    QVERIFY2(a->reason().contains(QStringLiteral("version %1, newer than this program's %2")
                                      .arg(newer)
                                      .arg(ledger::sql::kSchemaVersion)),
             qPrintable(a->reason()));
    QVERIFY(!a->reason().contains(u'\n'));
    QCOMPARE(a->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000002")).result,
             Result::Failed);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QString why;
    QVERIFY(!a->ExportCsv(out, &why));
    // Not even the header is written.
    QVERIFY(out.data().isEmpty());

    // Left as it was found.
    QVariant version;
    QVERIFY(Raw(QStringLiteral("SELECT version FROM ledger_schema"), &version));
    QCOMPARE(version.toInt(), newer);
    QCOMPARE(RawCount(QStringLiteral("cards")), 1);
}

// A target holding tables but no ledger is refused by both Open and Create, and no table is added.
void TestLedger::foreignDatabaseRefused()
{
    QVERIFY(Raw(QStringLiteral("CREATE TABLE visitors (name TEXT)")));
    auto a = Open(QStringLiteral("A"));
    QVERIFY(!a->usable());
    QVERIFY2(a->reason().contains(QStringLiteral("holds tables but no ledger")),
             qPrintable(a->reason()));
    QString why;
    // Parses the same target as init; the why of the parse is not wanted here.
    QVERIFY(!Ledger::Create(*ledger::ParseTarget(m_target, nullptr), &why));
    QVERIFY2(why.contains(QStringLiteral("holds other tables")), qPrintable(why));
    QCOMPARE(RawCount(m_postgres ? QStringLiteral("information_schema.tables WHERE table_schema = "
                                                  "current_schema()")
                                 : QStringLiteral("sqlite_master")),
             1);
}

// Open migrates a version-1 ledger, keeping every row and its id.
void TestLedger::migrationFromVersion1()
{
    QVERIFY(MakeVersion1());
    // Rows of every state a version-1 program leaves, a replacement among
    // them, and (SQLite) a counter past the newest row.
    const QString insert = QStringLiteral(
        "INSERT INTO cards (id, mode, site, data, state, replaces, blocks, read_back, reason, desk,"
        " reader_serial, claimed_at, finished_at) VALUES (%1)");
    // Values are in the order of insert's column list, and the times are texts the migration
    // copies unchanged. Row 5 replaces row 1, and row 8 is deleted below.
    const QStringList rows = {
        "1, 0, '0A', '00000001', 'issued', NULL, 'B1', '0A00000001', '', 'A', 'S1', 't1', 'f1'",
        "2, 0, '0A', '00000002', 'error', NULL, 'B2', '', 'no answer', 'A', '', 't2', 'f2'",
        "3, 0, '0A', '00000003', 'spoiled', NULL, '', '', '', 'A', '', 't3', 'f3'",
        "4, 0, '0A', '00000004', 'claimed', NULL, '', '', '', 'A', '', 't4', NULL",
        "5, 0, '0A', '00000001', 'issued', 1, 'B1', '0A00000001', '', 'B', 'S2', 't5', 'f5'",
        "6, 3, '', '', 'issued', NULL, 'B6', 'B6', '', 'A', 'S1', 't6', 'f6'",
        "7, 1, '00000001', '00000002', 'claimed', NULL, '', '', '', 'B', '', 't7', NULL",
        "8, 2, '0000000001', '0000000002', 'issued', NULL, '', '', '', 'A', '', 't8', 'f8'",
    };
    for (const QString &r : rows)
        QVERIFY(Raw(insert.arg(r)));
    // Sets the id sequence to 8, so that after the deletion below the counter stays past the
    // newest row, as SQLite's AUTOINCREMENT counter already does.
    if (m_postgres)
        QVERIFY(Raw(QStringLiteral("SELECT setval(pg_get_serial_sequence('cards', 'id'), 8)")));
    QVERIFY(Raw(QStringLiteral("DELETE FROM cards WHERE id = 8")));

    auto a = Open(QStringLiteral("A"));
    QVERIFY2(a->usable(), qPrintable(a->reason()));
    // The migration is reported among the problems, with both versions named.
    QVERIFY2(
        a->problems().join(u'\n').contains(
            QStringLiteral("brought from schema version 1 to %1").arg(ledger::sql::kSchemaVersion)),
        qPrintable(a->problems().join(u'\n')));
    QVariant version;
    QVERIFY(Raw(QStringLiteral("SELECT version FROM ledger_schema"), &version));
    QCOMPARE(version.toInt(), ledger::sql::kSchemaVersion);
    QCOMPARE(RawCount(QStringLiteral("cards")), 7);

    const auto records = Export(*a);
    QCOMPARE(records.size(), 8);
    // Each of the 7 exported rows matches its insert. The SQL text is split at ", ", quotes are
    // stripped and NULL reads as empty, then the result is compared with the first 13 columns.
    for (int n = 0; n < 7; ++n) {
        const QStringList &r = records[n + 1];
        QStringList want = rows[n].split(QStringLiteral(", "));
        for (QString &f : want)
            f = f == QLatin1String("NULL") ? QString() : f.remove(u'\'');
        QCOMPARE(r.mid(0, 13), want);
        QCOMPARE(r[Previous], QString());
    }
    // Version 1 had no previous, dec10 or w26. The decimal columns are derived from the data:
    // 00000001 gives 0000000001 and 000,00001.
    QCOMPARE(records[1].mid(Dec10), QStringList({"0000000001", "000,00001"}));

    // The key holds over the old rows; the old claims are unresolved.
    const auto held = a->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000001"));
    // Row 5, the replacement, is the newest live row of 0A 00000001, and row 4's old claim still
    // holds its ID.
    QCOMPARE(held.result, Result::Taken);
    QCOMPARE(held.holder.id, 5);
    QCOMPARE(a->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000004")).result, Result::Taken);
    // Row 2 is error, so 0A 00000002 is free again.
    const auto freed = a->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000002"));
    QCOMPARE(freed.result, Result::Claimed);
    // New ids continue past 8, the deleted row's id included.
    QVERIFY(freed.id > 8); // never an id given out before
    QString why;
    QVERIFY(a->MarkUncertain(freed.id, QStringLiteral("line lost"), QString(), &why));
    // Row 4 is desk A's open claim from an ended program. Row 7 belongs to desk B and is not
    // listed.
    QCOMPARE(a->Unresolved().rows.size(), 1);
    QCOMPARE(a->Unresolved().rows.first().id, 4);
    // The uncertain write just made is the newest counting Mode 0 write.
    QCOMPARE(a->LastWritten(0).id, std::optional<cards::CardId>({"0A", "00000002"}));
    // The migration is reported once; B's later open finds nothing to tell.
    QVERIFY(Open(QStringLiteral("B"))->problems().isEmpty());
    const auto check = a->Check();
    QVERIFY2(check.sound() && check.notes.isEmpty(),
             qPrintable((check.faults + check.notes).join(u'\n')));
}

// The migration runs in one transaction, and its failure rolls all of it back.
void TestLedger::failedMigrationLeavesVersion1()
{
    QVERIFY(MakeVersion1());
    QVERIFY(Raw(QStringLiteral("INSERT INTO cards (mode, site, data, state, desk, claimed_at)"
                               " VALUES (0, '0A', '00000001', 'issued', 'A', 't')")));
    // A table of the new version's name stands in the way.
    QVERIFY(Raw(QStringLiteral("CREATE TABLE sessions (x TEXT)")));
    auto a = Open(QStringLiteral("A"));
    QVERIFY(!a->usable());
    QVERIFY2(a->reason().contains(QStringLiteral("cannot be brought to version 2")),
             qPrintable(a->reason()));
    // One transaction: nothing of it stayed.
    QVariant version;
    QVERIFY(Raw(QStringLiteral("SELECT version FROM ledger_schema"), &version));
    QCOMPARE(version.toInt(), 1);
    QCOMPARE(RawCount(QStringLiteral("cards")), 1);
    QVariant columns;
    QVERIFY(Raw(m_postgres ? QStringLiteral("SELECT count(*) FROM information_schema.columns"
                                            " WHERE table_schema = current_schema()"
                                            " AND table_name = 'cards'")
                           : QStringLiteral("SELECT count(*) FROM pragma_table_info('cards')"),
                &columns));
    // cards keeps version 1's 13 columns; none was added.
    QCOMPARE(columns.toInt(), 13);
    // Only version 1's tables and the one made by hand, plus sqlite_sequence on SQLite.
    QCOMPARE(RawCount(m_postgres ? QStringLiteral("information_schema.tables WHERE table_schema = "
                                                  "current_schema()")
                                 : QStringLiteral("sqlite_master WHERE type = 'table'")),
             m_postgres ? 3 : 4); // ledger_schema, cards, sessions (+ sqlite_sequence)
}

// Each row's edits run by hand on a ledger with two issued rows, ids 1 and 2. usable says whether
// Open still accepts it, and finding is the text the reason or the check's notes must hold.
void TestLedger::handEdited_data()
{
    QTest::addColumn<QStringList>("edits");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("finding");
    // cards_live_id is the unique key over an ID's live rows, live meaning claimed, issued or
    // uncertain.
    const QString dropKey = QStringLiteral("DROP INDEX cards_live_id");
    const QString live = QStringLiteral("state IN ('claimed', 'issued', 'uncertain')");
    const QString twin = QStringLiteral(
        "INSERT INTO cards (mode, site, data, state, desk, claimed_at)"
        " VALUES (0, '0A', '00000001', 'issued', 'by hand', '2026-01-01T00:00:00.000Z')");
    // twin is a third row of 0A 00000001, so rows 1 and 3 clash once the key is gone.
    QTest::newRow("duplicate live row")
        << QStringList{dropKey, twin} << false
        << "rows 1 and 3 both hold Mode 0 ID 0A 00000001 live and its unique key is gone";
    // Two twins become rows 3 and 4, so three rows from 1 to 4 clash.
    QTest::newRow("three live rows of one ID")
        << QStringList{dropKey, twin, twin} << false << "3 rows from 1 to 4 hold Mode 0 ID 0A";
    QTest::newRow("key dropped, rows still distinct")
        << QStringList{dropKey} << false << "unique key (index cards_live_id) is missing";
    // An index under the key's name that is not unique, covers other columns or leaves out
    // uncertain rows is refused like a missing one.
    QTest::newRow("a non-unique index named like the key")
        << QStringList{dropKey,
                       QStringLiteral("CREATE INDEX cards_live_id ON cards (mode, site, data)"
                                      " WHERE %1 AND replaces IS NULL AND mode <> 3")
                           .arg(live)}
        << false << "its index cards_live_id is not unique";
    QTest::newRow("the key of other columns")
        << QStringList{dropKey, QStringLiteral(
                                    "CREATE UNIQUE INDEX cards_live_id ON cards (mode, data, site)"
                                    " WHERE %1 AND replaces IS NULL AND mode <> 3")
                                    .arg(live)}
        << false << "its index cards_live_id is on (mode,data,site), not on (mode,site,data)";
    QTest::newRow("the key without uncertain rows")
        << QStringList{dropKey, QStringLiteral(
                                    "CREATE UNIQUE INDEX cards_live_id ON cards (mode, site, data)"
                                    " WHERE state IN ('claimed', 'issued')"
                                    " AND replaces IS NULL AND mode <> 3")}
        << false << "its index cards_live_id ";
    // With their unique index dropped, two live rows, 3 and 4, replace row 1.
    QTest::newRow("two live replacements of one row")
        << QStringList{QStringLiteral("DROP INDEX cards_live_replacement"),
                       QStringLiteral("INSERT INTO cards (mode, site, data, state, replaces, desk,"
                                      " claimed_at) VALUES (0, '0A', '00000001', 'claimed', 1, 'x',"
                                      " 'y')"),
                       QStringLiteral("INSERT INTO cards (mode, site, data, state, replaces, desk,"
                                      " claimed_at) VALUES (0, '0A', '00000001', 'issued', 1, 'x',"
                                      " 'y')")}
        << false << "2 live rows from 3 to 4 replace row 1";
    // A bad ID text in a single row leaves the ledger usable; the check only notes it.
    QTest::newRow("lower-case hex")
        << QStringList{QStringLiteral("UPDATE cards SET data = '0000000a' WHERE id = 2")} << true
        << "row 2 holds Mode 0 ID \"0A\" \"0000000a\", not 2 + 8 upper-case hex digits";
    QTest::newRow("no hex at all")
        << QStringList{QStringLiteral("UPDATE cards SET site = 'ZZ' WHERE id = 2")} << true
        << "row 2 holds Mode 0 ID \"ZZ\"";
    QTest::newRow("too few digits")
        << QStringList{QStringLiteral("UPDATE cards SET data = '2' WHERE id = 2")} << true
        << "row 2 holds Mode 0 ID \"0A\" \"2\"";
}

void TestLedger::handEdited()
{
    QFETCH(QStringList, edits);
    QFETCH(bool, usable);
    QFETCH(QString, finding);
    QString why;
    QVERIFY(Create());
    {
        auto a = Open(QStringLiteral("A"));
        QVERIFY2(a->usable(), qPrintable(a->reason()));
        for (const char *data : {"00000001", "00000002"}) {
            const auto c = a->ClaimId(0, QStringLiteral("0A"), QString::fromLatin1(data));
            QVERIFY(a->MarkIssued(c.id, QString(), QString(), QString(), &why));
        }
    }
    for (const QString &edit : edits)
        QVERIFY(Raw(edit));
    // Counted after the edits, for the comparisons at the end.
    const qint64 rows = RawCount(QStringLiteral("cards"));

    auto a = Open(QStringLiteral("A"));
    QCOMPARE(a->usable(), usable);
    if (usable) {
        // The full check names the bad row and stops nothing; resume
        // passes over it to the last good one.
        const auto check = a->Check();
        QVERIFY2(check.sound(), qPrintable(check.faults.join(u'\n')));
        QVERIFY2(check.notes.join(u'\n').contains(finding), qPrintable(check.notes.join(u'\n')));
        QVERIFY(a->usable());
        // Row 2 is damaged, so resume passes over it to row 1's ID.
        QCOMPARE(a->LastWritten(0).id, std::optional<cards::CardId>({"0A", "00000001"}));
    } else {
        // The refusal reason is one line.
        QVERIFY(!a->reason().contains(u'\n'));
        QVERIFY2(a->reason().contains(finding), qPrintable(a->reason()));
        // Refused before the key is asked: with a key that is not unique,
        // an ID already held would be claimed again.
        const auto c = a->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000002"));
        QCOMPARE(c.result, Result::Failed);
        QVERIFY(!a->MarkIssued(1, QString(), QString(), QString(), &why));
        const QStringList found = a->Check().faults;
        // The fault must repeat the finding's first part, cut before " and its".
        QVERIFY2(found.join(u'\n').contains(finding.section(QStringLiteral(" and its"), 0, 0)),
                 qPrintable(found.join(u'\n')));
    }
    // Still readable, so that it can be looked into, and nothing was lost.
    QCOMPARE(Export(*a).size(), rows + 1);
    QCOMPARE(RawCount(QStringLiteral("cards")), rows);
}

// A fault found by Check is recorded in the ledger, so every program refuses claims until a later
// Check finds the ledger sound.
void TestLedger::checkRecordsItsFindings()
{
    QVERIFY(Create());
    QString why;
    auto a = Open(QStringLiteral("A"));
    // Opened while the ledger was still sound.
    auto running = Open(QStringLiteral("B")); // opened before the check
    QVERIFY2(a->usable(), qPrintable(a->reason()));
    const auto issued = a->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000001"));
    QVERIFY(a->MarkIssued(issued.id, QString(), QString(), QString(), &why));
    QVERIFY2(a->Check().sound(), qPrintable(a->Check().faults.join(u'\n')));

    // By hand: a replacement standing on a row that freed its ID.
    QVERIFY(Raw(QStringLiteral("UPDATE cards SET state = 'error' WHERE id = %1").arg(issued.id)));
    // Row issued.id was made error by hand, and this issued row still replaces it.
    QVERIFY(Raw(QStringLiteral("INSERT INTO cards (mode, site, data, state, replaces, desk,"
                               " claimed_at) VALUES (0, '0A', '00000001', 'issued', %1, 'x', 'y')")
                    .arg(issued.id)));
    const QStringList found = a->Check().faults;
    QCOMPARE(found.size(), 1);
    QVERIFY2(
        found.first().contains(QStringLiteral("replaces row %1, which is error").arg(issued.id)),
        qPrintable(found.first()));

    // Every program refuses claims now, also one that was already running.
    const auto c = running->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000002"));
    // running refuses now although it opened on a sound ledger. The reason names the finding and
    // the check option.
    QCOMPARE(c.result, Result::Failed);
    QVERIFY2(c.reason.contains(QStringLiteral("the check of")) &&
                 c.reason.contains(QStringLiteral("which is error")) &&
                 c.reason.contains(QStringLiteral("--check-ledger")),
             qPrintable(c.reason));
    // A program opened now refuses at once.
    QVERIFY(!Open(QStringLiteral("C"))->usable());

    // Settled by hand, a check finds it sound and lifts the stop.
    QVERIFY(Raw(QStringLiteral("UPDATE cards SET state = 'issued' WHERE id = %1").arg(issued.id)));
    QVERIFY(a->Check().sound());
    // A new program opens and claims again.
    auto c2 = Open(QStringLiteral("C"));
    QVERIFY2(c2->usable(), qPrintable(c2->reason()));
    QCOMPARE(c2->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000002")).result,
             Result::Claimed);
}

// SQLite only: damages the key's index inside the file while its definition stays intact.
void TestLedger::damagedIndexPage()
{
    if (m_postgres) QSKIP("an SQLite file's bytes");
    QVERIFY(Create());
    QString why;
    {
        auto a = Open(QStringLiteral("A"));
        for (int n = 1; n <= 5; ++n) {
            const auto c = a->ClaimId(0, QStringLiteral("0A"), QStringLiteral("0000000%1").arg(n));
            QVERIFY(a->MarkIssued(c.id, QString(), QString(), QString(), &why));
        }
    } // closed: the WAL is checkpointed into the file
    // Read after the close: the index's root page number and the page size.
    QVariant root;
    QVariant pageSize;
    QVERIFY(Raw(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'cards_live_id'"),
                &root));
    QVERIFY(Raw(QStringLiteral("PRAGMA page_size"), &pageSize));
    // With no WAL file, every page sits in the main file, where the edit below reaches it.
    QVERIFY(!QFile::exists(m_target + QStringLiteral("-wal")));

    // The key's b-tree, one leaf page, loses its cells: the page still
    // reads as a valid, empty index.
    QFile file(m_target);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // SQLite numbers pages from 1, so page n starts at (n - 1) times the page size.
    const qint64 page = (root.toLongLong() - 1) * pageSize.toLongLong();
    QVERIFY(file.seek(page));
    QByteArray header = file.read(8);
    QCOMPARE(quint8(header[0]), quint8(0x0A)); // a leaf page of an index
    // Bytes 3 and 4 of a b-tree page header hold its cell count, big-endian. Here it is 5, one
    // cell per issued row.
    QCOMPARE((quint8(header[3]) << 8) | quint8(header[4]), 5);
    // A count of 0 leaves the leaf well formed but empty, so the index holds no ID.
    header[3] = 0;
    header[4] = 0;
    QVERIFY(file.seek(page));
    QCOMPARE(file.write(header), 8);
    file.close();

    // The definitions are intact, so it opens, and the key no longer
    // refuses: an issued ID is issued again.
    auto a = Open(QStringLiteral("A"));
    QVERIFY2(a->usable(), qPrintable(a->reason()));
    // 00000003 is issued, but the empty index lets it be claimed again.
    const auto twice = a->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000003"));
    QCOMPARE(twice.result, Result::Claimed);
    QVERIFY(a->MarkIssued(twice.id, QString(), QString(), QString(), &why));

    const QStringList found = a->Check().faults;
    const QString all = found.join(u'\n');
    // The faults include SQLite's integrity check on the index and the clash of rows 3 and
    // twice.id.
    QVERIFY2(all.contains(QStringLiteral("SQLite's integrity check: ")) &&
                 all.contains(QStringLiteral("cards_live_id")),
             qPrintable(all));
    QVERIFY2(
        all.contains(
            QStringLiteral("rows 3 and %1 both hold Mode 0 ID 0A 00000003 live").arg(twice.id)),
        qPrintable(all));
    // The findings stop further claims in this program, and later opens are refused.
    const auto refused = a->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000009"));
    QCOMPARE(refused.result, Result::Failed);
    QVERIFY2(refused.reason.contains(QStringLiteral("the check found")),
             qPrintable(refused.reason));
    auto later = Open(QStringLiteral("B"));
    QVERIFY(!later->usable());
    QVERIFY2(later->reason().contains(QStringLiteral("SQLite's integrity check")),
             qPrintable(later->reason()));
}

// A desk name with a control character is refused at Open, shown escaped in a one-line reason, and
// no session is written.
void TestLedger::deskNameRefused()
{
    QVERIFY(Create());
    auto a = Open(QStringLiteral("front\ndesk"));
    QVERIFY(!a->usable());
    QVERIFY2(a->reason().contains(QStringLiteral("\"front\\u000adesk\" holds a control character")),
             qPrintable(a->reason()));
    QVERIFY(!a->reason().contains(u'\n'));
    QCOMPARE(a->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000001")).result,
             Result::Failed);
    QCOMPARE(RawCount(QStringLiteral("sessions")), 0);
}

// When the commit of an outcome fails, the row stays claimed and keeps its ID, and it is listed as
// unresolved once its program ends.
void TestLedger::outcomeCommitFails()
{
    QVERIFY(Create());
    auto a = Open(QStringLiteral("A"));
    QVERIFY2(a->usable(), qPrintable(a->reason()));
    const auto c = a->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000001"));
    QCOMPARE(c.result, Result::Claimed);

    // The database refuses the commit of an issue (a full disk, a lost
    // server behave the same to the ledger): here a trigger added by hand.
    if (m_postgres) {
        QVERIFY(Raw(QStringLiteral("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS"
                                   " $$ BEGIN RAISE EXCEPTION 'disk full'; END $$")));
        QVERIFY(Raw(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON cards FOR EACH ROW"
                                   " WHEN (NEW.state = 'issued') EXECUTE FUNCTION refuse()")));
    } else {
        QVERIFY(Raw(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON cards"
                                   " WHEN NEW.state = 'issued'"
                                   " BEGIN SELECT RAISE(ABORT, 'disk full'); END")));
    }
    QString why;
    QVERIFY(!a->MarkIssued(c.id, QStringLiteral("0A00000001"), kBlocks0, QString(), &why));
    QVERIFY2(why.contains(QStringLiteral("could not be marked issued")) &&
                 why.contains(QStringLiteral("disk full")),
             qPrintable(why));

    // The claim stands: the ID is not handed out again, and it is shown as
    // unresolved at the next start.
    auto b = Open(QStringLiteral("B"));
    const auto other = b->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000001"));
    QCOMPARE(other.result, Result::Taken);
    QCOMPARE(other.holder.state, QStringLiteral("claimed"));
    // Closing A ends its session, so the next A lists the claim.
    a.reset();
    auto next = Open(QStringLiteral("A"));
    QCOMPARE(next->Unresolved().rows.size(), 1);
    QVERIFY2(next->MarkSetAside(c.id, &why), qPrintable(why));
}

// Runs the tests under a QCoreApplication. The slots defined after it are declared in the class,
// so they run as well.
QTEST_GUILESS_MAIN(TestLedger)
void TestLedger::readingsAcrossModes_data()
{
    // The first row is claimed and given its outcome, then the second is
    // claimed: mode, site, data of each; page: the page of the second card
    // that reads as the first's ID (0: claimed).
    QTest::addColumn<int>("firstMode");
    QTest::addColumn<QString>("firstSite");
    QTest::addColumn<QString>("firstData");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("secondMode");
    QTest::addColumn<QString>("secondSite");
    QTest::addColumn<QString>("secondData");
    QTest::addColumn<int>("page");
    // Page 2 of the Mode 1 card 00000001 0000002A as a Mode 0 reader reads it, split below into 2
    // + 8 digits.
    const QString m1Page2 = Mode1Page2(QStringLiteral("00000001"), QStringLiteral("0000002A"));
    // The Mode 2 site 010000002A begins with the Mode 0 site and data 01 0000002A, so page 1 of
    // the Mode 2 card reads as that Mode 0 ID.
    QTest::newRow("Mode 2 site reads as a Mode 0 ID") << 0 << "01"
                                                      << "0000002A"
                                                      << "issued" << 2 << "010000002A"
                                                      << "0000000001" << 1;
    QTest::newRow("Mode 2 site reads as an uncertain Mode 0 ID") << 0 << "01"
                                                                 << "0000002A"
                                                                 << "uncertain" << 2 << "010000002A"
                                                                 << "0000000001" << 1;
    // The same clash in the other order; a Mode 2 row that is only claimed already holds its page.
    QTest::newRow("Mode 0 ID is a Mode 2 batch's page 1") << 2 << "010000002A"
                                                          << "0000000001"
                                                          << "issued" << 0 << "01"
                                                          << "0000002A" << 1;
    QTest::newRow("Mode 0 ID is a claimed Mode 2 batch's page 1") << 2 << "010000002A"
                                                                  << "0000000001"
                                                                  << "claimed" << 0 << "01"
                                                                  << "0000002A" << 1;
    QTest::newRow("Mode 0 ID is a Mode 1 card's page 2")
        << 1 << "00000001"
        << "0000002A"
        << "issued" << 0 << m1Page2.left(2) << m1Page2.mid(2) << 1;
    QTest::newRow("Mode 1 card's page 2 reads as a Mode 0 ID")
        << 0 << m1Page2.left(2) << m1Page2.mid(2) << "issued" << 1 << "00000001"
        << "0000002A" << 2;
    // Two cards of one batch share page 1 but carry the same Mode 2 site, so the second is
    // claimed.
    QTest::newRow("two Mode 2 cards of one batch share page 1") << 2 << "010000002A"
                                                                << "0000000001"
                                                                << "issued" << 2 << "010000002A"
                                                                << "0000000002" << 0;
    QTest::newRow("a Mode 1 card's page 1 is a Mode 2 batch's too")
        << 2 << Mode1Page2(QStringLiteral("00000001"), QStringLiteral("0000002A")) << "0000000001"
        << "issued" << 1 << "00000001"
        << "0000002A" << 0;
    // An error or a spoiled row frees the first row's readings along with its ID.
    QTest::newRow("an error frees the Mode 0 reading") << 0 << "01"
                                                       << "0000002A"
                                                       << "error" << 2 << "010000002A"
                                                       << "0000000001" << 0;
    QTest::newRow("spoiled frees the Mode 0 reading") << 0 << "01"
                                                      << "0000002A"
                                                      << "spoiled" << 2 << "010000002A"
                                                      << "0000000001" << 0;
    QTest::newRow("an error frees a Mode 2 batch's page 1") << 2 << "010000002A"
                                                            << "0000000001"
                                                            << "error" << 0 << "01"
                                                            << "0000002A" << 0;
}

void TestLedger::readingsAcrossModes()
{
    QFETCH(int, firstMode);
    QFETCH(QString, firstSite);
    QFETCH(QString, firstData);
    QFETCH(QString, outcome);
    QFETCH(int, secondMode);
    QFETCH(QString, secondSite);
    QFETCH(QString, secondData);
    QFETCH(int, page);
    QVERIFY(Create());
    auto a = Open(QStringLiteral("A"));
    auto b = Open(QStringLiteral("B"));
    QVERIFY2(a->usable(), qPrintable(a->reason()));
    // BlocksClaim adds the Mode 0 readings of the card's blocks, which the ledger compares with
    // other rows'.
    const auto first = a->ClaimId(BlocksClaim(firstMode, firstSite, firstData));
    QCOMPARE(first.result, Result::Claimed);
    QString why;
    if (outcome == QLatin1String("issued"))
        QVERIFY(a->MarkIssued(first.id, QString(), QString(), QString(), &why));
    else if (outcome == QLatin1String("uncertain"))
        QVERIFY(a->MarkUncertain(first.id, QStringLiteral("no answer"), QString(), &why));
    else if (outcome == QLatin1String("error"))
        QVERIFY(a->MarkError(first.id, QStringLiteral("no answer"), QString(), &why));
    else if (outcome == QLatin1String("spoiled"))
        // A card found and destroyed after its write went uncertain.
        QVERIFY2(a->MarkUncertain(first.id, QStringLiteral("no answer"), QString(), &why) &&
                     a->MarkUncertainSpoiled(first.id, &why),
                 qPrintable(why));

    const auto second = b->ClaimId(BlocksClaim(secondMode, secondSite, secondData));
    if (page == 0) {
        QCOMPARE(second.result, Result::Claimed);
        QVERIFY(b->MarkIssued(second.id, QString(), QString(), QString(), &why));
    } else {
        // Crossed means refused because a page of the second card reads as the first row's ID;
        // holder and reading say which row and which page.
        QCOMPARE(second.result, Result::Crossed);
        QCOMPARE(second.holder.id, first.id);
        QCOMPARE(second.reading.page, page);
        // The reading is the Mode 0 ID of the pair: the first's when the first is Mode 0, the
        // second's otherwise.
        const QString read =
            firstMode == 0 ? firstSite + u' ' + firstData : secondSite + u' ' + secondData;
        QCOMPARE(QString::fromStdString(second.reading.id.Text()), read);
        // Nothing was recorded of the refused card.
        QCOMPARE(RawCount(QStringLiteral("cards")), 1);
    }
    // The guard stays what the rows say.
    const auto check = a->Check();
    QVERIFY2(check.sound(), qPrintable(check.faults.join(u'\n')));
}

void TestLedger::claimRecordsItsBlocks()
{
    QVERIFY(Create());
    auto a = Open(QStringLiteral("A"));
    const auto request = BlocksClaim(1, QStringLiteral("00000001"), QStringLiteral("0000002A"));
    const auto c = a->ClaimId(request);
    QCOMPARE(c.result, Result::Claimed);
    // Cut off before any outcome: the row names the blocks it was about to send.
    const auto records = Export(*a);
    QCOMPARE(records.size(), 2);
    const int blocks = records[0].indexOf(QStringLiteral("blocks"));
    QVERIFY(blocks >= 0);
    QCOMPARE(records[1][blocks], request.blocks);
    // A Mode 1 write sends five blocks, recorded at the claim before any outcome.
    QCOMPARE(records[1][blocks].split(u' ').size(), 5);
    // A copy's eight blocks are recorded the same way.
    const auto copy =
        a->ClaimCopy(QString(), QStringLiteral("00148C40 00000000 00000000 00000000 "
                                               "00000000 00000000 00000000 00000000"));
    QCOMPARE(copy.result, Result::Claimed);
    QCOMPARE(Export(*a)[2][blocks].split(u' ').size(), 8);
}

// Each row drops one of four structures the ledger checked at open, and named is the name the
// refusal must give.
void TestLedger::keyCheckedAtClaim_data()
{
    QTest::addColumn<QString>("drop");
    QTest::addColumn<QString>("named");
    QTest::newRow("live-ID index") << "DROP INDEX cards_live_id"
                                   << "cards_live_id";
    QTest::newRow("live-replacement index") << "DROP INDEX cards_live_replacement"
                                            << "cards_live_replacement";
    QTest::newRow("guard's key") << "DROP INDEX readings_key"
                                 << "readings_key";
    // ON_CARDS is a marker: PostgreSQL's DROP TRIGGER needs ON cards, while the SQLite statement
    // drops the marker.
    QTest::newRow("release trigger") << "DROP TRIGGER cards_release_readings ON_CARDS"
                                     << "cards_release_readings";
}

void TestLedger::keyCheckedAtClaim()
{
    QFETCH(QString, drop);
    QFETCH(QString, named);
    QVERIFY(Create());
    auto a = Open(QStringLiteral("A"));
    QVERIFY2(a->usable(), qPrintable(a->reason()));
    const auto held = a->ClaimId(BlocksClaim(0, QStringLiteral("01"), QStringLiteral("0000002A")));
    QCOMPARE(held.result, Result::Claimed);

    // Dropped while the program runs, which checked the key at open.
    QVERIFY(Raw(drop.replace(QStringLiteral(" ON_CARDS"),
                             m_postgres ? QStringLiteral(" ON cards") : QString())));
    // The live-ID key would have refused the held ID; any other, a free one.
    const auto c = a->ClaimId(BlocksClaim(0, QStringLiteral("01"),
                                          named == QLatin1String("cards_live_id")
                                              ? QStringLiteral("0000002A")
                                              : QStringLiteral("0000002B")));
    // For the live-ID key the held ID is claimed again, the claim that key refuses. For the others
    // a free ID is used, so only the missing structure can make the claim fail.
    QCOMPARE(c.result, Result::Failed);
    QVERIFY2(c.reason.contains(named), qPrintable(c.reason));
    // The refused claim left no row.
    QCOMPARE(RawCount(QStringLiteral("cards")), 1);
    // Recorded: every program refuses, until a check finds it sound.
    QVariant fault;
    // The finding is stored in ledger_schema's fault column, which other programs read at open.
    QVERIFY(Raw(QStringLiteral("SELECT fault FROM ledger_schema"), &fault));
    QVERIFY2(fault.toString().contains(named), qPrintable(fault.toString()));
    QVERIFY(!Open(QStringLiteral("B"))->usable());
    // Copies are refused too, though they need no key.
    QCOMPARE(a->ClaimCopy().result, Result::Failed);
}

void TestLedger::migrationFromVersion2_data()
{
    QTest::addColumn<bool>("clash");
    QTest::newRow("no clash") << false;
    QTest::newRow("a Mode 2 batch reads as an issued Mode 0 ID") << true;
}

// A version-2 ledger is migrated, and its guard is filled from the live rows: from the blocks
// where a row has them, otherwise from its ID.
void TestLedger::migrationFromVersion2()
{
    QFETCH(bool, clash);
    QVERIFY(MakeVersion2());
    const QString insert = QStringLiteral(
        "INSERT INTO cards (id, mode, site, data, state, blocks, desk, claimed_at) VALUES (%1)");
    const auto m1 = cards::BuildMode1Blocks("00000001", "0000002A");
    QStringList m1Blocks;
    for (const auto &b : m1)
        m1Blocks << QString::fromStdString(b);
    const QString page2 = Mode1Page2(QStringLiteral("00000001"), QStringLiteral("0000002A"));
    // Row 2 carries Mode 1 blocks, row 3 is a claimed Mode 2 row of site 0300000001, and row 4 is
    // an error whose ID is free.
    QStringList rows = {
        "1, 0, '01', '0000002A', 'issued', '', 'A', 't1'",
        "2, 1, '00000001', '0000002A', 'issued', '" + m1Blocks.join(u' ') + "', 'A', 't2'",
        "3, 2, '0300000001', '0000000001', 'claimed', '', 'A', 't3'",
        "4, 0, '03', '00000002', 'error', '', 'A', 't4'",
    };
    // Row 5's Mode 2 site 010000002A reads as row 1's issued Mode 0 ID 01 0000002A.
    if (clash) rows << "5, 2, '010000002A', '0000000001', 'issued', '', 'B', 't5'";
    for (const QString &r : rows)
        QVERIFY(Raw(insert.arg(r)));
    // Moves the id sequence past the inserted rows, so later claims get new ids.
    if (m_postgres)
        QVERIFY(Raw(QStringLiteral("SELECT setval(pg_get_serial_sequence('cards', 'id'), 9)")));

    auto a = Open(QStringLiteral("A"));
    QVariant version;
    QVERIFY(Raw(QStringLiteral("SELECT version FROM ledger_schema"), &version));
    // The ledger is migrated to the current version even when a clash is found.
    QCOMPARE(version.toInt(), ledger::sql::kSchemaVersion);
    if (clash) {
        // Found at the upgrade and recorded: nothing is claimed.
        QVERIFY(!a->usable());
        // The reason names both rows and the ID they share.
        QVERIFY2(a->reason().contains(QStringLiteral("row 1 and of Mode 1/2 row 5")) &&
                     a->reason().contains(QStringLiteral("01 0000002A")),
                 qPrintable(a->reason()));
        QVERIFY(!a->Check().sound());
        // Settled by a person, a check lifts the stop.
        QVERIFY(Raw(QStringLiteral("UPDATE cards SET state = 'spoiled' WHERE id = 5")));
        // With row 5 spoiled, its readings are freed, and this Check finds the ledger sound and
        // lifts the stop.
        const auto check = a->Check();
        QVERIFY2(check.sound(), qPrintable(check.faults.join(u'\n')));
    }
    QVERIFY2(a->usable(), qPrintable(a->reason()));
    // The guard was filled from the live rows, blocks or IDs.
    const auto crossed = [&](int mode, const QString &site, const QString &data) {
        return a->ClaimId(BlocksClaim(mode, site, data));
    };
    // Crosses row 1 through its page 1.
    QCOMPARE(crossed(2, QStringLiteral("010000002A"), QStringLiteral("0000000009")).result,
             Result::Crossed);
    // Crosses row 2 through its page 2, read from the stored blocks.
    QCOMPARE(crossed(0, page2.left(2), page2.mid(2)).result, Result::Crossed);
    // Crosses row 3, the claimed Mode 2 row, whose reading comes from its ID alone.
    QCOMPARE(crossed(0, QStringLiteral("03"), QStringLiteral("00000001")).result, Result::Crossed);
    // Row 4 is an error, so 03 00000002 is free and this batch is claimed.
    QCOMPARE(crossed(2, QStringLiteral("0300000002"), QStringLiteral("0000000001")).result,
             Result::Claimed);
    const auto check = a->Check();
    QVERIFY2(check.sound(), qPrintable(check.faults.join(u'\n')));
}

#include "tst_ledger.moc"
