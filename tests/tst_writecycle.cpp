/*
 * Tests the card write cycle that RunWriteCycle runs against a fake reader and a fake form, each
 * of which appends what it does to one shared trace. The Bench helper fills a mode's form fields,
 * runs one cycle with the Card ID read from those fields, and offers views of the trace and the
 * sent commands. The tests check the full command and pause order, success and failure handling
 * (message, beep, flash, counters, stepping the Card ID), how read-back answers are compared, and
 * how a counter is raised.
 */
#include <QtTest>

#include "cards/encoders.h"
#include "cards/writecycle.h"
#include "tests/cardcases.h"
#include "tst_cardfakes.h"

using namespace cards;
using fakes::FakeDesk;
using fakes::FakeReader;
using fakes::Only;
using fakes::Reply;

namespace {

// Preset into the read-back fields so a test can tell whether the cycle ever wrote them.
constexpr const char *kUnread = "<unread>";

// Holds one mode's fake reader and form with preset fields, and can run the cycle any number of
// times over the same state.
struct Bench
{
    // Shared by reader and form so that commands, pauses and field writes appear in one ordered
    // list.
    fakes::Trace trace;
    FakeReader reader{trace};
    FakeDesk desk{trace};
    // Set by the constructor; WriteValuesForMode throws for modes outside 0..2, so a Bench is only
    // built for those.
    const WriteModeValues *values = nullptr;

    // The step is the spinner position the cycle adds to the data field after a success, e.g. step
    // 3 turns 00000001 into 00000004.
    Bench(int mode, const std::string &site, const std::string &data, int step = 1)
    {
        values = &WriteValuesForMode(mode);
        set(values->page.cardSite, site);
        set(values->page.cardData, data);
        set(values->page.readSite, kUnread);
        set(values->page.readData, kUnread);
        // Counters start at "0", so one success leaves ok/error/total at 1/0/1 and one failure at
        // 0/1/1.
        for (const Field c : {values->page.ok, values->page.error, values->page.total})
            set(c, "0");
        desk.positions[values->page.step] = step;
    }
    void set(Field field, const std::string &text) { desk.texts[field] = text; }
    QString text(Field field) const { return QString::fromStdString(desk.Text(field)); }
    WriteOutcome outcome;
    // As the window runs it: the Card ID fields read at the start.
    void run()
    {
        // Each run starts a fresh trace; readBackTries and the full-sequence check rely on seeing
        // only the latest run.
        trace.clear();
        WriteRequest request;
        // The ID is taken once here, so edits the script makes to the fields mid-cycle do not
        // change what is written or compared.
        request.id = {desk.Text(values->page.cardSite), desk.Text(values->page.cardData)};
        outcome = RunWriteCycle(reader, desk, *values, request);
    }
    QStringList counters() const
    {
        return {text(values->page.ok), text(values->page.error), text(values->page.total)};
    }
    // The list index is the block number, matching the "K01G" plus block prefix the cycle sends.
    QStringList blockCommands(const std::vector<std::string> &blocks) const
    {
        QStringList out;
        for (std::size_t n = 0; n < blocks.size(); ++n)
            out << QString::fromStdString(cards::WriteBlockCommand(static_cast<int>(n), blocks[n]));
        return out;
    }
    // The block writes the Card ID (site, data) calls for in this mode.
    QStringList writesFor(const std::string &site, const std::string &data) const
    {
        return blockCommands(values->buildBlocks(site, data, {}));
    }
    // Read-back tries: each "K01F" after the trailing one must follow a 20 ms pause.
    int readBackTries() const
    {
        int tries = 0;
        bool trailingSeen = false;
        for (std::size_t i = 0; i < trace.size(); ++i) {
            if (trace[i] != "> K01F") continue;
            if (!trailingSeen) {
                trailingSeen = true;
                continue;
            }
            if (i == 0 || trace[i - 1] != "sleep 20") return -1;
            ++tries;
        }
        return tries;
    }
};

// The checks every failed cycle must pass, whatever stage failed.
void verifyFailurePath(const Bench &b)
{
    QCOMPARE(b.text(Field::pnMsg), QString("Error!"));
    QCOMPARE(b.counters(), (QStringList{"0", "1", "1"}));
    QCOMPARE(Only(b.trace, "beep"), QStringList{"beep 300 300"});
    QVERIFY(Only(b.trace, "flash").isEmpty());
    // Polling is restarted as the last step even when the write fails.
    QCOMPARE(b.trace.back(), std::string("poll start"));
}

} // namespace

