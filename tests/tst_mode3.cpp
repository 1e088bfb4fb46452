/*
 * Drives the Mode 3 card routines against a fake reader and a fake desk that both log into one
 * shared trace, so a test can check the commands sent and the order of every window effect
 * together. Bench seeds the eight set fields with a complete card, the eight read fields with
 * "oldN" texts and the fake card with "C0DE000N" blocks, and it sets the three counters to "0".
 * Tests then run ReadAllBlocks, LoadBlocks or WriteAllBlocks and compare sent commands, field
 * texts, counters, beeps and pauses. Several tests install reader.script to make chosen blocks
 * silent, refused or misread, and several take their rows from the shared case tables.
 */
#include <QtTest>

#include <algorithm>
#include <vector>

#include "cards/commandset.h"
#include "cards/mode3.h"
#include "tests/cardcases.h"
#include "tst_cardfakes.h"

using namespace cards;
using fakes::FakeDesk;
using fakes::FakeReader;
using fakes::Only;
using fakes::Reply;

namespace {

// The page's initial set texts: a complete Mode 0 card.
const auto &kInitialSet = cases::kMode3SetAtStart;

// Card content the fake reader holds for block n. For n from 0 to 7 it is eight characters (n = 3
// gives "C0DE0003"), so a filled read field shows which block it came from.
std::string cardBlock(int n)
{
    return "C0DE000" + std::to_string(n);
}
// Text a read field holds before any read. A field still showing "old5" after a run was never
// filled.
std::string oldRead(int n)
{
    return "old" + std::to_string(n);
}

// A fresh fixture for each test. Reader and desk are both given trace, so trace becomes a single
// ordered log of reader commands ("> K01G...") and desk effects ("enable ...", "sleep ...",
// "pnMsg=...").
struct Bench
{
    fakes::Trace trace;
    FakeReader reader{trace};
    FakeDesk desk{trace};

    Bench()
    {
        for (int n = 0; n < kMode3Blocks; ++n) {
            desk.texts[Mode3SetField(n)] = kInitialSet[static_cast<std::size_t>(n)];
            desk.texts[Mode3ReadField(n)] = oldRead(n);
            reader.blocks[static_cast<std::size_t>(n)] = cardBlock(n);
        }
        // Counters start at "0", so a test can see exactly how far one run moved OK, Error and
        // Total.
        for (const Field c : {Field::pnOk3, Field::pnError3, Field::pnTotal3})
            desk.texts[c] = "0";
    }
    QString text(Field field) const { return QString::fromStdString(desk.Text(field)); }
    QStringList readFields() const
    {
        QStringList out;
        for (int n = 0; n < kMode3Blocks; ++n)
            out << text(Mode3ReadField(n));
        return out;
    }
    // Order is OK, Error, Total, matching expected lists such as {"1", "0", "1"} for one passing
    // write.
    QStringList counters() const
    {
        return {text(Field::pnOk3), text(Field::pnError3), text(Field::pnTotal3)};
    }
    // As the window runs it: the set fields taken at the start.
    WriteOutcome write() { return WriteAllBlocks(reader, desk, SetTextsOf(desk), {}); }
    // Block n answers nothing from now on.
    void silenceFrom(int block)
    {
        // Only five-character commands are reads ("K01G" plus a block digit; writes carry eight
        // more characters), so writes still go through. Reads of any block at or above block get a
        // failed reply, and every other command returns nullopt.
        reader.script = [block](const std::string &cmd) -> std::optional<Reply> {
            if (cmd.size() == 5 && cmd.rfind("K01G", 0) == 0 && cmd[4] - '0' >= block)
                return Reply{false, {}};
            return std::nullopt;
        };
    }
};

} // namespace

class TestMode3 : public QObject
{
    Q_OBJECT
  private slots:
    void blockText_data();
    void blockText();
    void readAll_data();
    void readAll();
    void loadAfterPartialRead();
    void writeSequence();
    void writeRejected_data();
    void writeRejected();
    void setTexts_data();
    void setTexts();
    void longSetText();
    void settlesOnThirdAttempt();
    void unreadBlocks_data();
    void unreadBlocks();
    void setTextsTakenAtStart();
};

void TestMode3::blockText_data()
{
    QTest::addColumn<QString>("setText");
    QTest::addColumn<QString>("written");

    // Mode3BlockText keeps at most eight characters, upper-cases them, turns each non-hex
    // character into 0 and pads with 0 to eight. For example, "zz7G" gives 0, 0, 7, 0 and then
    // four zeros, which is "00700000".
    QTest::newRow("as typed") << "00148C40"
                              << "00148C40";
    QTest::newRow("lower case") << "00148c40"
                                << "00148C40";
    QTest::newRow("short, missing pairs are 00") << "ABC"
                                                 << "ABC00000";
    QTest::newRow("long, first 8 characters") << "BDEF7BC0FF"
                                              << "BDEF7BC0";
    QTest::newRow("non hex counts 0") << "zz7G"
                                      << "00700000";
    QTest::newRow("empty") << ""
                           << "00000000";
}

