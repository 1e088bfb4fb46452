// A station killed outright (SIGKILL) at every kind of point of its write
// cycles, again and again, over one SQLite ledger. After every kill the
// ledger must open, every row it shows as issued must be on a card that was
// in the field, at most one claim may be left open (the card in flight, the
// newest claim), and nothing committed before may have gone: every card the
// run reported OK is issued, and every earlier row is still there as it
// was. At the end the cards the simulator holds are judged: no ID on two
// cards, at most one live row per ID, and every card that may carry an ID
// without it being issued was named by the program.

#include "ledger/ledger.h"
#include "sim/readersim.h"
#include "sim/simcard.h"
#include "tst_stationtruth.h"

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
#include <random>

using namespace std::chrono_literals;

namespace {

constexpr int kKills = 50;

// The points of a cycle a run is killed at: right after the answer to the
// n-th request of one kind. finished: the cycle's block writes were closed
// ("K01HB"), so a "K01F" now is its read-back.
struct KillPoint
{
    const char *name;
    bool (*matches)(const std::string &command, bool finished);
};

bool IsWrite(const std::string &command, char block)
{
    return command.size() > 5 && command.rfind("K01G", 0) == 0 && command[4] == block;
}

const KillPoint kKillPoints[] = {
    // A presence probe: before the claim.
    {"a presence probe", [](const std::string &c, bool) { return c == "K01G0"; }},
    {"the write of block 0", [](const std::string &c, bool) { return IsWrite(c, '0'); }},
    {"the write of block 1", [](const std::string &c, bool) { return IsWrite(c, '1'); }},
    // The last block: the ID is on the card, nothing read back yet.
    {"the write of block 2", [](const std::string &c, bool) { return IsWrite(c, '2'); }},
    // The read-back: between the verification and the record.
    {"the read-back", [](const std::string &c, bool finished) { return finished && c == "K01F"; }},
};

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

    // The run is killed on the serving thread the moment the chosen request
    // has its answer, so the kill falls between any two steps of a cycle,
    // pauses included.
    std::atomic<qint64> pid{0};
    std::atomic<int> matched{0};
    std::atomic<int> killAt{0};
    std::atomic<const KillPoint *> point{nullptr};
    bool finished = false; // on the serving thread only
    reader.SetObserver([&](const sim::Request &request, const std::string &) {
        const std::string &c = request.command;
        if (c == "K01HB") finished = true;
        if (c.size() > 5 && c.rfind("K01G", 0) == 0) finished = false;
        const KillPoint *p = point;
        if (p && p->matches(c, finished) && ++matched == killAt && pid > 0)
            ::kill(static_cast<pid_t>(pid.load()), SIGKILL);
    });

    const quint32 seed = std::random_device{}();
    qInfo("seed %u", seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pickNth(1, 3);
    stationtruth::Words words;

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

        matched = 0;
        killAt = pickNth(random);
        point = &kKillPoints[run % std::size(kKillPoints)];
        station.start(QStringLiteral(ORVEL_CARD_BATCH_EXE), args);
        QVERIFY(station.waitForStarted());
        pid = station.processId();
        const bool ended = station.waitForFinished(60000);
        pid = 0;
        if (!ended) {
            station.kill();
            station.waitForFinished();
            QFAIL(qPrintable(QStringLiteral("run %1 was not killed after %2 %3 within a minute: %4")
                                 .arg(run)
                                 .arg(killAt.load())
                                 .arg(QLatin1String(point.load()->name),
                                      QString::fromUtf8(station.readAllStandardError()))));
        }
        const QString errors = QString::fromUtf8(station.readAllStandardError());
        words.errors << errors.split(u'\n', Qt::SkipEmptyParts);
        const QString where = QStringLiteral("run %1, killed after %2 %3: %4")
                                  .arg(run)
                                  .arg(killAt.load())
                                  .arg(QLatin1String(point.load()->name), errors);
        QVERIFY2(station.exitStatus() == QProcess::CrashExit, qPrintable(where));
        // The person at the line clears the reader before starting the
        // station again: the card may be half written, and the simulated
        // operator only takes a card away once a program is done with it.
        if (reader.Card()) reader.RemoveCard();

        QString why;
        const QList<QStringList> rows = stationtruth::LedgerRows(ledgerPath, &why);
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
            QSet<QString> seen;
            for (const sim::PhysicalCard &card : reader.Cards())
                if (const auto id = sim::DecodeCard(card.blocks, 0))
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
            if (!card.isEmpty()) words.cards << card;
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

    // The cards themselves, once the station started again has said which
    // claims the last kill left open.
    reader.StopSwaps();
    if (reader.Card()) reader.RemoveCard();
    {
        QProcess station;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORVEL_CARD_WRITE_STORE"), store);
        station.setProcessEnvironment(env);
        station.start(QStringLiteral(ORVEL_CARD_BATCH_EXE),
                      {QStringLiteral("--port"), QString::fromStdString(reader.DevicePath()),
                       QStringLiteral("--mode"), QStringLiteral("0"), QStringLiteral("--ledger"),
                       ledgerPath, QStringLiteral("--desk"), QStringLiteral("crash"),
                       QStringLiteral("--json")});
        QVERIFY(station.waitForStarted());
        // Its lines about open claims come before it looks for a card.
        QTest::qWait(3000);
        station.terminate();
        QVERIFY(station.waitForFinished(30000));
        words.errors
            << QString::fromUtf8(station.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    }
    QString why;
    const stationtruth::Verdict verdict =
        stationtruth::Judge(reader.Cards(), stationtruth::LedgerRows(ledgerPath, &why), words);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    qInfo("%d cards written to, %d named to be set aside", verdict.writtenCards, verdict.named);
    QVERIFY2(verdict.wrong.isEmpty(), qPrintable(verdict.wrong.join(u'\n')));
    QVERIFY(verdict.writtenCards > 0);
}

QTEST_GUILESS_MAIN(TestLedgerCrash)
#include "tst_ledgercrash.moc"
