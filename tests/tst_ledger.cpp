// The ledger's behaviour, run once against an SQLite file and once against
// a private PostgreSQL server: claims and their outcomes, the key, resume,
// unresolved claims, the export, the schema, and databases edited by hand.
// Every test gets a new, empty database; on PostgreSQL a new schema of one
// database, named in the URI's options as a DBA would give a ledger its own.

#include "ledger/ledger.h"
#include "tests/ledgercsv.h"
#include "tests/pgserver.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using ledger::Ledger;
using ledger::Origin;
using Result = ledger::Ledger::Claim::Result;

namespace {

const QRegularExpression
    kIsoTime(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));

const QString kBlocks0 = QStringLiteral("00148C40 FF80A5F0 3C2D1E48");

} // namespace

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
    void replacement();
    void mode3();
    void resume();
    void unresolved();
    void csvExport();
    void newDatabaseGetsSchema_data();
    void newDatabaseGetsSchema();
    void newerSchemaRefused();
    void foreignDatabaseRefused();
    void handEdited_data();
    void handEdited();
    void outcomeCommitFails();

  private:
    std::unique_ptr<Ledger> Open(const QString &desk, Origin origin = Origin::CommandLine) const;
    // Runs one statement on the test's database as an outside tool would;
    // *first gets the first column of the first row.
    bool Raw(const QString &statement, QVariant *first = nullptr) const;
    qint64 RawCount(const QString &from) const;
    QList<QStringList> Export(Ledger &l) const;

    pgtest::PgServer m_pg;
    QTemporaryDir m_dir;
    int m_serial = 0;
    bool m_postgres = false;
    QString m_schema; // PostgreSQL: the test's schema
    QString m_target;
};

void TestLedger::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString why;
    QVERIFY2(m_pg.Start(&why), qPrintable(why));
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
    QFETCH_GLOBAL(bool, postgres);
    m_postgres = postgres;
    ++m_serial;
    if (m_postgres) {
        QString why;
        m_schema = QStringLiteral("t%1").arg(m_serial);
        QVERIFY2(
            m_pg.Exec(QStringLiteral("ledgers"), QStringLiteral("CREATE SCHEMA ") + m_schema, &why),
            qPrintable(why));
        m_target = m_pg.Uri(QStringLiteral("ledgers")) +
                   QStringLiteral("&options=-csearch_path%3D") + m_schema;
    } else {
        m_target = m_dir.filePath(QStringLiteral("ledger%1.db").arg(m_serial));
    }
}

std::unique_ptr<Ledger> TestLedger::Open(const QString &desk, Origin origin) const
{
    QString why;
    const auto target = ledger::ParseTarget(m_target, &why);
    if (!target) qFatal("bad test target %s: %s", qPrintable(m_target), qPrintable(why));
    return Ledger::Open(*target, origin, desk);
}

