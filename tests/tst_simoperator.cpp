// The simulated reader's scripted operator, who swaps the cards, and the
// record of every card that has been in the field.

#include "tst_simline.h"

#include "sim/readersim.h"

#include <QtTest>

#include <map>
#include <mutex>

using namespace simline;

// Tests of the operator that ReaderSim runs from a SwapScript: when it takes a card away, when it
// puts the next one in, what that card holds, and the record kept of each card. Some tests drive a
// ReaderSim over its line with LineClient; others call sim::Operator directly with made-up times.
class TestSim : public QObject
{
    Q_OBJECT

  private slots:
    void swapsFollowTheWriteCycle_data();
    void swapsFollowTheWriteCycle();
    void failedWriteIsTakenAwayToo_data();
    void failedWriteIsTakenAwayToo();
    void usedCardsFromTheListInTurn();
    void usedCardCopiesTheLastCardWritten();
    void runEndsAfterItsCards();
    void cardTakenFromOutsideIsReplaced();
    void operatorKnowsWhenACardIsDone_data();
    void operatorKnowsWhenACardIsDone();
    void operatorFollowsCardsChangedFromOutside();
    void operatorChancesFollowTheSeed();
    void holdCountsFromTheReadBack_data();
    void holdCountsFromTheReadBack();
    void operatorLiftsEarly_data();
    void operatorLiftsEarly();
    void earlyLiftOverTheLine_data();
    void earlyLiftOverTheLine();
    void cardsRecordEveryCard();
    void liftChancesFollowTheSeed();
};

// A holdMs of -1 leaves the script's hold at its default; the expected holds show that default as
// 300 ms in mode 0 and 600 ms in mode 3.
void TestSim::swapsFollowTheWriteCycle_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("holdMs"); // -1: the default
    QTest::addColumn<int>("expectedHoldMs");

    QTest::newRow("mode 0, default hold") << 0 << -1 << 300;
    QTest::newRow("mode 1, hold set") << 1 << 150 << 150;
    // Eight block reads make the read-back: the default hold outlasts them.
    QTest::newRow("mode 3, default hold") << 3 << -1 << 600;
}

// The station's road through one card: probe, look, write, read back, wait
// for the field to empty, wait for the next card.
void TestSim::swapsFollowTheWriteCycle()
{
    QFETCH(int, mode);
    QFETCH(int, holdMs);
    QFETCH(int, expectedHoldMs);
    // The pause between one card leaving and the next one arriving.
    const Ms swap(400);
    const Ms hold(expectedHoldMs);

    sim::ReaderSim reader;
    reader.SetMode(mode);
    // This blank card is in the field before the swaps start, so it is card 0 in the swap record
    // and the operator's first card of its own is card 1.
    reader.PutBlankCard();
    sim::SwapScript script;
    script.swap = swap;
    if (holdMs >= 0) script.hold = Ms(holdMs);
    reader.StartSwaps(script);
    LineClient line(reader.DevicePath());

    // Mode 3 writes a raw eight-block card, with its block 0 taken as it stands.
    const sim::Blocks card = mode == 0   ? sim::MakeMode0Card(0x12, 0x3456789A)
                             : mode == 1 ? sim::MakeMode1Card(0x0000ABCD, 0x12345678)
                                         : sim::Blocks{0x000880E0, 1, 2, 3, 4, 5, 6, 7};
    // The blocks each mode writes: 0-2 in mode 0, 0-4 in mode 1, all eight in mode 3.
    const int written = mode == 0 ? 3 : mode == 3 ? 8 : 5;

    // A 17-byte answer to a block 0 read means a card is present; probeUntil relies on the same
    // size.
    QCOMPARE(line.exchange("K01G0").size(), 17);
    // The look ahead of the writes; its answer does not matter.
    line.exchange("K01F");
    for (int b = 0; b < written; ++b)
        QCOMPARE(line.exchange(writeCommand(b, card[static_cast<std::size_t>(b)])).size(), 8);
    // Index in the reader's request log of the first read-back request; the hold is measured from
    // the time its CR arrived.
    const std::size_t firstRead = reader.Requests().size();
    // Mode 3 reads every block back and checks each one against what was written; the block's hex
    // sits at answer positions 7-14.
    if (mode == 3) {
        for (int b = 0; b < 8; ++b)
            QCOMPARE(field(line.exchange("K01G" + QByteArray::number(b)), 7, 8),
                     hex8(card[static_cast<std::size_t>(b)]));
    } else {
        line.exchange("K01F");
        line.exchange("K01HA");
        line.exchange("K01HB");
        // The final K01F, after the finishing pair, is the read-back; its answer is 19 bytes for a
        // mode 0 ID (2 + 8 digits) and 25 for a mode 1 ID (8 + 8).
        QCOMPARE(line.exchange("K01F").size(), mode == 0 ? 19 : 25);
    }

    // The guard times exceed the expected waits by 2 s, so only a missing swap fails the test and
    // not a slow one.
    QVERIFY(probeUntil(line, false, expectedHoldMs + 2000));
    QVERIFY(probeUntil(line, true, static_cast<int>(swap.count()) + 2000));
    QVERIFY(reader.WaitForSwaps(2, 1000));
    const auto swaps = reader.Swaps();
    QCOMPARE(swaps.size(), std::size_t{2});

    // The removal of the pre-placed card 0, with written set and its blocks as the station left
    // them.
    const sim::CardSwap &removed = swaps[0];
    QVERIFY(isRemoval(removed));
    QCOMPARE(removed.card, 0);
    QVERIFY(removed.written);
    QCOMPARE(removed.blocks, card);
    // The held time runs from the read-back's CR to the removal and must lie between the hold and
    // one second more.
    const auto held = removed.at - reader.Requests().at(firstRead).crArrived;
    QVERIFY(held >= hold);
    QVERIFY(held < hold + 1s);

    const sim::CardSwap &placed = swaps[1];
    // The replacement is card 1: blank, not a used card, with no refused block, and arriving at
    // least the swap time after the removal.
    QVERIFY(!isRemoval(placed));
    QCOMPARE(placed.card, 1);
    QCOMPARE(placed.blocks, sim::Blocks{});
    QVERIFY(!placed.used);
    QVERIFY(!placed.refusedBlock);
    QVERIFY(placed.at - removed.at >= swap);
    QVERIFY(placed.at - removed.at < swap + 1s);
    QCOMPARE(reader.Card(), std::optional<sim::Blocks>(sim::Blocks{}));
}

