#include <QtTest>

#include "cards/commandset.h"
#include "cards/mode3.h"
#include "tst_cardfakes.h"

using namespace cards;
using fakes::FakeDesk;
using fakes::FakeReader;
using fakes::Only;
using fakes::Reply;

namespace {

// The page's initial set texts: a complete Mode 0 card.
const std::string kInitialSet[8] = {"00148C40", "FFFBDEF7", "BDEF7BC0", "00000000",
                                    "00000000", "00000000", "00000000", "00000000"};

std::string cardBlock(int n)
{
    return "C0DE000" + std::to_string(n);
}
std::string oldRead(int n)
{
    return "old" + std::to_string(n);
}

struct Bench
{
    fakes::Trace trace;
    FakeReader reader{trace};
    FakeDesk desk{trace};

    Bench()
    {
        for (int n = 0; n < kMode3Blocks; ++n) {
            desk.texts[Mode3SetField(n)] = kInitialSet[n];
            desk.texts[Mode3ReadField(n)] = oldRead(n);
            reader.blocks[static_cast<std::size_t>(n)] = cardBlock(n);
        }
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
    QStringList counters() const
    {
        return {text(Field::pnOk3), text(Field::pnError3), text(Field::pnTotal3)};
    }
    // Block n answers nothing from now on.
    void silenceFrom(int block)
    {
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
    void verify_data();
    void verify();
    void setTextsTakenAtStart();
};

void TestMode3::blockText_data()
{
    QTest::addColumn<QString>("setText");
    QTest::addColumn<QString>("written");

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
    QTest::addColumn<int>("silentFrom"); // first block without answer, 8: none
    QTest::addColumn<int>("oddLength");  // block answered with length 16, -1: none
    QTest::addColumn<QString>("message");

    QTest::newRow("no answer at block 0") << 0 << -1 << "";
    QTest::newRow("no answer at block 1") << 1 << -1 << "Error!";
    QTest::newRow("stops at block 4") << 4 << -1 << "";
    QTest::newRow("every block") << 8 << -1 << "";
    QTest::newRow("wrong length at block 2") << 8 << 2 << "";
}

void TestMode3::readAll()
{
    QFETCH(int, silentFrom);
    QFETCH(int, oddLength);
    QFETCH(QString, message);
    Bench b;
    b.reader.script = [&](const std::string &cmd) -> std::optional<Reply> {
        const int n = cmd[4] - '0';
        if (n >= silentFrom) return Reply{false, {}};
        if (n == oddLength) return Reply{true, fakes::Frame("G0000" + cardBlock(n) + "x")};
        return std::nullopt;
    };
    ReadAllBlocks(b.reader, b.desk);

    QStringList commands;
    for (int n = 0; n <= std::min(silentFrom, 7); ++n)
        commands << QString("K01G%1").arg(n);
    QCOMPARE(fakes::List(b.reader.sent), commands);

    QStringList fields;
    for (int n = 0; n < kMode3Blocks; ++n)
        fields << QString::fromStdString(n < silentFrom && n != oddLength ? cardBlock(n)
                                                                          : oldRead(n));
    QCOMPARE(b.readFields(), fields);
    QCOMPARE(b.text(Field::pnMsg), message);

    QCOMPARE(b.trace.front(), std::string("enable Button1 0"));
    QStringList tail;
    if (silentFrom > 0)
        tail << "process"
             << "sleep 20"
             << "process"
             << "flash reset";
    tail << "beep 1000 100"
         << "enable Button1 1";
    QCOMPARE(fakes::List(b.trace).mid(static_cast<int>(b.trace.size()) - tail.size()), tail);
    QCOMPARE(Only(b.trace, "flash").size(), silentFrom > 0 ? 1 : 0);
    QCOMPARE(Only(b.trace, "beep").size(), 1);
    QCOMPARE(b.counters(), (QStringList{"0", "0", "0"}));
}

void TestMode3::loadAfterPartialRead()
{
    Bench b;
    b.silenceFrom(4);
    ReadAllBlocks(b.reader, b.desk);
    b.trace.clear();
    b.reader.sent.clear();
    LoadBlocks(b.desk);

    QStringList set;
    for (int n = 0; n < kMode3Blocks; ++n)
        set << b.text(Mode3SetField(n));
    QCOMPARE(set, (QStringList{"C0DE0000", "C0DE0001", "C0DE0002", "C0DE0003", "old4", "old5",
                               "old6", "old7"}));
    QCOMPARE(b.readFields(), QStringList(8, "00000000"));
    QVERIFY(b.reader.sent.empty());
    QCOMPARE(Only(b.trace, "beep"), QStringList{"beep 1000 100"});
}

void TestMode3::writeSequence()
{
    Bench b;
    WriteAllBlocks(b.reader, b.desk);

    QStringList expected{"enable btnWrite3 0"};
    for (int n = 0; n < kMode3Blocks; ++n) {
        expected << QString("> K01G%1%2").arg(n).arg(QString::fromStdString(kInitialSet[n]));
        if (n < 7) expected << "sleep 20";
    }
    expected << "sleep 20";
    for (int n = 0; n < kMode3Blocks; ++n)
        expected << QString("> K01G%1").arg(n)
                 << QString("edR%1Site3=%2").arg(n).arg(QString::fromStdString(kInitialSet[n]));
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
    QTest::addColumn<int>("block");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("answer");

    QTest::newRow("block 3 silent") << 3 << false << "";
    QTest::newRow("block 0 wrong length") << 0 << true << "\nG00000000\r";
    QTest::newRow("block 7 bad checksum") << 7 << false << "\nG000ZZ\r";
}

void TestMode3::writeRejected()
{
    QFETCH(int, block);
    QFETCH(bool, ok);
    QFETCH(QString, answer);
    Bench b;
    b.reader.script = [&](const std::string &cmd) -> std::optional<Reply> {
        if (cmd.size() == 13 && cmd[4] - '0' == block) return Reply{ok, answer.toStdString()};
        return std::nullopt;
    };
    WriteAllBlocks(b.reader, b.desk);

    QStringList writes;
    for (int n = 0; n <= block; ++n)
        writes << QString("K01G%1%2").arg(n).arg(QString::fromStdString(kInitialSet[n]));
    QCOMPARE(fakes::List(b.reader.sent), writes);
    QCOMPARE(b.text(Field::pnMsg), QString("Error!"));
    QCOMPARE(b.counters(), (QStringList{"0", "1", "1"}));
    QCOMPARE(Only(b.trace, "beep"), QStringList{"beep 300 300"});
    QCOMPARE(Only(b.trace, "sleep").size(), block + 1); // pauses between accepted blocks, then 50
    QCOMPARE(b.readFields().at(0), QString("old0"));
    QCOMPARE(fakes::List(b.trace).mid(static_cast<int>(b.trace.size()) - 2),
             (QStringList{"enable btnWrite3 1", "poll start"}));
}

void TestMode3::verify_data()
{
    QTest::addColumn<int>("block");
    QTest::addColumn<QString>("setText");  // empty: the initial text stays
    QTest::addColumn<QString>("readText"); // the read field before the write
    QTest::addColumn<QString>("reply");    // "card", "odd length", "silent" or "late"
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("attempts");

    QTest::newRow("as typed") << 0 << ""
                              << "old0"
                              << "card" << true << 1;
    QTest::newRow("lower case set text") << 0 << "00148c40"
                                         << "old0"
                                         << "card" << true << 1;
    QTest::newRow("short set text") << 1 << "ABC"
                                    << "old1"
                                    << "card" << false << 5;
    QTest::newRow("long set text") << 2 << "BDEF7BC0FF"
                                   << "old2"
                                   << "card" << false << 5;
    QTest::newRow("non hex set text") << 3 << "zz"
                                      << "old3"
                                      << "card" << false << 5;
    QTest::newRow("card settles on third attempt") << 5 << ""
                                                   << "old5"
                                                   << "late" << true << 3;
    // The read field already shows the set text, but this block is never
    // read: what it shows is not this card.
    QTest::newRow("odd length, read field equal") << 6 << ""
                                                  << "00000000"
                                                  << "odd length" << false << 5;
    QTest::newRow("silent, read field equal") << 6 << ""
                                              << "00000000"
                                              << "silent" << false << 5;
    QTest::newRow("last block silent, read field equal") << 7 << ""
                                                         << "00000000"
                                                         << "silent" << false << 5;
}

void TestMode3::verify()
{
    QFETCH(int, block);
    QFETCH(QString, setText);
    QFETCH(QString, readText);
    QFETCH(QString, reply);
    QFETCH(bool, ok);
    QFETCH(int, attempts);
    Bench b;
    if (!setText.isEmpty()) b.desk.texts[Mode3SetField(block)] = setText.toStdString();
    b.desk.texts[Mode3ReadField(block)] = readText.toStdString();
    const std::string readCommand = "K01G" + std::to_string(block);
    int reads = 0;
    b.reader.script = [&](const std::string &cmd) -> std::optional<Reply> {
        if (cmd != readCommand) return std::nullopt;
        ++reads;
        if (reply == "odd length") return Reply{true, fakes::Frame("G000")};
        if (reply == "silent") return Reply{false, {}};
        if (reply == "late" && reads < 3) return Reply{true, fakes::Frame("G0000FFFFFFFF")};
        return std::nullopt;
    };
    WriteAllBlocks(b.reader, b.desk);

    QCOMPARE(b.reader.Count("K01G0"), attempts);
    // A silent block ends its pass over the blocks.
    QCOMPARE(b.reader.Count("K01G7"), reply == "silent" && block < 7 ? 0 : attempts);
    // Every attempt starts with a pause of its own.
    QCOMPARE(Only(b.trace, "sleep 20").size(), 7 + attempts);
    QCOMPARE(b.text(Field::pnMsg), ok ? QString("Ok!") : QString("Error!"));
    QCOMPARE(b.counters(), ok ? (QStringList{"1", "0", "1"}) : (QStringList{"0", "1", "1"}));
    const std::string written = Mode3BlockText(b.desk.Text(Mode3SetField(block)));
    QCOMPARE(b.reader.Count(cards::WriteBlockCommand(block, written)), 1);
    // A block that did not answer keeps the text its read field showed.
    if (reply == "odd length" || reply == "silent")
        QCOMPARE(b.text(Mode3ReadField(block)), readText);
    QVERIFY(b.reader.polling);
}

// The operator types into set fields while the write waits: the blocks
// written and the texts they are judged against are those of the start.
void TestMode3::setTextsTakenAtStart()
{
    Bench b;
    b.reader.script = [&](const std::string &cmd) -> std::optional<Reply> {
        if (cmd == "K01G3" + kInitialSet[3]) b.desk.texts[Mode3SetField(5)] = "87654321";
        if (cmd == "K01G0") b.desk.texts[Mode3SetField(1)] = "12345678";
        return std::nullopt;
    };
    WriteAllBlocks(b.reader, b.desk);

    QCOMPARE(b.reader.Count("K01G5" + kInitialSet[5]), 1);
    QCOMPARE(b.text(Field::pnMsg), QString("Ok!"));
    QCOMPARE(b.counters(), (QStringList{"1", "0", "1"}));
    QCOMPARE(b.text(Mode3SetField(1)), QString("12345678"));
    QCOMPARE(b.text(Mode3SetField(5)), QString("87654321"));
    QCOMPARE(b.text(Mode3ReadField(5)), QString::fromStdString(kInitialSet[5]));
}

QTEST_GUILESS_MAIN(TestMode3)
#include "tst_mode3.moc"