bool TestLedger::Raw(const QString &statement, QVariant *first) const
{
    QString why;
    bool ok = false;
    if (m_postgres) {
        ok = m_pg.Exec(QStringLiteral("ledgers"), statement, &why, first, m_schema);
    } else {
        const QString name = QStringLiteral("raw");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(m_target);
            if (db.open()) {
                QSqlQuery q(db);
                ok = q.exec(statement);
                why = q.lastError().text();
                if (ok && first) *first = q.next() ? q.value(0) : QVariant();
            } else {
                why = db.lastError().text();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    if (!ok) qWarning("%s: %s", qPrintable(statement), qPrintable(why));
    return ok;
}

qint64 TestLedger::RawCount(const QString &from) const
{
    QVariant v;
    return Raw(QStringLiteral("SELECT count(*) FROM ") + from, &v) ? v.toLongLong() : -1;
}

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

void TestLedger::claimThenOutcome_data()
{
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<bool>("freed");
    QTest::newRow("issued keeps the ID") << QStringLiteral("issued") << false;
    QTest::newRow("error frees the ID") << QStringLiteral("error") << true;
    QTest::newRow("spoiled frees the ID") << QStringLiteral("spoiled") << true;
}

void TestLedger::claimThenOutcome()
{
    QFETCH(QString, outcome);
    QFETCH(bool, freed);
    auto a = Open(QStringLiteral("desk A"));
    auto b = Open(QStringLiteral("desk B"));
    QVERIFY2(a->usable(), qPrintable(a->reason()));
    QVERIFY2(b->usable(), qPrintable(b->reason()));

    const auto claim = a->ClaimId(0, QStringLiteral("0A"), QStringLiteral("0000ABCD"));
    QCOMPARE(claim.result, Result::Claimed);
    QVERIFY(claim.id > 0);

    // While A writes the card, B is refused and told who holds the ID.
    const auto during = b->ClaimId(0, QStringLiteral("0A"), QStringLiteral("0000ABCD"));
    QCOMPARE(during.result, Result::Taken);
    QCOMPARE(during.holder.id, claim.id);
    QCOMPARE(during.holder.desk, QStringLiteral("desk A"));
    QCOMPARE(during.holder.state, QStringLiteral("claimed"));
    QVERIFY2(kIsoTime.match(during.holder.claimedAt).hasMatch(),
             qPrintable(during.holder.claimedAt));
    QVERIFY(during.holder.finishedAt.isEmpty());

    QString why;
    bool marked = false;
    if (outcome == QLatin1String("issued"))
        marked = a->MarkIssued(claim.id, QStringLiteral("0A0000ABCD"), kBlocks0,
                               QStringLiteral("RS-0042"), &why);
    else if (outcome == QLatin1String("error"))
        marked = a->MarkError(claim.id, QStringLiteral("block 2 refused"), kBlocks0, &why);
    else
        marked = a->MarkSpoiled(claim.id, &why);
    QVERIFY2(marked, qPrintable(why));

    const auto after = b->ClaimId(0, QStringLiteral("0A"), QStringLiteral("0000ABCD"));
    if (freed) {
        QCOMPARE(after.result, Result::Claimed);
        QVERIFY(after.id > claim.id);
    } else {
        QCOMPARE(after.result, Result::Taken);
        QCOMPARE(after.holder.id, claim.id);
        QCOMPARE(after.holder.state, QStringLiteral("issued"));
        QCOMPARE(after.holder.readBack, QStringLiteral("0A0000ABCD"));
        QCOMPARE(after.holder.blocks, kBlocks0);
        QCOMPARE(after.holder.readerSerial, QStringLiteral("RS-0042"));
        QVERIFY2(kIsoTime.match(after.holder.finishedAt).hasMatch(),
                 qPrintable(after.holder.finishedAt));
    }

    // An outcome is given once: a second one is refused and changes nothing.
    QVERIFY(!a->MarkError(claim.id, QStringLiteral("late"), QString(), &why));
    QVERIFY2(why.contains(outcome) && why.contains(QStringLiteral("not claimed")), qPrintable(why));
    QVERIFY(!a->MarkIssued(999999, QString(), QString(), QString(), &why));
    QVERIFY2(why.contains(QStringLiteral("no row 999999")), qPrintable(why));
    QCOMPARE(RawCount(QStringLiteral("cards WHERE state = '%1'").arg(outcome)), 1);
}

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
    auto a = Open(QStringLiteral("A"));
    QVERIFY2(a->usable(), qPrintable(a->reason()));
    const auto first = a->ClaimId(mode, site1, data1);
    QCOMPARE(first.result, Result::Claimed);
    const auto second = a->ClaimId(mode, site2, data2);
    QCOMPARE(second.result, taken ? Result::Taken : Result::Claimed);
    if (taken) {
        QCOMPARE(second.holder.id, first.id);
        QCOMPARE(second.holder.site, site1.toUpper());
        QCOMPARE(second.holder.data, data1.toUpper());
    }
    QCOMPARE(RawCount(QStringLiteral("cards")), taken ? 1 : 2);
}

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
    QTest::newRow("Mode 3 has no ID") << 3 << "" << "" << "Mode 3 has no Card ID";
    QTest::newRow("no such mode") << 4 << "0A" << "00000001" << "Mode 4 has no Card ID";
    // clang-format on
}

void TestLedger::badCardIds()
{
    QFETCH(int, mode);
    QFETCH(QString, site);
    QFETCH(QString, data);
    QFETCH(QString, reason);
    auto a = Open(QStringLiteral("A"));
    QVERIFY2(a->usable(), qPrintable(a->reason()));
    const auto c = a->ClaimId(mode, site, data);
    QCOMPARE(c.result, Result::Failed);
    QVERIFY2(c.reason.contains(reason), qPrintable(c.reason));
    QCOMPARE(RawCount(QStringLiteral("cards")), 0);
}