// Three ways a block write can fail: the card itself refuses a block, a one-shot injected
// RejectWrite, or a Silent fault that leaves the request unanswered.
void TestSim::failedWriteIsTakenAwayToo_data()
{
    QTest::addColumn<QString>("refusal");
    QTest::newRow("the card refuses one block") << "card";
    QTest::newRow("an injected refusal") << "fault";
    QTest::newRow("a block write with no answer") << "silent";
}

void TestSim::failedWriteIsTakenAwayToo()
{
    QFETCH(QString, refusal);
    const Ms hold(100);
    const sim::Blocks card = sim::MakeMode0Card(0x12, 0x3456789A);

    sim::ReaderSim reader;
    sim::SwapScript script;
    // With refuseChance 1.0 and a fixed seed, the card placed in the "card" row refuses one block;
    // the other rows set the chance to 0, so their card takes every write.
    script.swap = 50ms;
    script.hold = hold;
    script.refuseChance = refusal == "card" ? 1.0 : 0.0;
    script.seed = 3;
    reader.StartSwaps(script);
    // No card was put in beforehand, so the first swap is the placement of card 1.
    QVERIFY(reader.WaitForSwaps(1, 2000));
    const sim::CardSwap placed = reader.Swaps().at(0);
    QCOMPARE(placed.card, 1);

    // The fault rows fail the first write, so that nothing but the failed
    // write tells the operator that the card was written to.
    int bad = 0;
    if (refusal == "card") {
        QVERIFY(placed.refusedBlock);
        // The refused block is drawn at placement; the writes below stop at it.
        bad = *placed.refusedBlock;
        QVERIFY(bad >= 0 && bad < 3); // a block that mode 0 writes
    } else {
        QVERIFY(!placed.refusedBlock);
    }
    // In the fault rows bad stays 0, so the failing write is the very first one.
    const QByteArray badWrite = writeCommand(bad, card[static_cast<std::size_t>(bad)]);
    // Each fault matches this exact request text, once.
    if (refusal == "fault")
        reader.AddFault(sim::Fault::RejectWrite, sim::Match::Exact(badWrite.toStdString()), 1);
    if (refusal == "silent")
        reader.AddFault(sim::Fault::Silent, sim::Match::Exact(badWrite.toStdString()), 1);

    LineClient line(reader.DevicePath());
    QVERIFY(probeUntil(line, true, 2000));
    // The blocks ahead of the failing one are written normally.
    for (int b = 0; b < bad; ++b)
        QCOMPARE(line.exchange(writeCommand(b, card[static_cast<std::size_t>(b)])).size(), 8);
    // The shorter 400 ms timeout bounds the wait in the silent row, which gets no answer.
    QVERIFY(line.exchange(badWrite, 400).size() != 8);
    // Whatever the failure, the blank card's block keeps its zero.
    QCOMPARE(reader.Card().value()[static_cast<std::size_t>(bad)], 0U);
    if (refusal == "card") {
        // A bad block, not a bad moment.
        QVERIFY(line.exchange(badWrite).size() != 8);
        // Another block of the same card still takes writes.
        QCOMPARE(line.exchange(writeCommand(bad == 0 ? 1 : 0, 0x11111111)).size(), 8);
    }

    // The write cycle gave up; the station probes for the card to leave.
    const std::size_t probe = reader.Requests().size();
    QVERIFY(probeUntil(line, false, 2000));
    QVERIFY(reader.WaitForSwaps(2, 1000));
    const sim::CardSwap removed = reader.Swaps().at(1);
    QVERIFY(isRemoval(removed));
    QCOMPARE(removed.card, 1);
    // A failed write still marks the card as written, and the refused block drawn at placement is
    // carried onto the removal.
    QVERIFY(removed.written);
    QCOMPARE(removed.refusedBlock, placed.refusedBlock);
    QVERIFY(removed.at - reader.Requests().at(probe).crArrived >= hold);
}

// With usedChance 1.0 every card placed is a used card, taken from usedCards in order and starting
// over after the last one: first, second, first.
void TestSim::usedCardsFromTheListInTurn()
{
    const sim::Blocks first = sim::MakeMode1Card(0x0000ABCD, 0x12345678);
    const sim::Blocks second = sim::MakeMode1Card(0x0000ABCD, 0x12345679);
    sim::ReaderSim reader;
    reader.SetMode(1);
    sim::SwapScript script;
    script.swap = 50ms;
    script.hold = 0ms;
    script.usedChance = 1.0;
    script.usedCards = {first, second};
    reader.StartSwaps(script);
    LineClient line(reader.DevicePath());

    // Each pass reads the ID without writing and then waits for the card to leave.
    for (const QByteArray data : {"12345678", "12345679", "12345678"}) {
        QVERIFY(probeUntil(line, true, 2000));
        const QByteArray answer = line.exchange("K01F");
        QCOMPARE(answer.size(), 25);
        // In a mode 1 answer, positions 7-14 hold the site and 15-22 the data.
        QCOMPARE(field(answer, 7, 8), QByteArray("0000ABCD"));
        QCOMPARE(field(answer, 15, 8), data);
        // Let be, as an already issued card is: the next probe sends it away.
        QVERIFY(probeUntil(line, false, 2000));
    }

    // Six swaps: three placements, each followed by the removal of the same card, none of them
    // written.
    QVERIFY(reader.WaitForSwaps(6, 1000));
    const auto swaps = reader.Swaps();
    for (std::size_t i = 0; i < 6; i += 2) {
        QVERIFY(!isRemoval(swaps[i]) && swaps[i].used);
        QVERIFY(isRemoval(swaps[i + 1]) && !swaps[i + 1].written);
        QCOMPARE(swaps[i + 1].card, swaps[i].card);
    }
}