void TestMode3::blockText()
{
    QFETCH(QString, setText);
    QFETCH(QString, written);
    QCOMPARE(QString::fromStdString(Mode3BlockText(setText.toStdString())), written);
}

void TestMode3::readAll_data()
{
    cases::AddRows(cases::kMode3Reads);
}

void TestMode3::readAll()
{
    // The row column holds only an index into the shared case table.
    QFETCH(int, row);
    const cases::Mode3ReadCase &c = cases::kMode3Reads[row];
    Bench b;
    // The block number is the digit at cmd[4]. From silentFrom on, the reader answers with a
    // failure. oddBlock gets a frame with a trailing "x", which the read does not take as a block.
    // Every other read returns nullopt and is answered from cardBlock(n), as the expected fields
    // show.
    b.reader.script = [&](const std::string &cmd) -> std::optional<Reply> {
        const int n = cmd[4] - '0';
        if (n >= c.silentFrom) return Reply{false, {}};
        if (n == c.oddBlock) return Reply{true, fakes::Frame("G0000" + cardBlock(n) + "x")};
        return std::nullopt;
    };
    ReadAllBlocks(b.reader, b.desk);

    QStringList commands;
    // Reading stops at the first silent block but still sends that block's command: silentFrom = 4
    // expects K01G0 to K01G4. A silentFrom above 7 means no block is silent, and min caps the list
    // at K01G7.
    for (int n = 0; n <= std::min(c.silentFrom, 7); ++n)
        commands << QString("K01G%1").arg(n);
    QCOMPARE(fakes::List(b.reader.sent), commands);

    QStringList fields;
    // Only blocks read before the silence, other than the odd block, are filled; the others keep
    // their old text.
    for (int n = 0; n < kMode3Blocks; ++n)
        fields << QString::fromStdString(n < c.silentFrom && n != c.oddBlock ? cardBlock(n)
                                                                             : oldRead(n));
    QCOMPARE(b.readFields(), fields);
    QCOMPARE(b.text(Field::pnMsg), c.error ? QString("Error!") : QString());

    // Button1 is disabled first. After the optional flash sequence and the one short beep, it is
    // re-enabled last; the tail is matched against the end of the trace.
    QCOMPARE(b.trace.front(), std::string("enable Button1 0"));
    QStringList tail;
    if (c.flash)
        tail << "process"
             << "sleep 20"
             << "process"
             << "flash reset";
    tail << "beep 1000 100"
         << "enable Button1 1";
    QCOMPARE(fakes::List(b.trace).mid(static_cast<int>(b.trace.size()) - tail.size()), tail);
    QCOMPARE(Only(b.trace, "flash").size(), c.flash ? 1 : 0);
    QCOMPARE(Only(b.trace, "beep").size(), 1);
    // A read moves no counter.
    QCOMPARE(b.counters(), (QStringList{"0", "0", "0"}));
}

void TestMode3::loadAfterPartialRead()
{
    Bench b;
    b.silenceFrom(4);
    ReadAllBlocks(b.reader, b.desk);
    // Clearing trace and sent leaves only what LoadBlocks itself does.
    b.trace.clear();
    b.reader.sent.clear();
    LoadBlocks(b.desk);

    QStringList set;
    for (int n = 0; n < kMode3Blocks; ++n)
        set << b.text(Mode3SetField(n));
    // Load copies each read field into its set field as it stands, unread "oldN" texts included.
    // It then resets every read field to eight zeros, sends nothing and beeps short once.
    QCOMPARE(set, (QStringList{"C0DE0000", "C0DE0001", "C0DE0002", "C0DE0003", "old4", "old5",
                               "old6", "old7"}));
    QCOMPARE(b.readFields(), QStringList(8, "00000000"));
    QVERIFY(b.reader.sent.empty());
    QCOMPARE(Only(b.trace, "beep"), QStringList{"beep 1000 100"});
}

