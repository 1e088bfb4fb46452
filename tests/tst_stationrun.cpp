// The station's run against the simulated reader on a real pseudo-terminal,
// its scripted operator swapping the cards: whole batches in every mode,
// cards already issued, faults in the middle of a batch, a reader that
// answers "no card" while a card lies still or says nothing at all, cards
// swapped during the tone and cards lifted in the middle of their write.
// The station's word is checked against what the cards hold (Cards()).

#include "cards/encoders.h"
#include "link/readerline.h"
#include "link/seriallink.h"
#include "recordingbeeper.h"
#include "sim/readersim.h"
#include "sim/simcard.h"
#include "station/batch.h"
#include "station/output.h"
#include "station/terminaldesk.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <thread>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(sim::Fault)
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

constexpr int kLineGapMs =
    450; // the operator's hold: well past the read-back, even on a busy machine

// A beeper whose tones take their time, as the real one's do: the station
// cannot probe while it sounds.
class TimedBeeper final : public cards::Beeper
{
  public:
    void Beep(int, int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

// A run of the station over its own simulated reader, printing JSON lines
// (or, with a width, the progress line of a terminal that wide).
struct Run
{
    sim::ReaderSim sim;
    comms::SerialLink link;
    comms::ReaderLine line{link};
    RecordingBeeper beeper;
    TimedBeeper timedBeeper;
    station::TerminalDesk desk;
    QList<QJsonObject> cards;
    QJsonObject summary;
    QStringList notes;
    // Progress form: what went to standard output and standard error, in order.
    QList<QByteArray> terminal;

    explicit Run(int mode, bool realTones = false)
        : desk(realTones ? static_cast<cards::Beeper &>(timedBeeper)
                         : static_cast<cards::Beeper &>(beeper))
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

    station::Summary go(station::BatchPlan plan, station::Batch::StopRequest stop = {},
                        int terminalWidth = 0)
    {
        const auto json = [this](const QByteArray &bytes) {
            const QJsonObject o = QJsonDocument::fromJson(bytes).object();
            if (o.contains(QStringLiteral("summary")))
                summary = o.value(QStringLiteral("summary")).toObject();
            else
                cards << o;
        };
        const auto shown = [this](const QByteArray &bytes) { terminal << bytes; };
        station::Output output(
            terminalWidth > 0 ? station::Form::Progress : station::Form::Json, plan.count,
            terminalWidth > 0 ? station::Output::Sink(shown) : station::Output::Sink(json),
            station::Progress::SteadyClock(), [terminalWidth] { return terminalWidth; });
        output.setNote([this](const QString &text) {
            notes << text;
            terminal << "NOTE " + text.toUtf8();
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

// The reports that name a card to be set aside because it may carry id.
bool namedAside(const QList<QJsonObject> &reports, const QString &id)
{
    const QString words = QStringLiteral("may carry ") + id + QStringLiteral(": set it aside");
    return std::any_of(reports.begin(), reports.end(), [&](const QJsonObject &r) {
        return r.value(QStringLiteral("reason")).toString().contains(words);
    });
}

// The truth on the cards of a Mode 0 run, as the simulator holds it. Every
// card the station wrote to holds at most one ID, and no ID is on two of
// them; every card reported OK holds its ID; a card that took a block of an
// ID but does not hold an ID reported OK was named to be set aside with
// that ID. Empty when all holds; otherwise what did not.
QString judgeMode0(const sim::ReaderSim &sim, const QList<QJsonObject> &reports)
{
    std::map<QString, int> onCards; // ID -> cards written that hold it
    QStringList wrong;
    QStringList okIds;
    for (const QJsonObject &r : reports)
        if (r.value(QStringLiteral("result")).toString() == QStringLiteral("ok")) okIds << idOf(r);
    for (const sim::PhysicalCard &card : sim.Cards()) {
        if (card.writesTaken == 0) continue;
        const QString id = decoded(card.blocks, 0);
        if (id != QStringLiteral("(none)")) ++onCards[id];
        if (okIds.contains(id)) continue;
        if (card.writesTaken < 2) continue; // block 0 alone carries no ID
        // Which ID's block 1 it took: the one the station must have named.
        bool named = false;
        for (const QJsonObject &r : reports) {
            const auto blocks =
                cards::BuildMode0Blocks(r.value(QStringLiteral("site")).toString().toStdString(),
                                        r.value(QStringLiteral("data")).toString().toStdString());
            if (QString::fromStdString(blocks[1]) ==
                    QStringLiteral("%1").arg(card.blocks[1], 8, 16, QLatin1Char('0')).toUpper() &&
                namedAside(reports, idOf(r)))
                named = true;
        }
        if (!named)
            wrong << QStringLiteral("card %1 took blocks of an ID it was not named for (%2)")
                         .arg(card.number)
                         .arg(blocksText(card.blocks));
    }
    for (const auto &[id, count] : onCards)
        if (count > 1) wrong << QStringLiteral("%1 is on %2 cards").arg(id).arg(count);
    for (const QString &id : okIds)
        if (onCards.count(id) == 0) wrong << QStringLiteral("%1 reported OK, on no card").arg(id);
    return wrong.join(QStringLiteral("; "));
}

} // namespace

class TestStationRun : public QObject
{
    Q_OBJECT

  private slots:
    void batchOfTwenty_data();
    void batchOfTwenty();
    void cardsIssuedBeforeAreSkipped();
    void whatACardHeldIsKept();
    void mode3_data();
    void mode3();
    void faultMidBatch_data();
    void faultMidBatch();
    void presenceYouCanTrust_data();
    void presenceYouCanTrust();
    void cardAfterAFailedWrite_data();
    void cardAfterAFailedWrite();
    void cardLeftMidWrite_data();
    void cardLeftMidWrite();
    void silentReaderIsSaid();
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
    // (A copy swapped in faster than a hand can reads as the same card.)
    Run run(0);
    run.swap(swaps(600ms, 0.4, 7));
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

// A used card of another range or mode, or of no ID's form, is written, and
// its JSON object and its line say what it held.
void TestStationRun::whatACardHeldIsKept()
{
    sim::SwapScript script = swaps(300ms, 1.0, 3);
    sim::Blocks raw{};
    for (std::size_t n = 0; n < raw.size(); ++n)
        raw[n] = 0x11111111u * std::uint32_t(n + 1);
    script.usedCards = {sim::MakeMode0Card(0x02, 0x12345678), sim::MakeMode2Card(0x0A, 0x2B), raw};
    Run run(0);
    run.swap(script);
    const station::Summary summary = run.go(idPlan(0, "01", "00000001", 1, 3));
    QCOMPARE(station::ExitStatus(summary), 0);
    QCOMPARE(run.withResult(QStringLiteral("ok")).size(), 3);
    const QStringList held{QStringLiteral("mode 0 02 12345678"),
                           QStringLiteral("mode 2 000000000A 000000002B"),
                           QStringLiteral("blocks 11111111 22222222 33333333 44444444 55555555 "
                                          "66666666 77777777 88888888")};
    for (int k = 0; k < 3; ++k) {
        const QJsonObject card = run.cards[k];
        QCOMPARE(card.value(QStringLiteral("previous")).toString(), held[k]);
        station::Record record;
        record.result = station::Result::Ok;
        record.row.site = QStringLiteral("01");
        record.row.data = card.value(QStringLiteral("data")).toString();
        record.row.previous = card.value(QStringLiteral("previous")).toString();
        QVERIFY(station::CardLine(record).contains(QStringLiteral("(held ") + held[k] + u')'));
    }
    // Each card holds the run's ID now.
    const QList<sim::Blocks> written = run.writtenCards();
    QCOMPARE(written.size(), 3);
    for (int k = 0; k < 3; ++k)
        QCOMPARE(decoded(written[k], 0), steppedId("01", "00000001", 1, quint32(k)));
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

    // Block 1 carries the ID: whatever the reader answered, the card may
    // carry it, so it is named, and its ID goes onto no other card.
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
    QCOMPARE(failed.value(QStringLiteral("state")).toString(), QStringLiteral("uncertain"));
    QCOMPARE(failed.value(QStringLiteral("reason")).toString(),
             reason + QStringLiteral("; may carry 07 00000012: set it aside"));
    QCOMPARE(idOf(failed), QStringLiteral("07 00000012"));
    QCOMPARE(summary.failed, 1);
    QCOMPARE(station::ExitStatus(summary), 1);
    if (goesOn) {
        // The next card gets the next ID, and the run reaches its count.
        QCOMPARE(summary.ending, station::Ending::CountReached);
        QCOMPARE(run.cards.size(), 6);
        QCOMPARE(idOf(run.cards[3]), QStringLiteral("07 00000013"));
        QCOMPARE(run.cards[3].value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
        QCOMPARE(QString::fromStdString(summary.next->Text()), QStringLiteral("07 00000016"));
    } else {
        // The card in flight is the last one reported; the run ends at once.
        QCOMPARE(summary.ending, station::Ending::Error);
        QCOMPARE(run.cards.size(), 3);
        QVERIFY2(summary.reason.startsWith(QStringLiteral("reader lost on ")),
                 qPrintable(summary.reason));
        QCOMPARE(QString::fromStdString(summary.next->Text()), QStringLiteral("07 00000013"));
    }
    const QString wrong = judgeMode0(run.sim, run.cards);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

// What the reader says of the field is trusted only as far as it can be:
// one "no card" answer or one silence while a card lies still is no
// removal, and a card put down while the last one's tone sounds is written.
// Four cards, the tones taking their time; the run must end by its count,
// each card written once, with its own ID.
void TestStationRun::presenceYouCanTrust_data()
{
    QTest::addColumn<sim::Fault>("fault"); // on the first probe after each card's write
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<int>("swapMs");

    QTest::newRow("one no-card answer while the card lies still")
        << sim::Fault::NoCard << 600 << 400;
    QTest::newRow("one silence while the card lies still") << sim::Fault::Silent << 600 << 400;
    // Taken away 20 ms after its read-back and the next one down 25 ms
    // later: both during the tone, when nothing is probed.
    QTest::newRow("swapped within 50 ms of the read-back") << sim::Fault::Late << 20 << 25;
}

void TestStationRun::presenceYouCanTrust()
{
    QFETCH(sim::Fault, fault);
    QFETCH(int, holdMs);
    QFETCH(int, swapMs);

    Run run(0, true);
    if (fault != sim::Fault::Late) {
        // The last block of each card written: the probe after it meets the fault.
        run.sim.SetObserver([&run, fault](const sim::Request &request, const std::string &) {
            if (request.command.size() == 13 && request.command.starts_with("K01G2"))
                run.sim.AddFault(fault, sim::Match::Exact("K01G0"), 1);
        });
    }
    sim::SwapScript script = swaps(std::chrono::milliseconds(swapMs));
    script.hold = std::chrono::milliseconds(holdMs);
    run.swap(script);
    // A station that waits for a card that is never taken away is stopped.
    QElapsedTimer clock;
    clock.start();
    const station::Summary summary = run.go(idPlan(0, "0C", "00000100", 1, 4), [&clock] {
        return clock.elapsed() > 30000 ? SIGTERM : 0;
    });

    QCOMPARE(summary.ending, station::Ending::CountReached);
    QCOMPARE(run.cards.size(), 4);
    for (int k = 0; k < 4; ++k) {
        QCOMPARE(run.cards[k].value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
        QCOMPARE(idOf(run.cards[k]), steppedId("0C", "00000100", 1, quint32(k)));
    }
    const QString wrong = judgeMode0(run.sim, run.cards);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    // One card, one write: no card took the blocks of two IDs.
    int written = 0;
    for (const sim::PhysicalCard &card : run.sim.Cards()) {
        QVERIFY2(
            card.writesTaken == 0 || card.writesTaken == 3,
            qPrintable(
                QStringLiteral("card %1 took %2 writes").arg(card.number).arg(card.writesTaken)));
        if (card.writesTaken > 0) ++written;
    }
    QCOMPARE(written, 4);
}

// After a failed write the station knows at most block 0 of the card, which
// every card of the mode shares: the card swapped in quickly after it (a
// blank after a card whose block 0 was refused; a used card of another
// range after a blank whose block 1 was refused) is written, not taken for
// it.
void TestStationRun::cardAfterAFailedWrite_data()
{
    QTest::addColumn<QString>("refused"); // the block write refused once
    QTest::addColumn<bool>("used");       // blank and 0A 00000042 cards in turn, from a blank
    QTest::addColumn<int>("swapMs");
    QTest::newRow("a blank 20 ms after block 0 was refused") << "K01G0" << false << 20;
    QTest::newRow("a used card 100 ms after block 1 was refused") << "K01G1" << true << 100;
}

void TestStationRun::cardAfterAFailedWrite()
{
    QFETCH(QString, refused);
    QFETCH(bool, used);
    QFETCH(int, swapMs);
    Run run(0);
    run.sim.AddFault(sim::Fault::RejectWrite, sim::Match::Prefix(refused.toStdString()), 1);
    sim::SwapScript script = swaps(std::chrono::milliseconds(swapMs), used ? 1.0 : 0.0, 5);
    if (used) script.usedCards = {sim::Blocks{}, sim::MakeMode0Card(0x0A, 0x42)};
    script.hold = 50ms;
    run.swap(script);
    QElapsedTimer clock;
    clock.start();
    const station::Summary summary = run.go(idPlan(0, "0C", "00000100", 1, 2), [&clock] {
        return clock.elapsed() > 30000 ? SIGTERM : 0;
    });
    QCOMPARE(summary.ending, station::Ending::CountReached);
    QCOMPARE(run.cards.size(), 3);
    const QString reason = run.cards[0].value(QStringLiteral("reason")).toString();
    QVERIFY2(reason.startsWith(QStringLiteral("block %1 refused").arg(refused.back())),
             qPrintable(reason));
    // A refused block 0 freed its ID for the next card; a refused block 1
    // holds it, and the next card gets the next ID.
    const quint32 first = used ? 1 : 0;
    for (int k = 1; k < 3; ++k)
        QCOMPARE(idOf(run.cards[k]), steppedId("0C", "00000100", 1, first + quint32(k - 1)));
    if (used)
        QCOMPARE(run.cards[1].value(QStringLiteral("previous")).toString(),
                 QStringLiteral("mode 0 0A 00000042"));
    const QString wrong = judgeMode0(run.sim, run.cards);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

// A card lifted in the middle of its write: the station finds the field
// empty, says when the card left and what it may carry, and goes on with
// the next ID on the next card.
void TestStationRun::cardLeftMidWrite_data()
{
    QTest::addColumn<std::optional<int>>("afterBlock"); // unset: before the read-back
    QTest::addColumn<QString>("reason");
    QTest::newRow("after block 0")
        << std::optional<int>(0) << "card left the field during the write of block 1";
    QTest::newRow("after block 1")
        << std::optional<int>(1) << "card left the field during the write of block 2";
    QTest::newRow("before the read-back")
        << std::optional<int>() << "card left the field before the read-back";
}

void TestStationRun::cardLeftMidWrite()
{
    QFETCH(std::optional<int>, afterBlock);
    QFETCH(QString, reason);

    Run run(0);
    sim::SwapScript script = swaps(400ms);
    script.lifts[2] =
        afterBlock ? sim::LiftPoint::AfterBlock(*afterBlock) : sim::LiftPoint::BeforeReadBack();
    run.swap(script);
    const station::Summary summary = run.go(idPlan(0, "07", "00000010", 1, 3));

    QCOMPARE(summary.ending, station::Ending::CountReached);
    QCOMPARE(run.cards.size(), 4);
    const QJsonObject &left = run.cards[1];
    QCOMPARE(left.value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
    QCOMPARE(left.value(QStringLiteral("state")).toString(), QStringLiteral("uncertain"));
    QCOMPARE(left.value(QStringLiteral("reason")).toString(),
             reason + QStringLiteral("; may carry 07 00000011: set it aside"));
    QCOMPARE(idOf(run.cards[2]), QStringLiteral("07 00000012"));
    QCOMPARE(idOf(run.cards[3]), QStringLiteral("07 00000013"));
    const QString wrong = judgeMode0(run.sim, run.cards);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    const auto cards = run.sim.Cards();
    const auto lifted = std::find_if(cards.begin(), cards.end(),
                                     [](const sim::PhysicalCard &c) { return c.number == 2; });
    QVERIFY(lifted != cards.end() && lifted->liftedEarly);
}

// A reader that stops answering while a card lies on it is said to be
// silent, in the progress line, and said to answer again when it does; the
// run goes on. Lines for standard error go above the progress line, which
// fits the terminal and keeps the last ID whole.
void TestStationRun::silentReaderIsSaid()
{
    constexpr int kWidth = 60;
    Run run(2);
    // The first probe after the first card's write: from then on, 3 s of silence.
    std::atomic<int> stage{0};
    run.sim.SetObserver([&](const sim::Request &request, const std::string &) {
        if (stage == 0 && request.command.size() == 13 && request.command.starts_with("K01G4"))
            stage = 1;
        else if (stage == 1 && request.command == "K01G0") {
            stage = 2;
            run.sim.StartSilentSpell(3000);
        }
    });
    sim::SwapScript script = swaps(300ms);
    script.hold = 1000ms;
    run.swap(script);
    QElapsedTimer clock;
    clock.start();
    const station::Summary summary = run.go(
        idPlan(2, "0011223344", "12FFFFFFF0", 1, 2),
        [&clock] { return clock.elapsed() > 30000 ? SIGTERM : 0; }, kWidth);

    QCOMPARE(summary.ending, station::Ending::CountReached);
    const QString device = QString::fromStdString(run.sim.DevicePath());
    QCOMPARE(run.notes, QStringList{QStringLiteral("reader answering again on ") + device});
    const QByteArray silentLine = "reader not answering on " + device.toUtf8();
    qsizetype silentAt = -1, noteAt = -1;
    for (qsizetype i = 0; i < run.terminal.size(); ++i) {
        const QByteArray &chunk = run.terminal[i];
        if (chunk.startsWith("NOTE ")) {
            noteAt = i;
            // Above the line: the line taken away first, drawn again after.
            QCOMPARE(run.terminal.value(i - 1), QByteArray("\r\x1b[K"));
            QVERIFY(run.terminal.value(i + 1).startsWith("\rRemove the card"));
            continue;
        }
        if (chunk.startsWith("\r" + silentLine)) silentAt = i;
        if (chunk.startsWith("\r\x1b[KSummary")) continue;
        const QString line =
            QString::fromUtf8(chunk).remove(u'\r').remove(QStringLiteral("\x1b[K"));
        QVERIFY2(line.size() < kWidth, qPrintable(line));
        if (line.contains(QStringLiteral("0011223344 12")))
            QVERIFY2(
                line.contains(QRegularExpression(QStringLiteral("0011223344 12FFFFFF(F0|F1)"))),
                qPrintable(line));
    }
    QVERIFY2(silentAt >= 0, "the progress line never said the reader was silent");
    QVERIFY(noteAt > silentAt);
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