// With no usedCards list, a used card copies the blocks of the last card written, so the first
// one, coming before any write, is blank.
void TestSim::usedCardCopiesTheLastCardWritten()
{
    const sim::Blocks card = sim::MakeMode0Card(0x12, 0x3456789A);
    sim::ReaderSim reader;
    sim::SwapScript script;
    script.swap = 50ms;
    script.hold = 0ms;
    script.usedChance = 1.0;
    reader.StartSwaps(script);
    LineClient line(reader.DevicePath());

    // Nothing written yet: the first used card has nothing to copy.
    QVERIFY(probeUntil(line, true, 2000));
    // A blank card gives no 19-byte mode 0 ID answer.
    QVERIFY(line.exchange("K01F").size() != 19);
    for (int b = 0; b < 3; ++b)
        QCOMPARE(line.exchange(writeCommand(b, card[static_cast<std::size_t>(b)])).size(), 8);
    // After the three writes the read gives the ID, and with a hold of 0 that read starts the
    // card's removal.
    QCOMPARE(line.exchange("K01F").size(), 19);

    QVERIFY(probeUntil(line, false, 2000));
    QVERIFY(probeUntil(line, true, 2000));
    const QByteArray answer = line.exchange("K01F");
    QCOMPARE(answer.size(), 19);
    // The next used card answers with the ID written to the previous card: site at positions 7-8,
    // data at 9-16.
    QCOMPARE(field(answer, 7, 2) + field(answer, 9, 8), QByteArray("123456789A"));

    const auto swaps = reader.Swaps();
    // Placement, removal, placement: the first and third swaps are the used cards, the first one
    // blank and the third a copy of card.
    QCOMPARE(swaps.size(), std::size_t{3});
    QVERIFY(swaps[0].used);
    QCOMPARE(swaps[0].blocks, sim::Blocks{});
    QVERIFY(swaps[2].used);
    QCOMPARE(swaps[2].blocks, card);
}

// cards = 1 limits the operator to one card of its own; the blank card already in the field is not
// counted.
void TestSim::runEndsAfterItsCards()
{
    sim::ReaderSim reader;
    reader.PutBlankCard(); // there before the operator: not one of its cards
    sim::SwapScript script;
    script.swap = 50ms;
    script.hold = 0ms;
    script.cards = 1;
    reader.StartSwaps(script);
    LineClient line(reader.DevicePath());

    // The first pass handles the pre-placed card 0 and the second the operator's card 1. Reading
    // back the written block 1 counts as the read-back, so with a hold of 0 each card leaves at
    // once.
    for (int n = 0; n < 2; ++n) {
        QVERIFY(probeUntil(line, true, 2000));
        QCOMPARE(line.exchange(writeCommand(1, 0x11111111)).size(), 8);
        QCOMPARE(field(line.exchange("K01G1"), 7, 8), QByteArray("11111111"));
        QVERIFY(probeUntil(line, false, 2000));
    }
    // 300 ms is well past the 50 ms swap, yet no further card arrives.
    QTest::qWait(300);
    QVERIFY(line.exchange("K01G0").size() != 17);
    const auto swaps = reader.Swaps();
    // The removal of card 0, then the placement and removal of card 1, and nothing after.
    QCOMPARE(swaps.size(), std::size_t{3});
    QVERIFY(isRemoval(swaps[0]) && swaps[0].card == 0);
    QVERIFY(!isRemoval(swaps[1]) && swaps[1].card == 1);
    QVERIFY(isRemoval(swaps[2]) && swaps[2].card == 1);
}

// A card taken away from outside is handled like one the operator took: the next card comes one
// swap time later.
void TestSim::cardTakenFromOutsideIsReplaced()
{
    sim::ReaderSim reader;
    reader.PutBlankCard();
    sim::SwapScript script;
    script.swap = 150ms;
    reader.StartSwaps(script);
    QTest::qWait(50); // the serving thread is waiting for a request now

    const auto taken = sim::Clock::now();
    reader.RemoveCard();
    QVERIFY(reader.WaitForSwaps(1, 2000));
    const sim::CardSwap placed = reader.Swaps().at(0);
    QVERIFY(!isRemoval(placed));
    QCOMPARE(placed.card, 1);
    // The swap time counts from the outside removal.
    QVERIFY(placed.at - taken >= 150ms);
    QVERIFY(reader.Card());
}

