// Desks, each a process of its own, against one SQLite file and against one
// PostgreSQL database: first they race to create the ledger, then they claim
// the same range of IDs at the same time, either each from another point of
// it with failures among the writes, or all from the same ID. No ID may be
// held by two claims at once, and every claim a desk was told it got must
// be in the ledger as the desk left it.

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

#include <algorithm>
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
    qint64 held = 0;  // ns, monotonic
    qint64 freed = 0; // ns, monotonic
};

std::unique_ptr<QProcess> Helper(const QStringList &args)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(QStringLiteral(LEDGER_HELPER_EXE), args);
    return p;
}

} // namespace

class TestLedgerRace : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void fourDesks_data();
    void fourDesks();
    void acrossModes_data();
    void acrossModes();

  private:
    pgtest::PgServer m_pg;
    QTemporaryDir m_dir;
    int m_serial = 0;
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
    QTest::addColumn<bool>("sameStart");
    QTest::newRow("one SQLite file, staggered, with failures") << false << false;
    QTest::newRow("one SQLite file, all from the same ID") << false << true;
    QTest::newRow("one PostgreSQL database, staggered, with failures") << true << false;
    QTest::newRow("one PostgreSQL database, all from the same ID") << true << true;
}

void TestLedgerRace::fourDesks()
{
    QFETCH(bool, postgres);
    QFETCH(bool, sameStart);
    QString why;
    const QString name = QStringLiteral("race%1").arg(++m_serial);
    const QString uri =
        postgres ? m_pg.CreateDatabase(name, &why) : m_dir.filePath(name + QStringLiteral(".db"));
    QVERIFY2(!uri.isEmpty(), qPrintable(why));
    const auto target = ledger::ParseTarget(uri, &why);
    QVERIFY2(target, qPrintable(why));

    // The administrators of every desk run the creation at once: one makes
    // the ledger, the others find it made.
    {
        std::vector<std::unique_ptr<QProcess>> creators;
        for (int d = 0; d < kDesks; ++d)
            creators.push_back(Helper({QStringLiteral("create"), uri}));
        int created = 0;
        for (auto &p : creators) {
            QVERIFY(p->waitForFinished(60000));
            const QString out = QString::fromUtf8(p->readAll()).trimmed();
            if (out == QLatin1String("created")) {
                QCOMPARE(p->exitCode(), 0);
                ++created;
            } else {
                QVERIFY2(out.contains(QStringLiteral("already holds a ledger")), qPrintable(out));
            }
        }
        QCOMPARE(created, 1);
    }

    std::vector<std::unique_ptr<QProcess>> desks;
    for (int d = 0; d < kDesks; ++d)
        desks.push_back(
            Helper({QStringLiteral("claim"), uri, QStringLiteral("desk%1").arg(d),
                    QString::number(kRange), QString::number(sameStart ? 0 : d * kRange / kDesks),
                    QString::number(sameStart ? 0 : 7), QString::number(sameStart ? 0 : 11)}));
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
                QCOMPARE(f.size(), 6);
                const qint64 id = f[2].toLongLong();
                QVERIFY2(!claimed.contains(id), qPrintable(QStringLiteral("row %1 twice").arg(id)));
                claimed.insert(id, {QStringLiteral("desk%1").arg(d), f[1], f[3], f[4].toLongLong(),
                                    f[5].toLongLong()});
            } else if (f[0] == QLatin1String("taken")) {
                taken.append({f[1], f[2].toLongLong()});
            } else {
                QFAIL(qPrintable(QStringLiteral("desk%1: %2").arg(d).arg(line)));
            }
        }
    }
    QCOMPARE(claimed.size() + taken.size(), kDesks * kRange);

    // The ledger holds exactly the claims the desks were told they got.
    auto reader = Ledger::Open(*target, QStringLiteral("admin"));
    QVERIFY2(reader->usable(), qPrintable(reader->reason()));
    QVERIFY2(reader->problems().isEmpty(), qPrintable(reader->problems().join(u'\n')));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QVERIFY2(reader->ExportCsv(buffer, &why), qPrintable(why));
    const auto records = ledgertest::ParseCsv(QString::fromUtf8(buffer.data()));
    QVERIFY(records);
    QCOMPARE(records->size() - 1, claimed.size());
    QMap<QString, QList<Outcome>> byId;
    QMap<qint64, QString> dataOf;
    for (const QStringList &r : records->mid(1)) {
        const qint64 id = r[0].toLongLong();
        QVERIFY2(claimed.contains(id), qPrintable(QStringLiteral("row %1 unaccounted").arg(id)));
        const Outcome &o = claimed[id];
        QCOMPARE(r[9], o.desk);
        QCOMPARE(r[3], o.data);
        QCOMPARE(r[4], o.state);
        dataOf.insert(id, r[3]);
        byId[r[3]].append(o);
    }
    // Per ID, the claims the desks got, in the order they held it: each
    // held it alone (the next one got it only after the last one freed it),
    // only a claim that ended in error freed it, and every ID was claimed.
    for (int n = 0; n < kRange; ++n) {
        const QString data = QStringLiteral("%1").arg(n, 8, 16, QLatin1Char('0')).toUpper();
        QList<Outcome> claims = byId.value(data);
        QVERIFY2(!claims.isEmpty(), qPrintable(data));
        std::sort(claims.begin(), claims.end(),
                  [](const Outcome &a, const Outcome &b) { return a.held < b.held; });
        for (qsizetype i = 1; i < claims.size(); ++i) {
            const Outcome &before = claims[i - 1];
            const Outcome &after = claims[i];
            QVERIFY2(before.state == QLatin1String("error"),
                     qPrintable(QStringLiteral("%1: %2 claimed it while %3 held it %4")
                                    .arg(data, after.desk, before.desk, before.state)));
            QVERIFY2(after.held > before.freed,
                     qPrintable(QStringLiteral("%1: %2 and %3 held it at once")
                                    .arg(data, before.desk, after.desk)));
        }
        if (sameStart) QCOMPARE(claims.size(), 1);
    }
    for (const auto &[data, holder] : taken)
        QCOMPARE(dataOf.value(holder), data);
    QVERIFY(reader->Check().sound());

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

