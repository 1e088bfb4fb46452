// A station killed outright (SIGKILL) at random points of its write cycles,
// again and again, over one SQLite ledger. After every kill the ledger must
// open, every row it shows as issued must be on a card that was in the
// field, at most one claim may be left open (the card in flight, the newest
// claim), and nothing committed before may have gone: every card the run
// reported OK is issued, and every earlier row is still there as it was.

#include "ledger/ledger.h"
#include "ledgercsv.h"
#include "sim/readersim.h"
#include "sim/simcard.h"

#include <QBuffer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <random>

using namespace std::chrono_literals;

namespace {

constexpr int kKills = 50;
// Requests of one run after which it may be killed: the connect's few,
// presence reads, the writes, the trailing commands and the read-backs of
// the first cards.
constexpr int kLastKillRequest = 60;

QList<QStringList> LedgerRows(const QString &path, QString *why)
{
    const auto target = ledger::ParseTarget(path, why);
    if (!target) return {};
    const auto ledger = ledger::Ledger::Open(*target, QString());
    if (!ledger->usable()) {
        *why = ledger->reason();
        return {};
    }
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    if (!ledger->ExportCsv(out, why)) return {};
    const auto rows = ledgertest::ParseCsv(QString::fromUtf8(out.data()));
    if (!rows) {
        *why = QStringLiteral("the export is not CSV");
        return {};
    }
    return rows->mid(1);
}

QString IdOf(const QStringList &row)
{
    return row.value(2) + u' ' + row.value(3);
}

} // namespace

class TestLedgerCrash : public QObject
{
    Q_OBJECT

  private slots:
    void killedAtRandomPoints();
};