// Each row is a sequence of commands the operator hears, 10 ms apart; doneAt is the index of the
// request from which the hold is counted, so the rows pin down which request marks the card as
// done with.
void TestSim::operatorKnowsWhenACardIsDone_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<int>("doneAt"); // index of the read that starts the hold; -1: never
    // A write marked "!" is one the card refused.

    const QString w0 = "K01G000148C40", w1 = "K01G1FF806000", w2 = "K01G200000000";
    QStringList allWrites, allReads;
    for (int b = 0; b < 8; ++b) {
        allWrites << QString("K01G%1FFFFFFFF").arg(b);
        allReads << QString("K01G%1").arg(b);
    }

    // The write cycle's "K01F" ahead of its finishing pair is not the read-back.
    QTest::newRow("written, read back by K01F")
        << QStringList{"K01G0", "K01F", w0, w1, w2, "K01F", "K01HA", "K01HB", "K01F"} << 8;
    QTest::newRow("written, the finishing pair straight after the last block")
        << QStringList{w0, w1, w2, "K01HA", "K01HB", "K01F"} << 5;
    // With no finishing pair, the first K01F after the writes is still passed over, and the second
    // one, at 4, is the read-back.
    QTest::newRow("written, read back by K01F with no finishing pair")
        << QStringList{w0, w1, w2, "K01F", "K01F"} << 4;
    // A refused last block ends the cycle, and the K01F that follows it, at 3, starts the hold.
    QTest::newRow("last block refused, then polled by the window")
        << QStringList{w0, w1, "!" + w2, "K01F"} << 3;
    // Probe at 0, writes at 1-8, reads from 9: the first block read after the writes starts the
    // hold.
    QTest::newRow("written, read back block by block")
        << (QStringList{"K01G0"} + allWrites + allReads) << 9;
    // A write that stopped after block 1 is done with at the next probe, index 3.
    QTest::newRow("write failed part-way, then probing")
        << QStringList{"K01G0", w0, w1, "K01G0", "K01G0"} << 3;
    // Lower-case hex digits still make a block write, and the probe after it, at 1, starts the
    // hold.
    QTest::newRow("written, lower-case digits") << QStringList{"K01G1ff806000", "K01G0"} << 1;
    // A card read without being written is done with at the probe that follows the reads, index 3.
    QTest::newRow("read and let be, then probing")
        << QStringList{"K01G0", "K01F", "K01F", "K01G0"} << 3;
    // Eight block reads with no writes, then the probe at 9.
    QTest::newRow("a master read block by block, then probing")
        << (QStringList{"K01G0"} + allReads + QStringList{"K01G0"}) << 9;
    // Probes alone, window polls alone and identify or mode commands never end a card, and neither
    // do writes with nothing after them.
    QTest::newRow("presence probes only") << QStringList{"K01G0", "K01G0", "K01G0"} << -1;
    QTest::newRow("polled by the window") << QStringList{"K01F", "K01F", "K01F"} << -1;
    QTest::newRow("identify and mode commands")
        << QStringList{"K01B", "K01V", "K01A", "K01A0", "K01HA", "K01HB", "K01G0"} << -1;
    QTest::newRow("written, never read") << QStringList{w0, w1, w2} << -1;
    // Seven digits after the block number make no block write, so the K01F that follows is a plain
    // poll.
    QTest::newRow("a write of 7 digits is no write") << QStringList{"K01G1FF80600", "K01F"} << -1;
}

// Drives sim::Operator with no reader and no clock of its own: every time is passed in, so due
// times can be checked to the millisecond.
void TestSim::operatorKnowsWhenACardIsDone()
{
    QFETCH(QStringList, commands);
    QFETCH(int, doneAt);
    const auto t0 = sim::Clock::now();
    const Ms step(10);
    const Ms hold(100);

    sim::Device device;
    device.card = sim::Blocks{};
    sim::Operator op;
    sim::SwapScript script;
    script.hold = hold;
    // A swap of 1 s keeps the next placement well clear of the removal being checked.
    script.swap = 1s;
    op.Start(script, t0, device);
    // As the reader does: the operator hears, the request is carried out.
    for (qsizetype i = 0; i < commands.size(); ++i) {
        // A leading "!" marks a write the card refused; the mark is stripped before the operator
        // hears the command.
        const bool refused = commands[i].startsWith('!');
        const std::string command = commands[i].mid(refused ? 1 : 0).toStdString();
        // Heard comes before CarriedOut, as in the reader; CarriedOut is told whether a block
        // write stored anything, which is false for a refused write.
        op.Heard(command, t0 + i * step, device);
        op.CarriedOut(command, sim::IsBlockWrite(command) && !refused, t0 + i * step, device);
    }

    // A card never done with: nothing is due, an Act an hour later does nothing, and the card
    // stays.
    if (doneAt < 0) {
        QVERIFY(!op.NextDue());
        QVERIFY(op.Act(t0 + 1h, device).empty());
        QVERIFY(device.card);
        return;
    }
    // The due time is the doneAt request's time plus the hold; for doneAt 8 that is t0 + 80 ms +
    // 100 ms.
    const auto due = t0 + doneAt * step + hold;
    QCOMPARE(op.NextDue(), std::optional(due));
    // Acting 1 ms early removes nothing; acting at the due time removes just this card, and the
    // next placement becomes due one swap later.
    QVERIFY(op.Act(due - 1ms, device).empty());
    const auto acted = op.Act(due, device);
    QCOMPARE(acted.size(), std::size_t{1});
    QVERIFY(isRemoval(acted[0]));
    QVERIFY(!device.card);
    QCOMPARE(op.NextDue(), std::optional(due + 1s));
}

