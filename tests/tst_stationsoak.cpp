// A production line run for a long while: the station writes card after
// card over one SQLite ledger against a simulated reader whose operator
// lifts some cards early and places some used ones, whose cards refuse a
// block now and then, whose presence probes are answered "no card" now and
// then while the card stays, and which falls silent now and then; and the
// station is killed (SIGKILL) and started again every few dozen cards. The
// run is judged by the cards the simulator holds, not by what the station
// said: no ID on two cards, every card reported OK holds its ID, every card
// that may carry an ID that is not issued was named.
//
// ORVEL_STATION_SOAK_CARDS sets the number of cards (a short run by
// default), ORVEL_STATION_SOAK_KILL_EVERY the cards between kills and
// ORVEL_STATION_SOAK_SEED the seed. The long run (about an hour):
//   ORVEL_STATION_SOAK_CARDS=5000 ORVEL_STATION_SOAK_KILL_EVERY=300
//   QTEST_FUNCTION_TIMEOUT=14400000 build/tests/tst_stationsoak
// ORVEL_STATION_SOAK_PROGRAM runs another build of orvel-card-batch (a copy
// of it, so that the tree can be rebuilt while a long run goes on).

#include "ledger/ledger.h"
#include "sim/readersim.h"
#include "tst_stationtruth.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <random>

using namespace std::chrono_literals;

namespace {

int EnvInt(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

sim::Blocks UsedCard(std::uint32_t block0, std::uint32_t block1, std::uint32_t block2)
{
    sim::Blocks blocks{};
    blocks[0] = block0;
    blocks[1] = block1;
    blocks[2] = block2;
    return blocks;
}

} // namespace

class TestStationSoak : public QObject
{
    Q_OBJECT