class TestWriteCycle : public QObject
{
    Q_OBJECT
  private slots:
    void modeValues();
    void mode0WholeSequence();
    void success_data();
    void success();
    void blockWriteRejected_data();
    void blockWriteRejected();
    void readBackFails_data();
    void readBackFails();
    void readFieldsShowLastOfFiveAnswers();
    void matchOnLaterTry_data();
    void matchOnLaterTry();
    void trailingCommandsIgnored_data();
    void trailingCommandsIgnored();
    void judgedByHexValue_data();
    void judgedByHexValue();
    void judgedAgainstTakenCardId_data();
    void judgedAgainstTakenCardId();
    void countersAfterSuccessAndFailure();
    void counterEdges_data();
    void counterEdges();
};

// Each of modes 0..2 must map to its own field and spinner names, suffixed with the mode number,
// and to the answer length that kCardAnswers gives for it.
void TestWriteCycle::modeValues()
{
    for (int mode = 0; mode <= 2; ++mode) {
        const WriteModeValues &v = WriteValuesForMode(mode);
        QCOMPARE(v.mode, mode);
        QCOMPARE(v.answer.length, cards::kCardAnswers[mode].length);
        const QString m = QString::number(mode);
        QCOMPARE(QString::fromStdString(std::string(Name(v.page.cardData))), "edWData" + m);
        QCOMPARE(QString::fromStdString(std::string(Name(v.page.step))), "UpDown" + m);
        QCOMPARE(QString::fromStdString(std::string(Name(v.page.total))), "pnTotal" + m);
    }
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, WriteValuesForMode(3));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, WriteValuesForMode(-1));
}

void TestWriteCycle::mode0WholeSequence()
{
    // Mode 0 with step 1: ten pause-and-process pairs, three block writes each followed by 20 ms,
    // the trailing K01F, K01HA and K01HB, then two 20 ms pauses (one after K01HB, one before the
    // read-back) and one read-back K01F that matches. The read fields are then filled, the data
    // steps to 00000002, and a 50 ms pause comes before polling resumes.
    Bench b(0, "01", "00000001", 1);
    b.reader.cardAnswer = fakes::CardAnswer("01", "00000001");
    b.run();

    QStringList expected{"poll stop"};
    for (int i = 0; i < 10; ++i)
        expected << "sleep 20"
                 << "process";
    expected << "> K01G000148C40"
             << "sleep 20"
             << "> K01G1FF806000"
             << "sleep 20"
             << "> K01G200000060"
             << "sleep 20"
             << "> K01F"
             << "sleep 20"
             << "> K01HA"
             << "sleep 20"
             << "> K01HB"
             << "sleep 20"
             << "sleep 20"
             << "> K01F"
             << "edRSite0=01"
             << "edRData0=00000001"
             << "flash"
             << "beep 1000 300"
             << "pnMsg=Ok!"
             << "pnOk0=1"
             << "edWData0=00000002"
             << "pnTotal0=1"
             << "sleep 50"
             << "poll start";
    QCOMPARE(fakes::List(b.trace), expected);
}

void TestWriteCycle::success_data()
{
    // Adds one data row per kWrites entry; the test fetches the row index and looks the case up.
    cases::AddRows(cases::kWrites);
}