// Cards put in or taken away from outside reset, through CardChanged, what the operator is waiting
// for.
void TestSim::operatorFollowsCardsChangedFromOutside()
{
    const auto t0 = sim::Clock::now();
    sim::Device device;
    device.card = sim::Blocks{};
    sim::Operator op;
    sim::SwapScript script;
    script.hold = 100ms;
    script.swap = 1s;
    op.Start(script, t0, device);
    // A write followed by a read-back makes the card done, so a removal becomes due.
    op.Heard("K01G1FF806000", t0, device);
    op.Heard("K01G1", t0, device);
    QVERIFY(op.NextDue());

    // A new card put in from outside is a new card: the old one's hold is void.
    device.card = sim::MakeMode0Card(1, 1);
    // The changed card voids that due removal, and a read of a card not written here starts no
    // hold.
    op.CardChanged(t0 + 50ms, device);
    QVERIFY(!op.NextDue());
    op.Heard("K01G1", t0 + 60ms, device);
    QVERIFY(!op.NextDue());

    device.card.reset();
    // With the field empty, the next placement is due one swap after the change.
    op.CardChanged(t0 + 70ms, device);
    QCOMPARE(op.NextDue(), std::optional(t0 + 70ms + 1s));

    // Stop clears every due action, and Act does nothing after it.
    op.Stop();
    QVERIFY(!op.NextDue());
    QVERIFY(op.Act(t0 + 1h, device).empty());
}

// Runs the operator for 20 placements under a seed and records what each placement drew; runs with
// the same seed must match, and a run with another seed must differ.
void TestSim::operatorChancesFollowTheSeed()
{
    struct Drawn
    {
        bool used;
        bool blank;
        std::optional<int> refusedBlock;
        bool operator==(const Drawn &) const = default;
    };
    // A hold and swap of 0 let each Act at t0 finish the current card and place the next; the
    // write and read-back heard after each placement make that card done.
    auto run = [](std::uint32_t seed, int mode) {
        const auto t0 = sim::Clock::now();
        sim::Device device;
        device.mode = mode;
        sim::Operator op;
        sim::SwapScript script;
        script.hold = 0ms;
        script.swap = 0ms;
        script.refuseChance = 0.5;
        script.usedChance = 0.5;
        script.usedCards = {sim::MakeMode0Card(1, 1)};
        script.seed = seed;
        op.Start(script, t0, device);
        std::vector<Drawn> drawn;
        for (int n = 0; n < 20; ++n) {
            // acted.back() is the latest swap, the placement.
            const auto acted = op.Act(t0, device);
            // Stops early if the operator places nothing more.
            if (acted.empty() || !device.card) break;
            drawn.push_back(
                {acted.back().used, *device.card == sim::Blocks{}, acted.back().refusedBlock});
            op.Heard("K01G1FF806000", t0, device);
            op.Heard("K01G1", t0, device);
        }
        return drawn;
    };

    const auto first = run(7, 0);
    QCOMPARE(first.size(), std::size_t{20});
    QVERIFY(run(7, 0) == first);
    QVERIFY(run(8, 0) != first);
    const auto used =
        std::count_if(first.begin(), first.end(), [](const Drawn &d) { return d.used; });
    const auto refusing = std::count_if(first.begin(), first.end(),
                                        [](const Drawn &d) { return d.refusedBlock.has_value(); });
    // At a chance of 0.5 over 20 draws, both outcomes must occur.
    QVERIFY(used > 0 && used < 20);
    QVERIFY(refusing > 0 && refusing < 20);
    // A card that is not used is blank, and a used card is the one usedCards entry, a mode 0 card
    // that is not blank.
    for (const Drawn &d : first)
        QCOMPARE(d.blank, !d.used);

    // The refused block is one the reader's mode writes.
    int highest[4] = {-1, -1, -1, -1};
    for (int mode : {0, 1, 3})
        for (const Drawn &d : run(7, mode))
            highest[mode] = std::max(highest[mode], d.refusedBlock.value_or(-1));
    QVERIFY(highest[0] >= 0 && highest[0] <= 2);
    QVERIFY(highest[1] > 2 && highest[1] <= 4);
    QVERIFY(highest[3] > 4 && highest[3] <= 7);
}

// The same test with answers sent at once and with answers sent at the line's pace.
void TestSim::holdCountsFromTheReadBack_data()
{
    QTest::addColumn<bool>("pace");
    QTest::newRow("answers at once") << false;
    QTest::newRow("answers at the line's pace") << true;
}