void TestLedger::replacement()
{
    auto a = Open(QStringLiteral("A"));
    auto b = Open(QStringLiteral("B"));
    QVERIFY2(a->usable(), qPrintable(a->reason()));
    const QString site = QStringLiteral("0A");
    const QString data = QStringLiteral("00000010");
    QString why;

    const auto original = a->ClaimId(0, site, data);
    QCOMPARE(original.result, Result::Claimed);
    QVERIFY(a->MarkIssued(original.id, site + data, kBlocks0, QStringLiteral("S"), &why));

    // B loses the card's twin and writes it again as a replacement.
    const auto refused = b->ClaimId(0, site, data);
    QCOMPARE(refused.result, Result::Taken);
    QCOMPARE(refused.holder.id, original.id);
    const auto first = b->ClaimId(0, site, data, refused.holder.id);
    QCOMPARE(first.result, Result::Claimed);

    // One live replacement per replaced row; the holder shown is the newest.
    const auto second = a->ClaimId(0, site, data, original.id);
    QCOMPARE(second.result, Result::Taken);
    QCOMPARE(second.holder.id, first.id);
    QCOMPARE(second.holder.replaces, std::optional<qint64>(original.id));
    QVERIFY(b->MarkIssued(first.id, site + data, kBlocks0, QStringLiteral("S"), &why));
    const auto plain = a->ClaimId(0, site, data);
    QCOMPARE(plain.result, Result::Taken);
    QCOMPARE(plain.holder.id, first.id);
    const auto chained = a->ClaimId(0, site, data, first.id);
    QCOMPARE(chained.result, Result::Claimed);

    // A replacement names a live row of its own ID.
    const auto other = a->ClaimId(0, site, QStringLiteral("00000011"));
    QCOMPARE(other.result, Result::Claimed);
    const auto wrongId = a->ClaimId(0, site, data, other.id);
    QCOMPARE(wrongId.result, Result::Failed);
    QVERIFY2(wrongId.reason.contains(QStringLiteral("not a live row")), qPrintable(wrongId.reason));
    QVERIFY(a->MarkError(other.id, QStringLiteral("no answer"), QString(), &why));
    const auto dead = a->ClaimId(0, site, QStringLiteral("00000011"), other.id);
    QCOMPARE(dead.result, Result::Failed);

    // Replacements are not where a desk resumes.
    QCOMPARE(b->LastIssued(0), std::nullopt);
    const auto rows = Export(*a);
    QCOMPARE(rows.size(), 5); // header, original, two replacements, the other ID
    QCOMPARE(rows[2][5], QString::number(original.id));
    QCOMPARE(rows[3][5], QString::number(first.id));
}

void TestLedger::mode3()
{
    auto a = Open(QStringLiteral("A"));
    QVERIFY2(a->usable(), qPrintable(a->reason()));
    const QString blocks =
        QStringLiteral("00148C40 11111111 22222222 33333333 44444444 55555555 66666666 77777777");
    // Copies are the point of Mode 3: the same blocks twice are never refused.
    const auto one = a->ClaimMode3();
    const auto two = a->ClaimMode3();
    QCOMPARE(one.result, Result::Claimed);
    QCOMPARE(two.result, Result::Claimed);
    QVERIFY(two.id > one.id);
    QString why;
    QVERIFY2(a->MarkIssued(one.id, blocks, blocks, QStringLiteral("S"), &why), qPrintable(why));
    QVERIFY2(a->MarkIssued(two.id, blocks, blocks, QStringLiteral("S"), &why), qPrintable(why));
    QCOMPARE(a->LastIssued(3), std::nullopt);
    const auto rows = Export(*a);
    QCOMPARE(rows.size(), 3);
    for (const QStringList &r : rows.mid(1)) {
        QCOMPARE(r[1], QStringLiteral("3"));
        QCOMPARE(r[2], QString());
        QCOMPARE(r[3], QString());
        QCOMPARE(r[4], QStringLiteral("issued"));
        QCOMPARE(r[6], blocks);
    }
}