// The card holds what was written: the blocks of the Card ID in upper case.
void TestWriteCycle::success()
{
    QFETCH(int, row);
    const cases::WriteCase &c = cases::kWrites[row];
    // The card is made to hold the upper-case ID; the block writes are expected in upper case too.
    const std::string site = QString::fromLatin1(c.site).toUpper().toStdString();
    const std::string data = QString::fromLatin1(c.data).toUpper().toStdString();
    Bench b(c.mode, c.site, c.data, c.step);
    b.reader.cardAnswer = fakes::CardAnswer(site, data);
    b.run();

    // The writes must be followed by the trailing commands and exactly one read-back, since the
    // first try matches.
    QCOMPARE(fakes::List(b.reader.sent), b.writesFor(site, data) << "K01F"
                                                                 << "K01HA"
                                                                 << "K01HB"
                                                                 << "K01F");
    QCOMPARE(b.text(b.values->page.readSite), QString::fromStdString(site));
    QCOMPARE(b.text(b.values->page.readData), QString::fromStdString(data));
    QCOMPARE(b.text(Field::pnMsg), QString("Ok!"));
    QCOMPARE(b.counters(), (QStringList{"1", "0", "1"}));
    QCOMPARE(b.text(b.values->page.cardData), QString::fromLatin1(c.next));
    // The site field keeps its text as typed; only the data field is stepped, to the case's next
    // value.
    QCOMPARE(b.text(b.values->page.cardSite), QString::fromLatin1(c.site));
    QCOMPARE(b.readBackTries(), 1);
    QCOMPARE(Only(b.trace, "flash"), QStringList{"flash"});
    QCOMPARE(Only(b.trace, "beep"), QStringList{"beep 1000 300"});
    // The reader must be polling again after the cycle.
    QVERIFY(b.reader.polling);
}

void TestWriteCycle::blockWriteRejected_data()
{
    cases::AddRows(cases::kBlockWrites);
}

void TestWriteCycle::blockWriteRejected()
{
    QFETCH(int, row);
    const cases::BlockWriteCase &c = cases::kBlockWrites[row];
    const std::string site = cases::SiteOf(c.mode);
    const std::string data = cases::DataOf(c.mode);
    Bench b(c.mode, site, data, 1);
    // Any failure here comes only from the refused write.
    b.reader.cardAnswer = fakes::CardAnswer(site, data); // the card would match
    // For block 1 in mode 0 this prefix is "K01G1", which matches the second write
    // "K01G1FF806000"; rfind at 0 is a prefix test.
    const std::string rejected = "K01G" + std::to_string(c.block);
    b.reader.script = [&](const std::string &cmd) -> std::optional<Reply> {
        if (cmd.rfind(rejected, 0) == 0) return fakes::Refuse(c.refusal);
        return std::nullopt;
    };
    b.run();

    // Sending stops at the refused block: blocks 0..block are sent, nothing after them.
    QCOMPARE(fakes::List(b.reader.sent), b.writesFor(site, data).mid(0, c.block + 1));
    verifyFailurePath(b);
    QCOMPARE(b.text(b.values->page.cardSite), QString::fromStdString(site));
    QCOMPARE(b.text(b.values->page.cardData), QString::fromStdString(data));
    // No read-back ran, so the read fields keep their preset marker.
    QCOMPARE(b.text(b.values->page.readData), QString(kUnread));
    // Pre-write pause, one pause per counted block, end pause.
    QCOMPARE(Only(b.trace, "sleep").size(), 10 + c.block + 1);
}

void TestWriteCycle::readBackFails_data()
{
    cases::AddRows(cases::kReadBacks);
}