// A hold of 0 and a swap of 30 ms: the card stays through the write cycle's
// ignored "K01F" and its finishing pair, leaves at its read-back, and the next
// one lies in the field exactly 30 ms later, whatever the answers' pace.
void TestSim::holdCountsFromTheReadBack()
{
    QFETCH(bool, pace);
    const Ms swap(30);
    const sim::Blocks card = sim::MakeMode0Card(0x12, 0x3456789A);

    sim::ReaderSim reader;
    // Pacing spaces the answers out, so the probes fall at different times around the placement in
    // the two rows.
    reader.SetPacing(pace);
    std::mutex mutex;
    std::map<std::uint64_t, std::size_t> answerSizes;
    // The observer may record answers while the test later reads the map, so both sides lock the
    // mutex.
    reader.SetObserver([&](const sim::Request &r, const std::string &answer) {
        const std::lock_guard lock(mutex);
        answerSizes[r.id] = answer.size();
    });
    // The blank card already in the field is written and read back directly, with no probe first.
    reader.PutBlankCard();
    sim::SwapScript script;
    script.swap = swap;
    script.hold = 0ms;
    reader.StartSwaps(script);
    LineClient line(reader.DevicePath());

    for (int b = 0; b < 3; ++b)
        QCOMPARE(line.exchange(writeCommand(b, card[static_cast<std::size_t>(b)])).size(), 8);
    // This K01F ahead of the finishing pair is passed over; the one after HA and HB is the
    // read-back.
    QCOMPARE(line.exchange("K01F").size(), 19);
    line.exchange("K01HA");
    line.exchange("K01HB");
    // Log index of the read-back request.
    const std::size_t readBack = reader.Requests().size();
    QCOMPARE(line.exchange("K01F").size(), 19);
    QVERIFY(probeUntil(line, true, 2000));

    QVERIFY(reader.WaitForSwaps(2, 1000));
    const auto swaps = reader.Swaps();
    const sim::CardSwap &removed = swaps.at(0);
    const sim::CardSwap &placed = swaps.at(1);
    QVERIFY(isRemoval(removed) && removed.written);
    QCOMPARE(removed.blocks, card);
    const auto requests = reader.Requests();
    // With a hold of 0 the card leaves at the very time the read-back's CR arrived, and the next
    // card is placed exactly 30 ms later.
    QVERIFY(removed.at == requests.at(readBack).crArrived);
    QVERIFY(placed.at - removed.at == swap);

    // Every probe carried out before the card was due found the field empty,
    // every one heard after found the card.
    const std::lock_guard lock(mutex);
    int before = 0, after = 0;
    // Probes whose CR arrived at or after the placement must see a card, and probes answered
    // before it must not; probes that straddle the placement are not checked.
    for (std::size_t i = readBack + 1; i < requests.size(); ++i) {
        const sim::Request &r = requests[i];
        // The observer hears of an answer just after the log shows it sent.
        if (r.command != "K01G0" || !r.answered || !answerSizes.count(r.id)) continue;
        if (r.crArrived >= placed.at) {
            QCOMPARE(answerSizes[r.id], std::size_t{17});
            ++after;
        } else if (*r.answered < placed.at) {
            QVERIFY(answerSizes[r.id] != 17);
            ++before;
        }
    }
    QVERIFY(after > 0);
    QVERIFY(before + after > 0);
}

// afterBlock picks a lift after that block's write, or -1 for a lift before the read-back.
// leavesAt is the index of the request at which the card leaves early, or -1 when the lift never
// comes into play and the normal hold applies.
void TestSim::operatorLiftsEarly_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("afterBlock"); // -1: before the read-back
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<int>("leavesAt"); // the request it leaves at; -1: no early lift

    // Indices: probe 0, look 1, writes of blocks 0-2 at 2-4, passed-over K01F 5, finishing pair
    // 6-7, read-back 8.
    const QStringList m0Cycle = {"K01G0",         "K01F",          "K01G000148C40",
                                 "K01G1FF806000", "K01G200000000", "K01F",
                                 "K01HA",         "K01HB",         "K01F"};
    QStringList writes, reads, m2Writes;
    for (int b = 0; b < 8; ++b) {
        writes << QString("K01G%1FFFFFFFF").arg(b);
        reads << QString("K01G%1").arg(b);
        if (b < 5) m2Writes << QString("K01G%1FFFFFFFF").arg(b);
    }

    // A lift after block 1 leaves at that block's write, index 3, with no hold; a lift after block
    // 2 leaves at index 4.
    QTest::newRow("mode 0, after block 1") << 0 << 1 << m0Cycle << 3;
    QTest::newRow("mode 0, after the last block") << 0 << 2 << m0Cycle << 4;
    // A lift before the read-back leaves at the read-back itself, index 8, before it is carried
    // out.
    QTest::newRow("mode 0, before the read-back") << 0 << -1 << m0Cycle << 8;
    // Mode 2 writes five blocks, the last being block 4 at index 4.
    QTest::newRow("mode 2, after block 4") << 2 << 4 << (m2Writes + QStringList{"K01F"}) << 4;
    // In mode 3 the read-back starts with the first block read, at index 8, after the eight
    // writes.
    QTest::newRow("mode 3, before the read-back") << 3 << -1 << (writes + reads) << 8;
    // When the lift's block is never written, or no read-back comes, the card ends by the normal
    // hold from its last request.
    QTest::newRow("the write stopped short of the block")
        << 0 << 2 << QStringList{"K01G0", "K01G000148C40", "K01G1FF806000", "K01G0"} << -1;
    QTest::newRow("no read-back after a write that stopped")
        << 0 << -1 << QStringList{"K01G000148C40", "K01G1FF806000", "K01G0"} << -1;
}

void TestSim::operatorLiftsEarly()
{
    QFETCH(int, mode);
    QFETCH(int, afterBlock);
    QFETCH(QStringList, commands);
    QFETCH(int, leavesAt);
    const auto t0 = sim::Clock::now();
    const Ms step(10);
    const Ms hold(100);
    const sim::LiftPoint lift =
        afterBlock < 0 ? sim::LiftPoint::BeforeReadBack() : sim::LiftPoint::AfterBlock(afterBlock);

    sim::Device device;
    device.mode = mode;
    device.card = sim::Blocks{};
    sim::Operator op;
    sim::SwapScript script;
    script.hold = hold;
    script.swap = 1s;
    // The lift is set for card 0, the card already in the device at Start, and Lift reports it for
    // that card.
    script.lifts = {{0, lift}};
    op.Start(script, t0, device);
    QCOMPARE(op.Lift(), std::optional(lift));

    // As the reader does: the operator hears, the request is carried out.
    // A lift before the read-back takes the card before it is read.
    std::vector<sim::CardSwap> acted;
    std::optional<qsizetype> leftBefore;
    for (qsizetype i = 0; i < commands.size(); ++i) {
        const std::string command = commands[i].toStdString();
        const auto at = t0 + i * step;
        // Heard returning true means the card must leave before this request is carried out, so
        // Act runs at the request's own time.
        if (op.Heard(command, at, device)) {
            leftBefore = i;
            acted = op.Act(at, device);
        }
        op.CarriedOut(command, sim::IsBlockWrite(command), at, device);
    }

    // An early lift is due at the leavesAt request's time; otherwise the hold runs from the last
    // request, for example 3 * 10 ms + 100 ms in the four-request rows.
    const sim::Clock::time_point due =
        leavesAt >= 0 ? t0 + leavesAt * step : t0 + int(commands.size() - 1) * step + hold;
    if (afterBlock < 0 && leavesAt >= 0) {
        QCOMPARE(leftBefore, std::optional<qsizetype>(leavesAt));
    } else {
        // A lift after a block does not come out of Heard: it becomes due as that write is carried
        // out, with no hold added. The rows with no early lift reach their hold the same way.
        QVERIFY(!leftBefore);
        QCOMPARE(op.NextDue(), std::optional(due));
        QVERIFY(op.Act(due - 1ms, device).empty());
        acted = op.Act(due, device);
    }
    QCOMPARE(acted.size(), std::size_t{1});
    QVERIFY(isRemoval(acted[0]));
    // liftedEarly is set only when the script's lift actually happened, while the lift itself is
    // recorded in every row.
    QCOMPARE(acted[0].liftedEarly, leavesAt >= 0);
    QCOMPARE(acted[0].lift, std::optional(lift));
    QVERIFY(acted[0].at == due);
}