  private slots:
    void truthOnTheCards();
};

void TestStationSoak::truthOnTheCards()
{
    const int cards = EnvInt("ORVEL_STATION_SOAK_CARDS", 120);
    const int killEvery = EnvInt("ORVEL_STATION_SOAK_KILL_EVERY", 40);
    const auto seed = static_cast<std::uint32_t>(EnvInt("ORVEL_STATION_SOAK_SEED", 20261217));
    qInfo("%d cards, a kill about every %d, seed %u", cards, killEvery, seed);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ledgerPath = dir.filePath(QStringLiteral("cards.db"));
    QString why;
    QVERIFY2(ledger::Ledger::Create(*ledger::ParseTarget(ledgerPath, &why), &why), qPrintable(why));
    const QString store = dir.filePath(QStringLiteral("settings.reg")); // never made: defaults

    sim::ReaderSim reader;
    sim::SwapScript script;
    script.swap = 100ms;
    script.hold = 100ms;
    script.seed = seed;
    script.refuseChance = 0.02;
    script.usedChance = 0.02;
    script.liftChance = 0.02;
    // Used cards: an ID of another range, and eight blocks of no ID's form.
    script.usedCards = {UsedCard(0x00148C40, 0xFF828000, 0x000024B8),
                        UsedCard(0x12345678, 0x9ABCDEF0, 0x0F0F0F0F)};
    script.cards = cards;
    reader.StartSwaps(script);
    // "No card" while the card stays, and silent spells longer than the
    // station's 2 s for a silent reader.
    reader.AddRandomFault(sim::Fault::NoCard, sim::Match::Exact("K01G0"), 0.03, seed + 1);
    reader.SetSilentSpells(0.0005, 2500, seed + 2);

    std::atomic<int> placed{0};
    reader.SetSwapObserver([&](const sim::CardSwap &swap) {
        if (swap.kind == sim::CardSwap::Kind::Placed) ++placed;
    });
    std::atomic<qint64> pid{0};
    std::atomic<int> killAt{0};
    reader.SetObserver([&](const sim::Request &, const std::string &) {
        if (killAt > 0 && placed >= killAt && pid > 0) {
            ::kill(static_cast<pid_t>(pid.load()), SIGKILL);
            killAt = 0;
        }
    });

    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pickGap(killEvery / 2, killEvery + killEvery / 2);
    stationtruth::Words words;
    int runs = 0, kills = 0, reportedOk = 0;
    bool started = false;
    while (placed < cards) {
        QProcess station;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORVEL_CARD_WRITE_STORE"), store);
        station.setProcessEnvironment(env);
        QStringList args{QStringLiteral("--port"),   QString::fromStdString(reader.DevicePath()),
                         QStringLiteral("--mode"),   QStringLiteral("0"),
                         QStringLiteral("--ledger"), ledgerPath,
                         QStringLiteral("--desk"),   QStringLiteral("soak"),
                         QStringLiteral("--json")};
        // The first run names the first ID; the others resume from the ledger.
        if (!started)
            args << QStringLiteral("--site") << QStringLiteral("01") << QStringLiteral("--data")
                 << QStringLiteral("00000001");
        killAt = placed + pickGap(random);
        station.start(qEnvironmentVariable("ORVEL_STATION_SOAK_PROGRAM",
                                           QStringLiteral(ORVEL_CARD_BATCH_EXE)),
                      args);
        QVERIFY(station.waitForStarted());
        pid = station.processId();
        ++runs;
        // A run ends by its kill; the last one, once the operator has placed
        // every card and the field is empty (or a card set aside still lies
        // there after a while), by SIGTERM, which finishes the card in
        // progress.
        QElapsedTimer allPlaced;
        QElapsedTimer sinceLastCard;
        sinceLastCard.start();
        int lastPlaced = placed;
        while (!station.waitForFinished(500)) {
            // A line that stops is a fault of the station (or of the
            // simulated operator): said, never waited out.
            if (placed != lastPlaced) {
                lastPlaced = placed;
                sinceLastCard.restart();
            }
            if (placed < cards && sinceLastCard.elapsed() > 60000) {
                station.kill();
                station.waitForFinished();
                QFAIL(qPrintable(QStringLiteral("no card placed for a minute after card %1: %2")
                                     .arg(lastPlaced)
                                     .arg(QString::fromUtf8(station.readAllStandardError()))));
            }
            if (placed < cards) continue;
            if (!allPlaced.isValid()) allPlaced.start();
            if (!reader.Card() || allPlaced.elapsed() > 10000) station.terminate();
            QVERIFY2(allPlaced.elapsed() < 60000, "the last run does not end on SIGTERM");
        }
        pid = 0;
        if (station.exitStatus() == QProcess::CrashExit) {
            ++kills;
            // The person at the line clears the reader before starting the
            // station again: the card may be half written, and the
            // operator only takes a card away once a program is done with it.
            if (reader.Card()) reader.RemoveCard();
        }
        qInfo("run %d ended (%s) with %d cards placed", runs,
              station.exitStatus() == QProcess::CrashExit ? "killed" : "stopped", placed.load());
        started = true;
        words.errors
            << QString::fromUtf8(station.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
        for (const QByteArray &line : station.readAllStandardOutput().split('\n')) {
            const QJsonObject card = QJsonDocument::fromJson(line).object();
            if (card.isEmpty() || !card.contains(QStringLiteral("result"))) continue;
            words.cards << card;
            if (card.value(QStringLiteral("result")).toString() == QStringLiteral("ok"))
                ++reportedOk;
        }
    }
    reader.StopSwaps();

    const QList<QStringList> rows = stationtruth::LedgerRows(ledgerPath, &why);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    const std::vector<sim::PhysicalCard> physical = reader.Cards();
    int liftedEarly = 0, refusing = 0, used = 0;
    for (const sim::PhysicalCard &card : physical) {
        liftedEarly += card.liftedEarly ? 1 : 0;
        refusing += card.refusedBlock ? 1 : 0;
        used += card.used ? 1 : 0;
    }
    int blips = 0, silent = 0;
    for (const sim::Request &request : reader.Requests()) {
        silent += request.silentSpell ? 1 : 0;
        for (const sim::Fault fault : request.faults)
            blips += fault == sim::Fault::NoCard ? 1 : 0;
    }
    const stationtruth::Verdict verdict = stationtruth::Judge(physical, rows, words);
    qInfo("%zu cards placed (%d lifted early, %d refusing a block, %d used), %d \"no card\" "
          "blips, %d requests in silent spells; %d runs, %d killed; %d reported OK, %d written "
          "to, %d named to be set aside; %lld ledger rows",
          physical.size(), liftedEarly, refusing, used, blips, silent, runs, kills, reportedOk,
          verdict.writtenCards, verdict.named, static_cast<long long>(rows.size()));
    QVERIFY2(verdict.wrong.isEmpty(), qPrintable(verdict.wrong.join(u'\n')));
    QVERIFY(kills > 0);
    QVERIFY(reportedOk > cards / 2);
}

QTEST_GUILESS_MAIN(TestStationSoak)
#include "tst_stationsoak.moc"