void TestWriteCycle::readBackFails()
{
    QFETCH(int, row);
    const cases::ReadBackCase &c = cases::kReadBacks[row];
    Bench b(c.mode, cases::SiteOf(c.mode), cases::DataOf(c.mode), 1);
    // A negative answerMode leaves the reader's card answer unset, so the read-back gets whatever
    // the fake gives by default.
    if (c.answerMode >= 0) b.reader.cardAnswer = fakes::CardAnswer(c.site, c.data);
    b.run();

    QCOMPARE(b.readBackTries(), 5);
    // Six K01F commands: the trailing one plus five read-back tries, the most the cycle makes.
    QCOMPARE(b.reader.Count("K01F"), 6);
    verifyFailurePath(b);
    QCOMPARE(b.text(b.values->page.cardData), QString::fromLatin1(cases::DataOf(c.mode)));
    QCOMPARE(b.text(b.values->page.readSite),
             c.shown ? QString::fromLatin1(c.site) : QString(kUnread));
    QCOMPARE(b.text(b.values->page.readData),
             c.shown ? QString::fromLatin1(c.data) : QString(kUnread));
}

void TestWriteCycle::readFieldsShowLastOfFiveAnswers()
{
    Bench b(0, "01", "00000001", 1);
    int tries = 0;
    // The trailing K01F gets data 00000002, the five read-back tries get 00000003 through
    // 00000007; none matches 00000001.
    b.reader.script = [&](const std::string &cmd) -> std::optional<Reply> {
        if (cmd != "K01F") return std::nullopt;
        // The trailing "K01F" answers too; the read-back's answers differ each time.
        return Reply{true, fakes::CardAnswer("01", "0000000" + std::to_string(2 + tries++))};
    };
    b.run();

    QCOMPARE(b.readBackTries(), 5);
    // The read fields show the fifth try's answer, not the first one's.
    QCOMPARE(b.text(Field::edRData0), QString("00000007"));
    QCOMPARE(b.text(Field::edRSite0), QString("01"));
    verifyFailurePath(b);
}

// Each row: what the read-back tries answer in turn; the last one matches.
void TestWriteCycle::matchOnLaterTry_data()
{
    QTest::addColumn<QStringList>("answers"); // "silent", "mode1", "miss" or "match"

    QTest::newRow("first try") << QStringList{"match"};
    QTest::newRow("third try after misses") << QStringList{"miss", "mode1", "match"};
    QTest::newRow("fifth try after silence")
        << QStringList{"silent", "silent", "miss", "silent", "match"};
}

void TestWriteCycle::matchOnLaterTry()
{
    QFETCH(QStringList, answers);
    Bench b(0, "01", "00000001", 3);
    // The first K01F is passed through; after it readBack is 0, and each later K01F raises it and
    // reads answers[readBack - 1].
    int readBack = -1; // the trailing "K01F" comes first
    b.reader.script = [&](const std::string &cmd) -> std::optional<Reply> {
        if (cmd != "K01F" || readBack++ < 0) return std::nullopt;
        // Past the list's end value() gives an empty string, which answers as a match; the rows
        // always end with a match, so this is not reached.
        const QString a = answers.value(readBack - 1);
        if (a == "silent") return Reply{false, {}};
        if (a == "mode1") return Reply{true, fakes::CardAnswer("00000001", "00000001")};
        if (a == "miss") return Reply{true, fakes::CardAnswer("01", "00000009")};
        return Reply{true, fakes::CardAnswer("01", "00000001")};
    };
    b.run();

    // The cycle stops at the first matching try, so the try count equals the row length.
    QCOMPARE(b.readBackTries(), answers.size());
    QCOMPARE(b.text(Field::pnMsg), QString("Ok!"));
    QCOMPARE(b.counters(), (QStringList{"1", "0", "1"}));
    // Step 3 applied once: 00000001 becomes 00000004.
    QCOMPARE(b.text(Field::edWData0), QString("00000004"));
}

void TestWriteCycle::trailingCommandsIgnored_data()
{
    QTest::addColumn<QString>("failing");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("answer");

    QTest::newRow("trailing K01F silent") << "K01F" << false << "";
    QTest::newRow("K01HA silent") << "K01HA" << false << "";
    QTest::newRow("K01HB bad checksum") << "K01HB" << false << "\nXX\r";
    QTest::newRow("K01HA odd length") << "K01HA" << true << "\n0A\r";
}