// The lift points tested over the line, for a mode 0 card.
void TestSim::earlyLiftOverTheLine_data()
{
    QTest::addColumn<int>("afterBlock"); // -1: before the read-back
    QTest::newRow("after block 0") << 0;
    QTest::newRow("after block 1") << 1;
    QTest::newRow("after the last block") << 2;
    QTest::newRow("before the read-back") << -1;
}

// What a station sees of a card lifted mid-write, and what the card holds.
void TestSim::earlyLiftOverTheLine()
{
    QFETCH(int, afterBlock);
    const sim::Blocks card = sim::MakeMode0Card(0x12, 0x3456789A);
    const sim::LiftPoint lift =
        afterBlock < 0 ? sim::LiftPoint::BeforeReadBack() : sim::LiftPoint::AfterBlock(afterBlock);

    sim::ReaderSim reader;
    std::mutex mutex;
    std::vector<sim::PhysicalCard> told;
    // Observer calls may overlap the test's reads, so the list is guarded by the mutex and its
    // size is polled until the record arrives.
    reader.SetCardObserver([&](const sim::PhysicalCard &c) {
        const std::lock_guard lock(mutex);
        told.push_back(c);
    });
    auto toldCount = [&] {
        const std::lock_guard lock(mutex);
        return told.size();
    };
    sim::SwapScript script;
    script.swap = 50ms;
    // One card of the operator's own, card 1, with the lift under test.
    script.cards = 1;
    script.lifts = {{1, lift}};
    reader.StartSwaps(script);
    LineClient line(reader.DevicePath());
    QVERIFY(probeUntil(line, true, 2000));

    // The writes that reach the card: blocks 0 to afterBlock, or all three when the lift comes
    // before the read-back; for example, afterBlock 1 stores 2 blocks.
    const int stored = afterBlock < 0 ? 3 : afterBlock + 1;
    for (int b = 0; b < 3; ++b) {
        const auto answer = line.exchange(writeCommand(b, card[static_cast<std::size_t>(b)]));
        // Writes up to the lift's block are answered; later ones find no card.
        QCOMPARE(answer.size() == 8, b < stored);
    }
    // The "K01F" ahead of the finishing pair still finds the card when it is
    // to leave before the read-back; the read-back never does.
    QCOMPARE(line.exchange("K01F").size() == 19, afterBlock < 0);
    line.exchange("K01HA");
    line.exchange("K01HB");
    // The read-back never finds the card.
    QVERIFY(line.exchange("K01F").size() != 19);

    QVERIFY(reader.WaitForSwaps(2, 1000));
    // Swap 0 is the placement of card 1, and swap 1 is its early removal.
    const sim::CardSwap removed = reader.Swaps().at(1);
    QVERIFY(isRemoval(removed));
    QCOMPARE(removed.card, 1);
    QVERIFY(removed.liftedEarly);
    QCOMPARE(removed.lift, std::optional(lift));

    // The card keeps only the stored blocks over its blank start.
    sim::Blocks expected{};
    for (int b = 0; b < stored; ++b)
        expected[static_cast<std::size_t>(b)] = card[static_cast<std::size_t>(b)];
    QCOMPARE(removed.blocks, expected);
    // Cards() keeps one record per card: card 1 placed blank, ending with the stored blocks, the
    // number of writes it took, the lift, and a removal time matching the swap.
    const auto cards = reader.Cards();
    QCOMPARE(cards.size(), std::size_t{1});
    const sim::PhysicalCard &truth = cards[0];
    QCOMPARE(truth.number, 1);
    QCOMPARE(truth.placedBlocks, sim::Blocks{});
    QCOMPARE(truth.blocks, expected);
    QCOMPARE(truth.writesTaken, stored);
    QVERIFY(truth.liftedEarly && truth.lift == std::optional(lift));
    QVERIFY(!truth.InField() && *truth.removed == removed.at);
    // Exactly one record reaches the observer.
    QTRY_VERIFY_WITH_TIMEOUT(toldCount() == 1, 1000);
}