void TestMode3::writeSequence()
{
    Bench b;
    b.write();

    // Trace of a clean write, in order: eight write commands with a "sleep 20" between each pair
    // (seven pauses), and one more pause before the verify pass. Then, for each block, a read and
    // its read-field update. It finishes with the high beep, "Ok!", the OK and Total counters,
    // "sleep 50", re-enabling the button and restarting the poll. pnError3 is not written on
    // success.
    QStringList expected{"enable btnWrite3 0"};
    for (int n = 0; n < kMode3Blocks; ++n) {
        expected << QString("> K01G%1%2")
                        .arg(n)
                        .arg(QString::fromLatin1(kInitialSet[static_cast<std::size_t>(n)]));
        if (n < 7) expected << "sleep 20";
    }
    expected << "sleep 20";
    for (int n = 0; n < kMode3Blocks; ++n)
        expected << QString("> K01G%1").arg(n)
                 << QString("edR%1Site3=%2")
                        .arg(n)
                        .arg(QString::fromLatin1(kInitialSet[static_cast<std::size_t>(n)]));
    expected << "beep 1000 300"
             << "pnMsg=Ok!"
             << "pnOk3=1"
             << "pnTotal3=1"
             << "sleep 50"
             << "enable btnWrite3 1"
             << "poll start";
    QCOMPARE(fakes::List(b.trace), expected);
}

void TestMode3::writeRejected_data()
{
    cases::AddRows(cases::kMode3Writes);
}

void TestMode3::writeRejected()
{
    QFETCH(int, row);
    const cases::Mode3WriteCase &c = cases::kMode3Writes[row];
    Bench b;
    // A write command is 13 characters (K01G, the block digit and eight hex digits), so only the
    // write of c.block is refused and no read is ever refused.
    b.reader.script = [&](const std::string &cmd) -> std::optional<Reply> {
        if (cmd.size() == 13 && cmd[4] - '0' == c.block) return fakes::Refuse(c.refusal);
        return std::nullopt;
    };
    b.write();

    QStringList writes;
    // Writing stops at the refused block, whose command is still sent. No verify read follows, so
    // sent holds exactly the writes up to and including c.block.
    for (int n = 0; n <= c.block; ++n)
        writes << QString("K01G%1%2").arg(n).arg(kInitialSet[static_cast<std::size_t>(n)]);
    QCOMPARE(fakes::List(b.reader.sent), writes);
    QCOMPARE(b.text(Field::pnMsg), QString("Error!"));
    QCOMPARE(b.counters(), (QStringList{"0", "1", "1"}));
    QCOMPARE(Only(b.trace, "beep"), QStringList{"beep 300 300"});
    QCOMPARE(Only(b.trace, "sleep").size(), c.block + 1); // between accepted blocks, then 50
    // A rejected write leaves the read fields as they were.
    QCOMPARE(b.readFields().at(0), QString("old0"));
    QCOMPARE(fakes::List(b.trace).mid(static_cast<int>(b.trace.size()) - 2),
             (QStringList{"enable btnWrite3 1", "poll start"}));
}

void TestMode3::setTexts_data()
{
    cases::AddRows(cases::kMode3Sets);
}

// Each block is written as its set text gives it, and the pass that verifies
// judges the set texts themselves: only eight hex digits read back as such.
void TestMode3::setTexts()
{
    QFETCH(int, row);
    const cases::Mode3SetCase &c = cases::kMode3Sets[row];
    Bench b;
    // A negative c.block keeps every initial set text.
    if (c.block >= 0) b.desk.texts[Mode3SetField(c.block)] = c.text;
    b.write();

    for (int n = 0; n < kMode3Blocks; ++n) {
        const std::string written =
            n == c.block ? c.written : kInitialSet[static_cast<std::size_t>(n)];
        QCOMPARE(b.reader.Count(WriteBlockCommand(n, written)), 1);
    }
    // A failed verify pass is repeated, for five passes in all, while a passing first pass ends
    // the write. Each pass reads K01G0 through K01G7 once.
    const int attempts = c.ok ? 1 : 5;
    QCOMPARE(b.reader.Count("K01G0"), attempts);
    QCOMPARE(b.reader.Count("K01G7"), attempts);
    // Every attempt starts with a pause of its own.
    QCOMPARE(Only(b.trace, "sleep 20").size(), 7 + attempts);
    QCOMPARE(b.text(Field::pnMsg), c.ok ? QString("Ok!") : QString("Error!"));
    QCOMPARE(b.counters(), c.ok ? (QStringList{"1", "0", "1"}) : (QStringList{"0", "1", "1"}));
    QCOMPARE(Only(b.trace, "beep"), QStringList{c.ok ? "beep 1000 300" : "beep 300 300"});
    // The poll is restarted whether the verify passed or failed.
    QVERIFY(b.reader.polling);
}