void TestWriteCycle::trailingCommandsIgnored()
{
    QFETCH(QString, failing);
    QFETCH(bool, ok);
    QFETCH(QString, answer);
    // Mode 1 data is stepped as hex: 9ABCDEF0 plus 1 gives 9ABCDEF1.
    Bench b(1, "12345678", "9ABCDEF0", 1);
    b.reader.cardAnswer = fakes::CardAnswer("12345678", "9ABCDEF0");
    // The failing reply is given once; a later K01F, the read-back, gets the normal card answer.
    bool done = false; // only the first occurrence is the trailing one
    b.reader.script = [&](const std::string &cmd) -> std::optional<Reply> {
        if (done || cmd != failing.toStdString()) return std::nullopt;
        done = true;
        return Reply{ok, answer.toStdString()};
    };
    b.run();

    // A bad reply to a trailing command neither fails the cycle nor adds read-back tries.
    QCOMPARE(b.readBackTries(), 1);
    QCOMPARE(b.text(Field::pnMsg), QString("Ok!"));
    QCOMPARE(b.text(Field::edWData1), QString("9ABCDEF1"));
}

// The read-back holds the Card ID when both name the same digits, whatever
// their case (a Card ID in lower case: kWrites); a Card ID that is not hex
// of the mode's length never verifies, even though the card holds what was
// written for it.
void TestWriteCycle::judgedByHexValue_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("site"); // Card ID
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("answerSite");
    QTest::addColumn<QString>("answerData");
    QTest::addColumn<QString>("stepped"); // empty: the write fails

    // A lower-case answer matches the upper-case ID, and the hex step gives CDEF0124.
    QTest::newRow("Mode 0 answer in lower case") << 0 << "AB"
                                                 << "CDEF0123"
                                                 << "ab"
                                                 << "cdef0123"
                                                 << "CDEF0124";
    QTest::newRow("Mode 0 site of three digits") << 0 << "100"
                                                 << "00000001"
                                                 << "10"
                                                 << "00000001"
                                                 << "";
    QTest::newRow("Mode 2 data of five digits") << 2 << "0020040201"
                                                << "12345"
                                                << "0020040201"
                                                << "1234500000"
                                                << "";
    QTest::newRow("Mode 2 data not hex") << 2 << "0020040201"
                                         << "zz00000001"
                                         << "0020040201"
                                         << "0000000001"
                                         << "";
}

void TestWriteCycle::judgedByHexValue()
{
    QFETCH(int, mode);
    QFETCH(QString, site);
    QFETCH(QString, data);
    QFETCH(QString, answerSite);
    QFETCH(QString, answerData);
    QFETCH(QString, stepped);
    Bench b(mode, site.toStdString(), data.toStdString(), 1);
    b.reader.cardAnswer = fakes::CardAnswer(answerSite.toStdString(), answerData.toStdString());
    b.run();

    // An empty stepped column marks a row where the cycle must fail after all five tries.
    const bool ok = !stepped.isEmpty();
    QCOMPARE(b.readBackTries(), ok ? 1 : 5);
    QCOMPARE(b.text(Field::pnMsg), ok ? QString("Ok!") : QString("Error!"));
    QCOMPARE(b.counters(), ok ? (QStringList{"1", "0", "1"}) : (QStringList{"0", "1", "1"}));
    QCOMPARE(b.text(b.values->page.cardData), ok ? stepped : data);
    QCOMPARE(b.text(b.values->page.cardSite), site);
    // The blocks are those of the upper-case ID: nothing written changes.
    QCOMPARE(fakes::List(b.reader.sent).mid(0, mode == 0 ? 3 : 5),
             b.writesFor(site.toUpper().toStdString(), data.toUpper().toStdString()));
    // The read data field shows the last answer in every row, pass or fail.
    QCOMPARE(b.text(b.values->page.readData), answerData);
}

