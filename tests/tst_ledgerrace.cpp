// Four desks, each a process of its own, claim the same range of IDs at the
// same time, each starting at another point of it: against one SQLite file
// and against one PostgreSQL database. No ID may be held twice, and every
// claim a desk was told it got must be in the ledger as the desk left it.

#include "ledger/ledger.h"
#include "tests/ledgercsv.h"
#include "tests/pgserver.h"

#include <QBuffer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using ledger::Ledger;

namespace {

constexpr int kDesks = 4;
constexpr int kRange = 120; // IDs 0A 00000000 .. 0A 00000077
constexpr int kHelperMs = 300000;

struct Outcome
{
    QString desk;
    QString data;
    QString state;
};

} // namespace

class TestLedgerRace : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void fourDesks_data();
    void fourDesks();

  private:
    pgtest::PgServer m_pg;
    QTemporaryDir m_dir;
};

void TestLedgerRace::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString why;
    QVERIFY2(m_pg.Start(&why), qPrintable(why));
}

void TestLedgerRace::fourDesks_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::newRow("one SQLite file") << false;
    QTest::newRow("one PostgreSQL database") << true;
}

void TestLedgerRace::fourDesks()
{
    QFETCH(bool, postgres);
    QString why;
    const QString uri = postgres ? m_pg.CreateDatabase(QStringLiteral("race"), &why)
                                 : m_dir.filePath(QStringLiteral("race.db"));
    QVERIFY2(!uri.isEmpty(), qPrintable(why));
    const auto target = ledger::ParseTarget(uri, &why);
    QVERIFY2(target, qPrintable(why));
    // The administrator provides an empty database (for SQLite an empty
    // file); the desks, named it in the store, race to give it its schema.
    if (!postgres) {
        QFile empty(uri);
        QVERIFY(empty.open(QIODevice::WriteOnly));
    }

    std::vector<std::unique_ptr<QProcess>> desks;
    for (int d = 0; d < kDesks; ++d) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QStringLiteral(LEDGER_HELPER_EXE),
                 {QStringLiteral("claim"), uri, QStringLiteral("desk%1").arg(d),
                  QString::number(kRange), QString::number(d * kRange / kDesks)});
        desks.push_back(std::move(p));
    }
    for (auto &p : desks) {
        QVERIFY(p->waitForReadyRead(60000));
        QCOMPARE(p->readLine().trimmed(), QByteArray("ready"));
    }
    // Released together: each write goes out before the first wait.
    for (auto &p : desks)
        p->write("go\n");
    for (auto &p : desks)
        QVERIFY(p->waitForBytesWritten(10000));

    QMap<qint64, Outcome> claimed; // by row id, as the desks were told
    QList<std::pair<QString, qint64>> taken;
    for (int d = 0; d < kDesks; ++d) {
        QProcess &p = *desks[d];
        QVERIFY2(p.waitForFinished(kHelperMs), "a desk did not finish");
        QCOMPARE(p.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(p.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), kRange);
        for (const QString &line : lines) {
            const QStringList f = line.split(u' ');
            if (f[0] == QLatin1String("claimed")) {
                QCOMPARE(f.size(), 4);
                const qint64 id = f[2].toLongLong();
                QVERIFY2(!claimed.contains(id), qPrintable(QStringLiteral("row %1 twice").arg(id)));
                claimed.insert(id, {QStringLiteral("desk%1").arg(d), f[1], f[3]});
            } else if (f[0] == QLatin1String("taken")) {
                taken.append({f[1], f[2].toLongLong()});
            } else {
                QFAIL(qPrintable(QStringLiteral("desk%1: %2").arg(d).arg(line)));
            }
        }
    }
    QCOMPARE(claimed.size() + taken.size(), kDesks * kRange);

    // The ledger holds exactly the claims the desks were told they got.
    auto reader = Ledger::Open(*target, ledger::Origin::Store, QStringLiteral("admin"));
    QVERIFY2(reader->usable(), qPrintable(reader->reason()));
    QVERIFY2(reader->problems().isEmpty(), qPrintable(reader->problems().join(u'\n')));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QVERIFY2(reader->ExportCsv(buffer, &why), qPrintable(why));
    const auto records = ledgertest::ParseCsv(QString::fromUtf8(buffer.data()));
    QVERIFY(records);
    QCOMPARE(records->size() - 1, claimed.size());
    QMap<QString, int> issued;
    QMap<QString, int> rows;
    QMap<qint64, QString> dataOf;
    for (const QStringList &r : records->mid(1)) {
        const qint64 id = r[0].toLongLong();
        QVERIFY2(claimed.contains(id), qPrintable(QStringLiteral("row %1 unaccounted").arg(id)));
        const Outcome &o = claimed[id];
        QCOMPARE(r[9], o.desk);
        QCOMPARE(r[3], o.data);
        QCOMPARE(r[4], o.state);
        dataOf.insert(id, r[3]);
        ++rows[r[3]];
        if (r[4] == QLatin1String("issued")) ++issued[r[3]];
    }
    // No ID issued twice; an ID nobody issued was claimed and failed at
    // every desk that got it; a refusal names a row of the same ID.
    for (int n = 0; n < kRange; ++n) {
        const QString data = QStringLiteral("%1").arg(n, 8, 16, QLatin1Char('0')).toUpper();
        QVERIFY2(issued.value(data) <= 1, qPrintable(data));
        QVERIFY2(rows.value(data) >= 1, qPrintable(data));
    }
    for (const auto &[data, holder] : taken)
        QCOMPARE(dataOf.value(holder), data);

    // How the desks' claims interleaved, for the record.
    QMap<QString, int> perDesk;
    int turns = 0;
    QString last;
    for (const Outcome &o : claimed) {
        ++perDesk[o.desk];
        turns += o.desk != last;
        last = o.desk;
    }
    QStringList counts;
    for (auto it = perDesk.cbegin(); it != perDesk.cend(); ++it)
        counts << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
    qInfo("%lld claims (%s), %lld refused; the desk changed %d times along the rows",
          qint64(claimed.size()), qPrintable(counts.join(QStringLiteral(", "))),
          qint64(taken.size()), turns - 1);
}

QTEST_GUILESS_MAIN(TestLedgerRace)
#include "tst_ledgerrace.moc"