void TestLedgerRace::acrossModes_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<int>("errorEvery");
    QTest::newRow("SQLite, every card issued") << false << 0;
    QTest::newRow("SQLite, releases racing claims") << false << 2;
    QTest::newRow("SQLite, every claim released") << false << 1;
    QTest::newRow("PostgreSQL, every card issued") << true << 0;
    QTest::newRow("PostgreSQL, releases racing claims") << true << 2;
    QTest::newRow("PostgreSQL, every claim released") << true << 1;
}

// A desk of Mode 0 and a desk of Mode 2 whose cards' page 1 reads as the
// same Mode 0 IDs, at once: a reading is never held by both kinds, and an
// error gives it to the other desk only once it was recorded.
void TestLedgerRace::acrossModes()
{
    QFETCH(bool, postgres);
    QFETCH(int, errorEvery);
    constexpr int kReadings = 150;
    QString why;
    const QString name = QStringLiteral("cross%1").arg(++m_serial);
    const QString uri =
        postgres ? m_pg.CreateDatabase(name, &why) : m_dir.filePath(name + QStringLiteral(".db"));
    QVERIFY2(!uri.isEmpty(), qPrintable(why));
    const auto target = ledger::ParseTarget(uri, &why);
    QVERIFY2(target && Ledger::Create(*target, &why), qPrintable(why));

    std::vector<std::unique_ptr<QProcess>> desks;
    for (int mode : {0, 2})
        desks.push_back(Helper({QStringLiteral("cross"), uri, QStringLiteral("mode%1").arg(mode),
                                QString::number(mode), QString::number(kReadings),
                                QString::number(errorEvery)}));
    for (auto &p : desks) {
        QVERIFY(p->waitForReadyRead(60000));
        QCOMPARE(p->readLine().trimmed(), QByteArray("ready"));
    }
    for (auto &p : desks)
        p->write("go\n");
    for (auto &p : desks)
        QVERIFY(p->waitForBytesWritten(10000));

    struct Held
    {
        int mode;
        QString state;
        qint64 held, freed;
    };
    QMap<int, QList<Held>> byReading;
    int crossed = 0;
    for (int d = 0; d < 2; ++d) {
        QProcess &p = *desks[d];
        QVERIFY2(p.waitForFinished(kHelperMs), "a desk did not finish");
        QCOMPARE(p.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(p.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), kReadings);
        for (const QString &line : lines) {
            const QStringList f = line.split(u' ');
            if (f[0] == QLatin1String("claimed"))
                byReading[f[1].toInt()].append({d * 2, f[3], f[4].toLongLong(), f[5].toLongLong()});
            else if (f[0] == QLatin1String("crossed"))
                ++crossed;
            else
                QFAIL(qPrintable(QStringLiteral("mode %1: %2").arg(d * 2).arg(line)));
        }
    }
    for (auto it = byReading.begin(); it != byReading.end(); ++it) {
        QList<Held> &claims = it.value();
        std::sort(claims.begin(), claims.end(),
                  [](const Held &a, const Held &b) { return a.held < b.held; });
        for (qsizetype i = 1; i < claims.size(); ++i) {
            QVERIFY2(claims[i - 1].state == QLatin1String("error"),
                     qPrintable(QStringLiteral("reading 01 %1: Mode %2 claimed it while Mode %3 "
                                               "held it %4")
                                    .arg(it.key(), 8, 16, QLatin1Char('0'))
                                    .arg(claims[i].mode)
                                    .arg(claims[i - 1].mode)
                                    .arg(claims[i - 1].state)));
            QVERIFY(claims[i].held > claims[i - 1].freed);
        }
    }
    // By the rows themselves: no Mode 0 ID live while a live Mode 2 card's
    // page 1 reads as it.
    auto reader = Ledger::Open(*target, QStringLiteral("admin"));
    QVERIFY2(reader->usable(), qPrintable(reader->reason()));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QVERIFY2(reader->ExportCsv(buffer, &why), qPrintable(why));
    const auto records = ledgertest::ParseCsv(QString::fromUtf8(buffer.data()));
    QVERIFY(records);
    QMap<QString, QSet<int>> liveKinds;
    for (const QStringList &r : records->mid(1))
        if (r[4] == QLatin1String("issued") || r[4] == QLatin1String("claimed"))
            liveKinds[r[1] == QLatin1String("0") ? r[2] + r[3] : r[2]].insert(r[1].toInt());
    for (auto it = liveKinds.cbegin(); it != liveKinds.cend(); ++it)
        QVERIFY2(it.value().size() == 1, qPrintable(it.key()));
    const auto check = reader->Check();
    QVERIFY2(check.sound(), qPrintable(check.faults.join(u'\n')));
    qInfo("%d readings claimed by one desk or the other, %d claims refused across modes",
          int(byReading.size()), crossed);
}

QTEST_GUILESS_MAIN(TestLedgerRace)
#include "tst_ledgerrace.moc"