void TestLedgerCrash::killedAtRandomPoints()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ledgerPath = dir.filePath(QStringLiteral("cards.db"));
    QString made;
    QVERIFY2(ledger::Ledger::Create(*ledger::ParseTarget(ledgerPath, &made), &made),
             qPrintable(made));
    const QString store = dir.filePath(QStringLiteral("settings.reg")); // never made: defaults

    sim::ReaderSim reader;
    sim::SwapScript script;
    script.swap = 400ms;
    script.hold = 300ms; // past the read-back, which follows the write by about 200 ms
    reader.StartSwaps(script);

    // Every card that has been in the field, decoded as Mode 0.
    std::mutex seenLock;
    QSet<QString> onCards;
    reader.SetSwapObserver([&](const sim::CardSwap &swap) {
        if (const auto id = sim::DecodeCard(swap.blocks, 0)) {
            const std::lock_guard lock(seenLock);
            onCards << QString::fromStdString(id->first + ' ' + id->second);
        }
    });

    // The run is killed on the serving thread the moment the chosen request
    // has its answer, so the kill falls between any two steps of a cycle,
    // pauses included.
    std::atomic<qint64> pid{0};
    std::atomic<int> requests{0};
    std::atomic<int> killAt{0};
    reader.SetObserver([&](const sim::Request &, const std::string &) {
        if (++requests == killAt && pid > 0) ::kill(static_cast<pid_t>(pid.load()), SIGKILL);
    });

    const quint32 seed = std::random_device{}();
    qInfo("seed %u", seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pickRequest(1, kLastKillRequest);

    QList<QStringList> before;
    bool anyIssued = false;
    int killedInCycle = 0, reportedOk = 0, leftClaimed = 0;
    for (int run = 0; run < kKills; ++run) {
        QProcess station;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORVEL_CARD_WRITE_STORE"), store);
        station.setProcessEnvironment(env);
        QStringList args{QStringLiteral("--port"),   QString::fromStdString(reader.DevicePath()),
                         QStringLiteral("--mode"),   QStringLiteral("0"),
                         QStringLiteral("--ledger"), ledgerPath,
                         QStringLiteral("--desk"),   QStringLiteral("crash"),
                         QStringLiteral("--json")};
        // Runs name the first ID until one was issued; then they resume
        // from the ledger.
        if (!anyIssued)
            args << QStringLiteral("--site") << QStringLiteral("0A") << QStringLiteral("--data")
                 << QStringLiteral("00000001");

        requests = 0;
        killAt = pickRequest(random);
        station.start(QStringLiteral(ORVEL_CARD_BATCH_EXE), args);
        QVERIFY(station.waitForStarted());
        pid = station.processId();
        const bool ended = station.waitForFinished(60000);
        pid = 0;
        if (!ended) {
            station.kill();
            station.waitForFinished();
            QFAIL(
                qPrintable(QStringLiteral("run %1 was not killed at request %2 within a minute: %3")
                               .arg(run)
                               .arg(killAt.load())
                               .arg(QString::fromUtf8(station.readAllStandardError()))));
        }
        const QString where = QStringLiteral("run %1, killed after request %2: %3")
                                  .arg(run)
                                  .arg(killAt.load())
                                  .arg(QString::fromUtf8(station.readAllStandardError()));
        QVERIFY2(station.exitStatus() == QProcess::CrashExit, qPrintable(where));

        QString why;
        const QList<QStringList> rows = LedgerRows(ledgerPath, &why);
        if (before.isEmpty() && !QFileInfo::exists(ledgerPath)) {
            // Killed before the ledger file was made: nothing to check yet.
            continue;
        }
        QVERIFY2(why.isEmpty(), qPrintable(where + QStringLiteral(" / ledger: ") + why));

        // Nothing committed before is gone or changed.
        QVERIFY2(rows.size() >= before.size(), qPrintable(where));
        for (qsizetype i = 0; i < before.size(); ++i)
            QVERIFY2(rows[i] == before[i],
                     qPrintable(where + QStringLiteral(" / row changed: ") + before[i].join(u',') +
                                QStringLiteral(" -> ") + rows[i].join(u',')));

        // Issued rows are on cards that were in the field.
        QSet<QString> issued;
        {
            const std::lock_guard lock(seenLock);
            QSet<QString> seen = onCards;
            if (const auto card = reader.Card())
                if (const auto id = sim::DecodeCard(*card, 0))
                    seen << QString::fromStdString(id->first + ' ' + id->second);
            for (const QStringList &row : rows) {
                if (row.value(4) != QStringLiteral("issued")) continue;
                QVERIFY2(seen.contains(IdOf(row)),
                         qPrintable(where + QStringLiteral(" / issued but on no card: ") +
                                    row.join(u',')));
                issued << IdOf(row);
            }
        }

        // Every card this run reported OK was committed as issued first.
        const QList<QByteArray> lines = station.readAllStandardOutput().split('\n');
        for (const QByteArray &line : lines) {
            const QJsonObject card = QJsonDocument::fromJson(line).object();
            if (card.value(QStringLiteral("result")).toString() != QStringLiteral("ok")) continue;
            ++reportedOk;
            const QString id = card.value(QStringLiteral("site")).toString() + u' ' +
                               card.value(QStringLiteral("data")).toString();
            QVERIFY2(issued.contains(id),
                     qPrintable(where + QStringLiteral(" / reported OK, not issued: ") + id));
        }

        // At most one claim left open by this run: the newest row, the card
        // in flight.
        QList<QStringList> open;
        for (qsizetype i = before.size(); i < rows.size(); ++i)
            if (rows[i].value(4) == QStringLiteral("claimed")) open << rows[i];
        QVERIFY2(open.size() <= 1, qPrintable(where + QStringLiteral(" / open claims: ") +
                                              QString::number(open.size())));
        if (!open.isEmpty()) {
            QCOMPARE(open.front(), rows.back());
            ++killedInCycle;
            ++leftClaimed;
        }
        anyIssued = !issued.isEmpty();
        before = rows;
    }

    // The kills did land inside cycles, and the runs did issue cards.
    qInfo("%d kills: %d left a claim open, %d cards reported OK, %lld rows", kKills, leftClaimed,
          reportedOk, static_cast<long long>(before.size()));
    QVERIFY(killedInCycle > 0);
    QVERIFY(reportedOk > 0);
}

QTEST_GUILESS_MAIN(TestLedgerCrash)
#include "tst_ledgercrash.moc"