void TestLedger::resume()
{
    QString why;
    {
        auto a = Open(QStringLiteral("A"));
        auto b = Open(QStringLiteral("B"));
        QVERIFY2(a->usable(), qPrintable(a->reason()));
        auto issue = [&](Ledger &l, int mode, const QString &site, const QString &data) {
            const auto c = l.ClaimId(mode, site, data);
            return c.result == Result::Claimed &&
                   l.MarkIssued(c.id, site + data, QString(), QStringLiteral("S"), &why);
        };
        QVERIFY(issue(*a, 0, QStringLiteral("0A"), QStringLiteral("00000007")));
        QVERIFY(issue(*a, 0, QStringLiteral("0A"), QStringLiteral("00000005")));
        QVERIFY(issue(*a, 1, QStringLiteral("12345678"), QStringLiteral("0000FFFF")));
        QVERIFY(issue(*b, 0, QStringLiteral("0B"), QStringLiteral("00000100")));
        // Neither a failed write nor a claim in flight is where a desk resumes.
        const auto failed = a->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000009"));
        QVERIFY(a->MarkError(failed.id, QStringLiteral("no answer"), QString(), &why));
        QCOMPARE(a->ClaimId(0, QStringLiteral("0A"), QStringLiteral("0000000A")).result,
                 Result::Claimed);
    }
    // A restart of each desk.
    auto a = Open(QStringLiteral("A"), Origin::Store);
    auto b = Open(QStringLiteral("B"), Origin::Store);
    using Id = std::optional<std::pair<QString, QString>>;
    QCOMPARE(a->LastIssued(0), Id({QStringLiteral("0A"), QStringLiteral("00000005")}));
    QCOMPARE(a->LastIssued(1), Id({QStringLiteral("12345678"), QStringLiteral("0000FFFF")}));
    QCOMPARE(a->LastIssued(2), std::nullopt);
    QCOMPARE(b->LastIssued(0), Id({QStringLiteral("0B"), QStringLiteral("00000100")}));
    QCOMPARE(Open(QStringLiteral("C"))->LastIssued(0), std::nullopt);
}

void TestLedger::unresolved()
{
    QString why;
    qint64 left = 0;
    qint64 copy = 0;
    {
        auto a = Open(QStringLiteral("A"));
        auto b = Open(QStringLiteral("B"));
        QVERIFY2(a->usable(), qPrintable(a->reason()));
        left = a->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000001")).id;
        const auto done = a->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000002"));
        QVERIFY(a->MarkIssued(done.id, QString(), QString(), QString(), &why));
        copy = a->ClaimMode3().id;
        QCOMPARE(b->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000003")).result,
                 Result::Claimed);
        QVERIFY(left > 0 && copy > left);
    } // killed mid-write: nothing marks the open claims

    auto a = Open(QStringLiteral("A"), Origin::Store);
    QList<ledger::Row> rows = a->Unresolved();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].id, left);
    QCOMPARE(rows[0].data, QStringLiteral("00000001"));
    QCOMPARE(rows[0].state, QStringLiteral("claimed"));
    QVERIFY(rows[0].finishedAt.isEmpty());
    QCOMPARE(rows[1].id, copy);
    QCOMPARE(rows[1].mode, 3);

    // The operator gives the half-written card up; the other stays reserved.
    QVERIFY2(a->MarkSpoiled(left, &why), qPrintable(why));
    rows = a->Unresolved();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].id, copy);
    QCOMPARE(Open(QStringLiteral("B"))->Unresolved().size(), 1);
}