// The Card ID fields changed while the cycle waits (the window drops its
// loads meanwhile, but the cycle does not rely on that): the card is judged
// against the ID whose blocks were written, and a success steps that ID.
// The step size is the spinner's when the step is made.
void TestWriteCycle::judgedAgainstTakenCardId_data()
{
    QTest::addColumn<QString>("answerData");
    QTest::addColumn<QString>("pnMsg");
    QTest::addColumn<QString>("dataAfter");

    QTest::newRow("card holds the written id") << "00000001"
                                               << "Ok!"
                                               << "00000006";
    QTest::newRow("card holds the id put in meanwhile") << "00000099"
                                                        << "Error!"
                                                        << "00000099";
}

void TestWriteCycle::judgedAgainstTakenCardId()
{
    QFETCH(QString, answerData);
    QFETCH(QString, pnMsg);
    QFETCH(QString, dataAfter);
    Bench b(0, "01", "00000001", 1);
    b.reader.cardAnswer = fakes::CardAnswer("01", answerData.toStdString());
    // K01HB comes after the block writes and before the read-back, so the field and spinner change
    // once the ID has been taken.
    b.reader.script = [&](const std::string &cmd) -> std::optional<Reply> {
        if (cmd == "K01HB") {
            b.set(Field::edWData0, "00000099");
            // Spinner 5 is in place when the step is made, so a success gives 00000001 plus 5,
            // i.e. 00000006.
            b.desk.positions[Spinner::UpDown0] = 5;
        }
        return std::nullopt;
    };
    b.run();

    // The blocks written are those of the ID at the start, not the one put in meanwhile.
    QCOMPARE(fakes::List(b.reader.sent).mid(0, 3), b.writesFor("01", "00000001"));
    QCOMPARE(b.text(Field::pnMsg), pnMsg);
    QCOMPARE(b.readBackTries(), pnMsg == "Ok!" ? 1 : 5);
    QCOMPARE(b.text(Field::edWData0), dataAfter);
}

void TestWriteCycle::countersAfterSuccessAndFailure()
{
    Bench b(2, "0020040201", "0000000001", 1);
    b.reader.cardAnswer = fakes::CardAnswer("0020040201", "0000000001");
    b.run();
    QCOMPARE(b.text(Field::pnMsg), QString("Ok!"));
    // The first run stepped the field to 0000000002; the card still answers ...01, so this run
    // fails and the field keeps ...02.
    b.run(); // the card still holds ...01, the Card ID is now ...02
    QCOMPARE(b.text(Field::pnMsg), QString("Error!"));
    // Counters add up across runs on the same Bench: one ok, one error, two in total.
    QCOMPARE(b.counters(), (QStringList{"1", "1", "2"}));
    QCOMPARE(b.text(Field::edWData2), QString("0000000002"));
}

void TestWriteCycle::counterEdges_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");

    QTest::newRow("counts up") << "41"
                               << "42";
    QTest::newRow("wraps at 32 bits") << "2147483647"
                                      << "-2147483648";
    QTest::newRow("unreadable text kept") << "many"
                                          << "many";
}

void TestWriteCycle::counterEdges()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    fakes::Trace trace;
    FakeDesk desk(trace);
    desk.texts[Field::pnOk0] = before.toStdString();
    // RaiseCounter reads the text as a 32-bit int: 41 becomes 42, the largest int wraps to the
    // smallest, and text that is not a number is left unchanged.
    RaiseCounter(desk, Field::pnOk0);
    QCOMPARE(QString::fromStdString(desk.Text(Field::pnOk0)), after);
}

// Runs the test class with no GUI application object, which these fakes do not need.
QTEST_GUILESS_MAIN(TestWriteCycle)
#include "tst_writecycle.moc"
