// The station's run against the simulated reader on a real pseudo-terminal,
// its scripted operator swapping the cards: whole batches in every mode,
// cards already issued, and faults in the middle of a batch. What the
// report says of each card is checked against what the cards hold.

#include "link/readerline.h"
#include "link/seriallink.h"
#include "recordingbeeper.h"
#include "sim/readersim.h"
#include "sim/simcard.h"
#include "station/batch.h"
#include "station/output.h"
#include "station/terminaldesk.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(sim::Fault)

namespace {

constexpr int kLineGapMs =
    450; // the operator's hold: well past the read-back, even on a busy machine

// A run of the station over its own simulated reader, printing JSON lines.
struct Run
{
    sim::ReaderSim sim;
    comms::SerialLink link;
    comms::ReaderLine line{link};
    RecordingBeeper beeper;
    station::TerminalDesk desk{beeper};
    QList<QJsonObject> cards;
    QJsonObject summary;

    explicit Run(int mode)
    {
        sim.SetMode(mode == 3 ? 0 : mode);
        const QString device = QString::fromStdString(sim.DevicePath());
        link.SetPortResolver([device](int) { return device; });
        line.SetPort(1, QStringLiteral("19200,e,8,1"));
    }

    void swap(sim::SwapScript script)
    {
        if (!script.hold) script.hold = std::chrono::milliseconds(kLineGapMs);
        sim.StartSwaps(std::move(script));
    }

    station::Summary go(station::BatchPlan plan, station::Batch::StopRequest stop = {})
    {
        station::Output output(station::Form::Json, plan.count, [this](const QByteArray &bytes) {
            const QJsonObject o = QJsonDocument::fromJson(bytes).object();
            if (o.contains(QStringLiteral("summary")))
                summary = o.value(QStringLiteral("summary")).toObject();
            else
                cards << o;
        });
        station::Batch batch(line, desk, output, std::move(plan));
        if (stop) batch.setStopRequest(std::move(stop));
        return batch.run();
    }

    QList<QJsonObject> withResult(const QString &result) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &c : cards)
            if (c.value(QStringLiteral("result")).toString() == result) out << c;
        return out;
    }

    // The blocks of every card the operator took away after a write, then
    // of the card still in the field when it changed since it was placed.
    QList<sim::Blocks> writtenCards() const
    {
        QList<sim::Blocks> out;
        std::optional<sim::CardSwap> inField;
        for (const sim::CardSwap &s : sim.Swaps()) {
            if (s.kind == sim::CardSwap::Kind::Placed) {
                inField = s;
                continue;
            }
            inField.reset();
            if (s.written) out << s.blocks;
        }
        if (inField && sim.Card() && *sim.Card() != inField->blocks) out << *sim.Card();
        return out;
    }
};

sim::SwapScript swaps(std::chrono::milliseconds swap, double usedChance = 0.0,
                      std::uint32_t seed = 1)
{
    sim::SwapScript script;
    script.swap = swap;
    script.usedChance = usedChance;
    script.seed = seed;
    return script;
}

QString idOf(const QJsonObject &card)
{
    return card.value(QStringLiteral("site")).toString() + u' ' +
           card.value(QStringLiteral("data")).toString();
}

QString decoded(const sim::Blocks &blocks, int mode)
{
    const auto id = sim::DecodeCard(blocks, mode);
    return id ? QString::fromStdString(id->first + ' ' + id->second) : QStringLiteral("(none)");
}

// The window's stepping, written out: the last 8 digits plus step * k,
// modulo 2^32; the digits in front of them stay.
QString steppedId(const QString &site, const QString &data, quint32 step, quint32 k)
{
    const qsizetype keep = data.size() - 8;
    const quint32 value = data.mid(keep).toUInt(nullptr, 16) + step * k;
    return site + u' ' + data.left(keep) +
           QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper();
}

station::BatchPlan idPlan(int mode, const QString &site, const QString &data, quint32 step,
                          qint64 count)
{
    station::BatchPlan plan;
    plan.mode = mode;
    plan.ids.emplace(mode, station::CardId{site.toStdString(), data.toStdString()}, step);
    plan.count = count;
    plan.desk = QStringLiteral("test");
    return plan;
}

QString blocksText(const sim::Blocks &blocks)
{
    QStringList out;
    for (const std::uint32_t b : blocks)
        out << QStringLiteral("%1").arg(b, 8, 16, QLatin1Char('0')).toUpper();
    return out.join(u' ');
}

} // namespace

class TestStationRun : public QObject
{
    Q_OBJECT

  private slots:
    void batchOfTwenty_data();
    void batchOfTwenty();
    void cardsIssuedBeforeAreSkipped();
    void mode3_data();
    void mode3();
    void faultMidBatch_data();
    void faultMidBatch();
    void stopMidCycleFinishesTheCard();
    void noReader();
};