// A set text longer than a block: its first eight characters are written,
// and the card is judged against the whole text, which it cannot match.
void TestMode3::longSetText()
{
    Bench b;
    b.desk.texts[Mode3SetField(2)] = "BDEF7BC0FF";
    b.write();
    // The exact command "K01G2BDEF7BC0" shows that only the first eight characters of the set text
    // were written.
    QCOMPARE(b.reader.Count("K01G2BDEF7BC0"), 1);
    QCOMPARE(b.reader.Count("K01G0"), 5);
    QCOMPARE(b.text(Field::pnMsg), QString("Error!"));
    QCOMPARE(b.counters(), (QStringList{"0", "1", "1"}));
}

// A card that reads back something else twice, then what was written.
void TestMode3::settlesOnThirdAttempt()
{
    Bench b;
    int reads = 0;
    b.reader.script = [&](const std::string &cmd) -> std::optional<Reply> {
        // The test ++reads < 3 holds on the first two reads of block 5, which return FFFFFFFF.
        // From the third read on, nullopt lets the card's own block answer, so the third pass
        // verifies: three K01G0 reads and 7 + 3 pauses.
        if (cmd == "K01G5" && ++reads < 3) return Reply{true, fakes::Frame("G0000FFFFFFFF")};
        return std::nullopt;
    };
    b.write();
    QCOMPARE(b.reader.Count("K01G0"), 3);
    QCOMPARE(Only(b.trace, "sleep 20").size(), 7 + 3);
    QCOMPARE(b.text(Field::pnMsg), QString("Ok!"));
    QCOMPARE(b.counters(), (QStringList{"1", "0", "1"}));
    QVERIFY(b.reader.polling);
}

void TestMode3::unreadBlocks_data()
{
    cases::AddRows(cases::kMode3Unread);
}

// The read fields already show the set texts, but some blocks are never
// read: what they show is not this card.
void TestMode3::unreadBlocks()
{
    QFETCH(int, row);
    const cases::Mode3UnreadCase &c = cases::kMode3Unread[row];
    Bench b;
    for (int n = 0; n < kMode3Blocks; ++n)
        b.desk.texts[Mode3ReadField(n)] = kInitialSet[static_cast<std::size_t>(n)];
    const std::vector<int> unread(c.blocks);
    b.reader.script = [&](const std::string &cmd) -> std::optional<Reply> {
        // Only reads (five characters) of the listed blocks are intercepted. Silent ones fail; the
        // others get a "G000" frame, too short to hold a block.
        if (cmd.size() != 5 ||
            std::find(unread.begin(), unread.end(), cmd[4] - '0') == unread.end())
            return std::nullopt;
        return c.silent ? Reply{false, {}} : Reply{true, fakes::Frame("G000")};
    };
    b.write();

    QCOMPARE(b.text(Field::pnMsg), QString("Error!"));
    QCOMPARE(b.counters(), (QStringList{"0", "1", "1"}));
    QCOMPARE(b.reader.Count("K01G0"), 5);
    // A silent block ends its pass over the blocks.
    const bool passCut = c.silent && *std::min_element(unread.begin(), unread.end()) < 7;
    QCOMPARE(b.reader.Count("K01G7"), passCut ? 0 : 5);
    // Failed reads write nothing, so every read field keeps its preset text.
    for (int n = 0; n < kMode3Blocks; ++n)
        QCOMPARE(b.text(Mode3ReadField(n)),
                 QString::fromLatin1(kInitialSet[static_cast<std::size_t>(n)]));
    QVERIFY(b.reader.polling);
}

// The operator types into set fields while the write waits: the blocks
// written and the texts they are judged against are those of the start.
void TestMode3::setTextsTakenAtStart()
{
    Bench b;
    b.reader.script = [&](const std::string &cmd) -> std::optional<Reply> {
        // The edits land in the middle of the write. Set field 5 changes as block 3 is written,
        // before block 5 goes out, and set field 1 changes on the first verify read.
        if (cmd == "K01G3" + std::string(kInitialSet[3]))
            b.desk.texts[Mode3SetField(5)] = "87654321";
        if (cmd == "K01G0") b.desk.texts[Mode3SetField(1)] = "12345678";
        return std::nullopt;
    };
    b.write();

    // Block 5 is written with its start text, and the verify passes against the start texts,
    // though the desk now shows both edits.
    QCOMPARE(b.reader.Count("K01G5" + std::string(kInitialSet[5])), 1);
    QCOMPARE(b.text(Field::pnMsg), QString("Ok!"));
    QCOMPARE(b.counters(), (QStringList{"1", "0", "1"}));
    QCOMPARE(b.text(Mode3SetField(1)), QString("12345678"));
    QCOMPARE(b.text(Mode3SetField(5)), QString("87654321"));
    QCOMPARE(b.text(Mode3ReadField(5)), QString::fromLatin1(kInitialSet[5]));
}

// Runs the test class with a core application only, with no GUI.
QTEST_GUILESS_MAIN(TestMode3)
#include "tst_mode3.moc"