// Cards put in and taken away from outside are on the record too, each with
// its blocks as they were when it left.
void TestSim::cardsRecordEveryCard()
{
    sim::ReaderSim reader;
    std::mutex mutex;
    std::vector<sim::PhysicalCard> told;
    reader.SetCardObserver([&](const sim::PhysicalCard &c) {
        const std::lock_guard lock(mutex);
        told.push_back(c);
    });
    auto toldCount = [&] {
        const std::lock_guard lock(mutex);
        return told.size();
    };
    const sim::Blocks first = sim::MakeMode0Card(0x01, 0x00000002);
    const sim::Blocks second = sim::MakeMode2Card(0x0020040201, 1);
    LineClient line(reader.DevicePath());

    // No card has been in the field yet, so the record is empty.
    QVERIFY(reader.Cards().empty());
    // A card set from outside is recorded as number 0, the first card of the record.
    reader.SetCard(first);
    QCOMPARE(line.exchange(writeCommand(5, 0xCAFEF00D)).size(), 8);
    // A one-shot refusal of whatever write comes next.
    reader.AddFault(sim::Fault::RejectWrite, sim::Match::Any(), 1);
    QVERIFY(line.exchange(writeCommand(6, 0xCAFEF00D)).size() != 8);
    auto cards = reader.Cards();
    QCOMPARE(cards.size(), std::size_t{1});
    QVERIFY(cards[0].InField());
    QCOMPARE(cards[0].number, 0);
    QCOMPARE(cards[0].placedBlocks, first);
    QCOMPARE(cards[0].blocks[5], 0xCAFEF00DU);
    QCOMPARE(cards[0].writesTaken, 1); // the refused write stored nothing

    reader.SetCard(second); // the first card goes as the second comes
    reader.RemoveCard();
    cards = reader.Cards();
    QCOMPARE(cards.size(), std::size_t{2});
    QVERIFY(!cards[0].InField() && !cards[1].InField());
    QCOMPARE(cards[0].blocks[5], 0xCAFEF00DU);
    QCOMPARE(cards[1].placedBlocks, second);
    QCOMPARE(cards[1].blocks, second);
    QCOMPARE(cards[1].writesTaken, 0);
    // The first card's removal is no later than the second card's placement.
    QVERIFY(*cards[0].removed <= cards[1].placed);

    // Both records reach the observer, the first carrying the block 5 write it ended with.
    QTRY_VERIFY_WITH_TIMEOUT(toldCount() == 2, 1000);
    const std::lock_guard lock(mutex);
    QCOMPARE(told[0].blocks, cards[0].blocks);
    QCOMPARE(told[1].placedBlocks, second);
}

// Runs 40 placements under one seed, with and without lift draws, and compares them: drawing lifts
// must not shift the used and refusal draws, and the lift draws must follow the seed.
void TestSim::liftChancesFollowTheSeed()
{
    struct Drawn
    {
        bool used;
        std::optional<int> refusedBlock;
        std::optional<sim::LiftPoint> lift;
    };
    auto run = [](double liftChance, std::uint32_t seed) {
        const auto t0 = sim::Clock::now();
        sim::Device device;
        sim::Operator op;
        sim::SwapScript script;
        script.hold = 0ms;
        script.swap = 0ms;
        script.refuseChance = 0.3;
        script.usedChance = 0.3;
        script.liftChance = liftChance;
        script.seed = seed;
        // A scripted lift for card 3. The device starts empty, so draw n places card n + 1, and
        // the scripted lift shows at draw 2 whatever liftChance is.
        script.lifts = {{3, sim::LiftPoint::AfterBlock(7)}};
        op.Start(script, t0, device);
        std::vector<Drawn> drawn;
        for (int n = 0; n < 40; ++n) {
            const auto acted = op.Act(t0, device);
            if (acted.empty()) break;
            drawn.push_back({acted.back().used, acted.back().refusedBlock, acted.back().lift});
            op.Heard("K01G1FF806000", t0, device);
            op.Heard("K01G1", t0, device);
        }
        return drawn;
    };

    const auto none = run(0.0, 9);
    const auto some = run(0.5, 9);
    QCOMPARE(some.size(), std::size_t{40});
    QCOMPARE(none.size(), some.size());
    int lifted = 0, beforeReadBack = 0;
    for (std::size_t n = 0; n < some.size(); ++n) {
        // The lifts leave every other draw as it was.
        QCOMPARE(some[n].used, none[n].used);
        QCOMPARE(some[n].refusedBlock, none[n].refusedBlock);
        if (n == 2) {
            QCOMPARE(some[n].lift, std::optional(sim::LiftPoint::AfterBlock(7)));
            QCOMPARE(none[n].lift, some[n].lift);
            continue;
        }
        // With a liftChance of 0, only the scripted lift appears.
        QVERIFY(!none[n].lift);
        if (!some[n].lift) continue;
        ++lifted;
        // A drawn lift with no afterBlock is a lift before the read-back; otherwise it falls on
        // one of blocks 0-2.
        if (!some[n].lift->afterBlock)
            ++beforeReadBack;
        else
            QVERIFY(*some[n].lift->afterBlock >= 0 && *some[n].lift->afterBlock <= 2);
    }
    // At a chance of 0.5 over 39 draws, the number of lifts must be well away from 0 and 39, and
    // both kinds of lift must appear.
    QVERIFY(lifted > 5 && lifted < 35);
    QVERIFY(beforeReadBack > 0 && beforeReadBack < lifted);

    // The same seed repeats every lift, and another seed changes at least one.
    const auto again = run(0.5, 9);
    const auto other = run(0.5, 10);
    bool same = true, differs = false;
    for (std::size_t n = 0; n < some.size(); ++n) {
        same = same && again[n].lift == some[n].lift;
        differs = differs || other[n].lift != some[n].lift;
    }
    QVERIFY(same);
    QVERIFY(differs);
}

// Runs the tests without a GUI application; the .moc include serves the Q_OBJECT class declared in
// this file.
QTEST_GUILESS_MAIN(TestSim)
#include "tst_simoperator.moc"