void TestLedger::csvExport()
{
    // Texts that need quoting come from the desk's name and the reasons.
    const QString desk = QStringLiteral("Front \"North\", 2");
    const QString reason = QStringLiteral("block 2 refused,\r\nthen no answer");
    auto a = Open(desk);
    QVERIFY2(a->usable(), qPrintable(a->reason()));
    QString why;
    const auto failed = a->ClaimId(0, QStringLiteral("0a"), QStringLiteral("000000ff"));
    QVERIFY(a->MarkError(failed.id, reason, QStringLiteral("00148C40"), &why));
    const auto issued = a->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000100"));
    QVERIFY(a->MarkIssued(issued.id, QStringLiteral("0A00000100"), kBlocks0, QStringLiteral("RS-7"),
                          &why));
    const auto open = a->ClaimId(1, QStringLiteral("0000000A"), QStringLiteral("00000001"));
    const auto again = a->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000100"), issued.id);
    QCOMPARE(again.result, Result::Claimed);

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QVERIFY2(a->ExportCsv(buffer, &why), qPrintable(why));
    const QByteArray bytes = buffer.data();
    QVERIFY(bytes.startsWith("id,mode,site,data,state,replaces,blocks,read_back,reason,desk,"
                             "reader_serial,claimed_at,finished_at\r\n"));
    const auto records = ledgertest::ParseCsv(QString::fromUtf8(bytes));
    QVERIFY2(records, bytes.constData());
    QCOMPARE(records->size(), 5);
    for (const QStringList &r : *records)
        QCOMPARE(r.size(), 13);

    const QStringList &e = (*records)[1];
    QCOMPARE(e[0], QString::number(failed.id));
    QCOMPARE(e.mid(1, 5), QStringList({"0", "0A", "000000FF", "error", ""}));
    QCOMPARE(e[6], QStringLiteral("00148C40"));
    QCOMPARE(e[8], reason);
    QCOMPARE(e[9], desk);
    const QStringList &i = (*records)[2];
    QCOMPARE(i.mid(4, 7), QStringList({"issued", "", kBlocks0, "0A00000100", "", desk, "RS-7"}));
    const QStringList &c = (*records)[3];
    QCOMPARE(c[0], QString::number(open.id));
    QCOMPARE(c[4], QStringLiteral("claimed"));
    QCOMPARE(c[12], QString());
    QCOMPARE((*records)[4][5], QString::number(issued.id));
    for (const QStringList &r : records->mid(1)) {
        QVERIFY2(kIsoTime.match(r[11]).hasMatch(), qPrintable(r[11]));
        QVERIFY2(r[4] == QLatin1String("claimed") || kIsoTime.match(r[12]).hasMatch(),
                 qPrintable(r[12]));
    }
}

void TestLedger::newDatabaseGetsSchema_data()
{
    QTest::addColumn<bool>("fromStore");
    QTest::newRow("named on the command line") << false;
    QTest::newRow("empty database named in the store") << true;
}