void TestStationRun::batchOfTwenty_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("data");
    QTest::addColumn<int>("step");

    // Lower case is taken; the stepped digits wrap without carry.
    QTest::newRow("mode 0, wraps at FFFFFFFF") << 0 << "a5"
                                               << "fffffff6" << 1;
    QTest::newRow("mode 1, step 3") << 1 << "0000AB01"
                                    << "7FFFFFF0" << 3;
    // Mode 2 keeps its first two data digits and steps the last eight.
    QTest::newRow("mode 2, step 2") << 2 << "0011223344"
                                    << "12FFFFFFF0" << 2;
}

void TestStationRun::batchOfTwenty()
{
    QFETCH(int, mode);
    QFETCH(QString, site);
    QFETCH(QString, data);
    QFETCH(int, step);

    // Each card stays in the field well past the end of its cycle: the
    // station must wait for it to go, not take it again.
    Run run(mode);
    sim::SwapScript script = swaps(150ms);
    script.hold = 400ms;
    run.swap(script);
    const station::Summary summary =
        run.go(idPlan(mode, site, data, static_cast<quint32>(step), 20));

    QCOMPARE(summary.ending, station::Ending::CountReached);
    QCOMPARE(station::ExitStatus(summary), 0);
    QCOMPARE(run.cards.size(), 20);
    const QList<sim::Blocks> written = run.writtenCards();
    QCOMPARE(written.size(), 20);
    for (int k = 0; k < 20; ++k) {
        const QJsonObject &card = run.cards[k];
        QCOMPARE(card.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
        QCOMPARE(idOf(card), steppedId(site.toUpper(), data.toUpper(), quint32(step), quint32(k)));
        QCOMPARE(decoded(written[k], mode), idOf(card));
        QCOMPARE(card.value(QStringLiteral("read_back")).toString(), idOf(card));
        QCOMPARE(card.value(QStringLiteral("state")).toString(), QStringLiteral("issued"));
    }
    QCOMPARE(QString::fromStdString(summary.next->Text()),
             steppedId(site.toUpper(), data.toUpper(), quint32(step), 20));
    // The high tone once per card, the low one never.
    int high = 0;
    for (const auto &tone : run.beeper.tones())
        if (tone == RecordingBeeper::Tone{1000, 300}) ++high;
    QCOMPARE(high, 20);
}

void TestStationRun::cardsIssuedBeforeAreSkipped()
{
    // A used card is a copy of the last card written: put back on the
    // reader, it must be reported and left as it is, never given a new ID.
    Run run(0);
    run.swap(swaps(150ms, 0.4, 7));
    const station::Summary summary = run.go(idPlan(0, "01", "00000100", 1, 10));

    QCOMPARE(station::ExitStatus(summary), 0);
    const QList<QJsonObject> ok = run.withResult(QStringLiteral("ok"));
    const QList<QJsonObject> skipped = run.withResult(QStringLiteral("skipped"));
    QCOMPARE(ok.size(), 10);
    QVERIFY2(!skipped.isEmpty(), "the seed should place used cards");
    QCOMPARE(summary.skipped, skipped.size());
    QStringList issued;
    for (int k = 0; k < ok.size(); ++k) {
        QCOMPARE(idOf(ok[k]), steppedId("01", "00000100", 1, quint32(k)));
        issued << idOf(ok[k]);
    }
    for (const QJsonObject &card : skipped)
        QVERIFY2(issued.contains(idOf(card)), qPrintable(idOf(card)));
    // Nothing was written to a used card: only the ten OK cards took writes.
    QCOMPARE(run.writtenCards().size(), 10);
}

void TestStationRun::mode3_data()
{
    QTest::addColumn<bool>("copy");
    QTest::newRow("copy of a master") << true;
    QTest::newRow("blocks given") << false;
}

void TestStationRun::mode3()
{
    QFETCH(bool, copy);
    const sim::Blocks master = sim::MakeMode2Card(0x00A1B2C3D4, 0x1122334455);

    Run run(3);
    station::BatchPlan plan;
    plan.mode = 3;
    plan.count = 5;
    if (copy) {
        run.sim.SetCard(master);
        plan.source = station::Mode3Source::Copy;
    } else {
        plan.source = station::Mode3Source::Blocks;
        plan.blocks = blocksText(master).split(u' ');
    }
    sim::SwapScript script = swaps(150ms);
    script.hold = 600ms;
    run.swap(script);
    const station::Summary summary = run.go(std::move(plan));

    QCOMPARE(station::ExitStatus(summary), 0);
    QCOMPARE(run.cards.size(), 5);
    for (const QJsonObject &card : run.cards) {
        QCOMPARE(card.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
        QCOMPARE(card.value(QStringLiteral("blocks")).toString(), blocksText(master));
        QCOMPARE(card.value(QStringLiteral("read_back")).toString(), blocksText(master));
    }
    const QList<sim::Blocks> written = run.writtenCards();
    QCOMPARE(written.size(), 5);
    for (const sim::Blocks &blocks : written)
        QCOMPARE(blocksText(blocks), blocksText(master));
    // The master was read, never written.
    if (copy) {
        const auto swaps = run.sim.Swaps();
        const auto removed = std::find_if(swaps.begin(), swaps.end(), [](const sim::CardSwap &s) {
            return s.kind == sim::CardSwap::Kind::Removed && s.card == 0;
        });
        QVERIFY(removed != swaps.end());
        QVERIFY(!removed->written);
    }
}

void TestStationRun::faultMidBatch_data()
{
    QTest::addColumn<sim::Fault>("fault");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("goesOn");

    QTest::newRow("silence") << sim::Fault::Silent
                             << QStringLiteral("no answer to the write of block 1") << true;
    QTest::newRow("rejected block")
        << sim::Fault::RejectWrite << QStringLiteral("block 1 refused") << true;
    QTest::newRow("pulled cable") << sim::Fault::HangUp
                                  << QStringLiteral("reader line lost mid-cycle") << false;
}

void TestStationRun::faultMidBatch()
{
    QFETCH(sim::Fault, fault);
    QFETCH(QString, reason);
    QFETCH(bool, goesOn);

    // The third card placed meets the fault on the write of its block 1.
    Run run(0);
    run.sim.SetSwapObserver([&run, fault](const sim::CardSwap &swap) {
        if (swap.kind == sim::CardSwap::Kind::Placed && swap.card == 3)
            run.sim.AddFault(fault, sim::Match::Prefix("K01G1"), 1);
    });
    run.swap(swaps(150ms));
    const station::Summary summary = run.go(idPlan(0, "07", "00000010", 1, 5));

    QVERIFY(run.cards.size() >= 3);
    const QJsonObject failed = run.cards[2];
    QCOMPARE(failed.value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
    QCOMPARE(failed.value(QStringLiteral("state")).toString(), QStringLiteral("error"));
    QCOMPARE(failed.value(QStringLiteral("reason")).toString(), reason);
    QCOMPARE(idOf(failed), QStringLiteral("07 00000012"));
    QCOMPARE(summary.failed, 1);
    QCOMPARE(station::ExitStatus(summary), 1);
    if (goesOn) {
        // The same ID goes onto the next card, and the run reaches its count.
        QCOMPARE(summary.ending, station::Ending::CountReached);
        QCOMPARE(run.cards.size(), 6);
        QCOMPARE(idOf(run.cards[3]), QStringLiteral("07 00000012"));
        QCOMPARE(run.cards[3].value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
        QCOMPARE(QString::fromStdString(summary.next->Text()), QStringLiteral("07 00000015"));
    } else {
        // The card in flight is the last one reported; the run ends at once.
        QCOMPARE(summary.ending, station::Ending::Error);
        QCOMPARE(run.cards.size(), 3);
        QVERIFY2(summary.reason.startsWith(QStringLiteral("reader lost on ")),
                 qPrintable(summary.reason));
        QCOMPARE(QString::fromStdString(summary.next->Text()), QStringLiteral("07 00000012"));
    }
}

void TestStationRun::stopMidCycleFinishesTheCard()
{
    // A stop asked for while the second card's blocks go out: that card is
    // finished and reported, and no third card is taken.
    Run run(1);
    std::atomic<int> stop{0};
    std::atomic<int> block1Writes{0};
    run.sim.SetObserver([&](const sim::Request &request, const std::string &) {
        if (request.command.size() == 13 && request.command.starts_with("K01G1") &&
            ++block1Writes == 2)
            stop = SIGINT;
    });
    run.swap(swaps(150ms));
    const station::Summary summary =
        run.go(idPlan(1, "00000001", "00000001", 1, 10), [&stop] { return stop.load(); });

    QCOMPARE(summary.ending, station::Ending::Signal);
    QCOMPARE(station::ExitStatus(summary), 130);
    QCOMPARE(run.cards.size(), 2);
    QCOMPARE(run.cards[1].value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
    QCOMPARE(decoded(*run.sim.Card(), 1), QStringLiteral("00000001 00000002"));
}

void TestStationRun::noReader()
{
    // A pseudo-terminal with nobody behind it never identifies.
    Run run(0);
    run.sim.AddFault(sim::Fault::Silent, sim::Match::Any());
    const station::Summary summary = run.go(idPlan(0, "01", "00000001", 1, 1));
    QCOMPARE(summary.ending, station::Ending::Error);
    QVERIFY2(summary.reason.startsWith(QStringLiteral("no reader answered on ")),
             qPrintable(summary.reason));
    QCOMPARE(station::ExitStatus(summary), 1);
    QVERIFY(run.cards.isEmpty());
}

QTEST_GUILESS_MAIN(TestStationRun)
#include "tst_stationrun.moc"