void TestLedger::newDatabaseGetsSchema()
{
    QFETCH(bool, fromStore);
    if (fromStore && !m_postgres) {
        // An administrator's empty file, made ready for the desks.
        QFile f(m_target);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    {
        auto a = Open(QStringLiteral("A"), fromStore ? Origin::Store : Origin::CommandLine);
        QVERIFY2(a->usable(), qPrintable(a->reason()));
        QVERIFY2(a->problems().isEmpty(), qPrintable(a->problems().join(u'\n')));
        QCOMPARE(a->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000001")).result,
                 Result::Claimed);
    }
    QVariant version;
    QVERIFY(Raw(QStringLiteral("SELECT version FROM ledger_schema"), &version));
    QCOMPARE(version.toInt(), 1);
    QCOMPARE(RawCount(QStringLiteral("ledger_schema")), 1);
    if (!m_postgres) {
        QVariant mode;
        QVERIFY(Raw(QStringLiteral("PRAGMA journal_mode"), &mode));
        QCOMPARE(mode.toString(), QStringLiteral("wal"));
    }
    // Opened again, the schema is found and the row is kept.
    auto again = Open(QStringLiteral("A"), Origin::Store);
    QVERIFY2(again->usable(), qPrintable(again->reason()));
    QCOMPARE(again->Unresolved().size(), 1);
    QCOMPARE(RawCount(QStringLiteral("ledger_schema")), 1);
}

void TestLedger::newerSchemaRefused()
{
    QVERIFY(Open(QStringLiteral("A"))
                ->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000001"))
                .result == Result::Claimed);
    QVERIFY(Raw(QStringLiteral("UPDATE ledger_schema SET version = 2")));

    auto a = Open(QStringLiteral("A"), Origin::Store);
    QVERIFY(!a->usable());
    QVERIFY2(a->reason().contains(QStringLiteral("version 2, newer than this program's 1")),
             qPrintable(a->reason()));
    QVERIFY(!a->reason().contains(u'\n'));
    QCOMPARE(a->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000002")).result,
             Result::Failed);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QString why;
    QVERIFY(!a->ExportCsv(out, &why));
    QVERIFY(out.data().isEmpty());

    // Left as it was found.
    QVariant version;
    QVERIFY(Raw(QStringLiteral("SELECT version FROM ledger_schema"), &version));
    QCOMPARE(version.toInt(), 2);
    QCOMPARE(RawCount(QStringLiteral("cards")), 1);
}

void TestLedger::foreignDatabaseRefused()
{
    QVERIFY(Raw(QStringLiteral("CREATE TABLE visitors (name TEXT)")));
    for (Origin origin : {Origin::Store, Origin::CommandLine}) {
        auto a = Open(QStringLiteral("A"), origin);
        QVERIFY(!a->usable());
        QVERIFY2(a->reason().contains(QStringLiteral("holds tables but no ledger")),
                 qPrintable(a->reason()));
    }
    QCOMPARE(RawCount(m_postgres ? QStringLiteral("information_schema.tables WHERE table_schema = "
                                                  "current_schema()")
                                 : QStringLiteral("sqlite_master")),
             1);
}

void TestLedger::handEdited_data()
{
    QTest::addColumn<QStringList>("edits");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("finding");
    const QString dropKey = QStringLiteral("DROP INDEX cards_live_id");
    const QString twin = QStringLiteral(
        "INSERT INTO cards (mode, site, data, state, desk, claimed_at)"
        " VALUES (0, '0A', '00000001', 'issued', 'by hand', '2026-01-01T00:00:00.000Z')");
    QTest::newRow("duplicate live row")
        << QStringList{dropKey, twin} << false
        << "rows 1 and 3 both hold Mode 0 ID 0A 00000001 live and its unique key is gone";
    QTest::newRow("three live rows of one ID")
        << QStringList{dropKey, twin, twin} << false << "3 rows from 1 to 4 hold Mode 0 ID 0A";
    QTest::newRow("key dropped, rows still distinct")
        << QStringList{dropKey} << false << "unique key (index cards_live_id";
    QTest::newRow("two live replacements of one row")
        << QStringList{QStringLiteral("DROP INDEX cards_live_replacement"),
                       QStringLiteral("INSERT INTO cards (mode, site, data, state, replaces, desk,"
                                      " claimed_at) VALUES (0, '0A', '00000001', 'claimed', 1, 'x',"
                                      " 'y')"),
                       QStringLiteral("INSERT INTO cards (mode, site, data, state, replaces, desk,"
                                      " claimed_at) VALUES (0, '0A', '00000001', 'issued', 1, 'x',"
                                      " 'y')")}
        << false << "2 live rows from 3 to 4 replace row 1";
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
    const qint64 rows = RawCount(QStringLiteral("cards"));

    auto a = Open(QStringLiteral("A"), Origin::Store);
    QCOMPARE(a->usable(), usable);
    QVERIFY2(a->problems().join(u'\n').contains(finding) ||
                 (!usable && a->reason().contains(finding)),
             qPrintable(a->reason() + u'\n' + a->problems().join(u'\n')));
    if (usable) {
        // Resume passes over the bad row to the last good one.
        using Id = std::optional<std::pair<QString, QString>>;
        QCOMPARE(a->LastIssued(0), Id({QStringLiteral("0A"), QStringLiteral("00000001")}));
    } else {
        QVERIFY(!a->reason().contains(u'\n'));
        QVERIFY2(a->reason().contains(finding), qPrintable(a->reason()));
        const auto c = a->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000009"));
        QCOMPARE(c.result, Result::Failed);
        QVERIFY(!a->MarkIssued(1, QString(), QString(), QString(), &why));
    }
    // Still readable, so that it can be looked into, and nothing was lost.
    QCOMPARE(Export(*a).size(), rows + 1);
    QCOMPARE(RawCount(QStringLiteral("cards")), rows);
}

void TestLedger::outcomeCommitFails()
{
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
    auto b = Open(QStringLiteral("B"), Origin::Store);
    const auto other = b->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000001"));
    QCOMPARE(other.result, Result::Taken);
    QCOMPARE(other.holder.state, QStringLiteral("claimed"));
    QCOMPARE(a->Unresolved().size(), 1);
    QVERIFY2(a->MarkSpoiled(c.id, &why), qPrintable(why));
}

QTEST_GUILESS_MAIN(TestLedger)
#include "tst_ledger.moc"
