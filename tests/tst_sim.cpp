// The simulated reader's line: its answers, framing, timing and faults,
// through a real pseudo-terminal.

#include "tst_simline.h"

#include "sim/device.h"
#include "sim/readersim.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using namespace simline;

// Each test makes its own simulator and pseudo-terminal, so fault rules, cards and logs are not
// carried from one test to the next.
class TestSim : public QObject
{
    Q_OBJECT

  private slots:
    void identifyAnswerAndLog();
    void wrongChecksumGetsNoAnswer_data();
    void wrongChecksumGetsNoAnswer();
    void blockWriteThenRead();
    void blockCommandsWithoutCard_data();
    void blockCommandsWithoutCard();
    void malformedCommandsChangeNothing_data();
    void malformedCommandsChangeNothing();
    void readCardLengthPerMode_data();
    void readCardLengthPerMode();
    void faultsChangeTheAnswer_data();
    void faultsChangeTheAnswer();
    void faultRulesCountAndMatch();
    void scriptedAnswerIsSentAsGiven();
    void answerTiming_data();
    void answerTiming();
    void lineStateOutlivesTheProgramsOpen();
    void overlappingRequestsAreRecorded();
    void hangUpAndRestore();
    void randomFaultsFollowTheSeed();
    void randomFaultsFallOnMatchingCommandsOnly_data();
    void randomFaultsFallOnMatchingCommandsOnly();
    void silentSpellStartedNow();
    void silentSpellsFollowTheSeed();
};

void TestSim::identifyAnswerAndLog()
{
    sim::ReaderSim reader;
    // Set before the line is opened, so the first answer already carries it.
    reader.SetSerial("SN123456");
    LineClient line(reader.DevicePath());
    QVERIFY(line.isOpen());

    line.send(QByteArray("\x09\x4B\x30\x31\x42\x30\x31\x0D"));
    const QByteArray answer = line.readAnswer();
    // 16 bytes: LF, the echoed command K01B, the eight-character serial, two checksum digits and
    // CR.
    QCOMPARE(answer, QByteArray("\nK01BSN123456"
                                "18\r"));
    QCOMPARE(answer.size(), 16);
    // The serial starts at the sixth byte, right after LF and the four-byte command.
    QCOMPARE(field(answer, 6, 8), QByteArray("SN123456"));

    // Waits up to 500 ms for the log to hold one entry, since logging may lag the answer. The
    // timestamps must run firstByte, then crArrived, then answered.
    QVERIFY(reader.WaitForRequests(1, 500));
    const auto log = reader.Requests();
    QCOMPARE(log.size(), std::size_t{1});
    QCOMPARE(log[0].command, std::string("K01B"));
    QVERIFY(log[0].checksumValid);
    QVERIFY(log[0].firstByte <= log[0].crArrived);
    QVERIFY(log[0].answered);
    QVERIFY(log[0].crArrived <= *log[0].answered);
    QVERIFY(!log[0].overlapped);
    QVERIFY(log[0].faults.empty());
}

void TestSim::wrongChecksumGetsNoAnswer_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Each row is framed TAB ... CR, but its two trailing digits do not match. A bare "K" has no
    // digits at all.
    QTest::newRow("wrong digits") << QByteArray("\tK01B02\r");
    QTest::newRow("lower-case digits") << QByteArray("\tK01HA4a\r");
    QTest::newRow("no digits at all") << QByteArray("\tK\r");
    QTest::newRow("bytes before the TAB, wrong digits") << QByteArray("xx\tK01V51\r");
}

void TestSim::wrongChecksumGetsNoAnswer()
{
    QFETCH(QByteArray, bytes);
    sim::ReaderSim reader;
    LineClient line(reader.DevicePath());

    line.send(bytes);
    // Waiting for the log first makes sure the request was received, so the silence that follows
    // is a refusal and not a lost write.
    QVERIFY(reader.WaitForRequests(1, 500));
    QCOMPARE(line.readFor(150), QByteArray());
    const auto log = reader.Requests();
    QVERIFY(!log[0].checksumValid);
    QVERIFY(!log[0].answered);

    // The line is not left in a state that swallows the next good request.
    QCOMPARE(line.exchange("K01A").size(), 9);
}

void TestSim::blockWriteThenRead()
{
    sim::ReaderSim reader;
    reader.PutBlankCard();
    LineClient line(reader.DevicePath());

    // A write is "K01G", a block digit and eight hex digits. The 8-byte answer is LF, "K01G", two
    // checksum digits and CR, with no data.
    QByteArray answer = line.exchange("K01G5"
                                      "12345678");
    QVERIFY(checksumMatches(answer));
    QCOMPARE(answer.size(), 8);
    answer = line.exchange("K01G5");
    QVERIFY(checksumMatches(answer));
    // 17 bytes: LF, "K01G", the block digit, eight hex digits, checksum and CR. The data therefore
    // starts at the seventh byte.
    QCOMPARE(answer.size(), 17);
    QCOMPARE(field(answer, 7, 8), QByteArray("12345678"));
    QCOMPARE(reader.Card().value()[5], 0x12345678U);

    // Lower-case digits are taken; the block reads back in upper case.
    QCOMPARE(line.exchange("K01G7"
                           "abcdef01")
                 .size(),
             8);
    QCOMPARE(field(line.exchange("K01G7"), 7, 8), QByteArray("ABCDEF01"));
    // Block 0 was not written above and stays at 0.
    QCOMPARE(reader.Card().value()[0], 0U);

    // Blocks written one by one make a card the reader then decodes.
    reader.SetMode(0);
    const sim::Blocks card = sim::MakeMode0Card(0x12, 0x3456789A);
    for (int b = 0; b < 3; ++b) {
        // number(…, 16) gives lower-case hex with no leading zeros. For example, 0x12 becomes
        // "12", rightJustified pads it to "00000012", and toUpper makes the letters upper case.
        const QByteArray hex =
            QByteArray::number(card[static_cast<std::size_t>(b)], 16).rightJustified(8, '0');
        QCOMPARE(line.exchange("K01G" + QByteArray::number(b) + hex.toUpper()).size(), 8);
    }
    answer = line.exchange("K01F");
    QCOMPARE(answer.size(), 19);
    // Read as a mode 0 card, the answer holds a two-character site at byte 7 and eight data
    // characters at byte 9. That is 0x12 and 0x3456789A from the blocks just written.
    QCOMPARE(field(answer, 7, 2) + field(answer, 9, 8), QByteArray("123456789A"));
}

void TestSim::blockCommandsWithoutCard_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("write") << QByteArray("K01G1"
                                         "FF806000");
    QTest::newRow("read") << QByteArray("K01G1");
}

void TestSim::blockCommandsWithoutCard()
{
    QFETCH(QByteArray, command);
    sim::ReaderSim reader;
    reader.RemoveCard();
    LineClient line(reader.DevicePath());

    const QByteArray answer = line.exchange(command);
    QVERIFY(checksumMatches(answer));
    // The answer is still well framed, but it is neither a write acknowledgement (8) nor a block
    // read (17).
    QVERIFY(answer.size() != 8 && answer.size() != 17);
    // A write without a card does not create one.
    QVERIFY(!reader.Card());
}

void TestSim::malformedCommandsChangeNothing_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("write with 7 digits") << "K01G1FF80600";
    QTest::newRow("write with 9 digits") << "K01G1FF8060000";
    QTest::newRow("write with a non-hex digit") << "K01G1FF80600G";
    QTest::newRow("block 8") << "K01G8";
    QTest::newRow("block 8 write") << "K01G8FF806000";
    QTest::newRow("mode 4") << "K01A4";
    QTest::newRow("lower-case command") << "k01a1";
}

void TestSim::malformedCommandsChangeNothing()
{
    QFETCH(QString, command);
    // Answers are taken straight from sim::Device, with no line. Answer returns only the content.
    sim::Device device;
    device.card = sim::MakeMode0Card(0x01, 0x00000001);
    const sim::Blocks before = *device.card;

    const std::string content = device.Answer(command.toStdString());
    // The line framing adds 4 bytes (LF, two checksum digits, CR), so this is the length the line
    // would carry, compared against the same 8 and 17.
    const int length = static_cast<int>(content.size()) + 4;
    QVERIFY(length != 8 && length != 17);
    QCOMPARE(*device.card, before);
    // The "mode 4" and lower-case rows must not change the mode either.
    QCOMPARE(device.mode, 0);
}

void TestSim::readCardLengthPerMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("card");
    QTest::addColumn<int>("length"); // 0: a length that carries no ID
    QTest::addColumn<QByteArray>("site");
    QTest::addColumn<QByteArray>("data");

    // Each length is 9 framing and prefix bytes plus the ID. For example, mode 0: 9 + 2 + 8 = 19;
    // mode 1: 9 + 8 + 8 = 25; mode 2: 9 + 10 + 10 = 29.
    QTest::newRow("mode 0") << 0 << "mode0:01:00000001" << 19 << QByteArray("01")
                            << QByteArray("00000001");
    QTest::newRow("mode 1") << 1 << "mode1:0000ABCD:12345678" << 25 << QByteArray("0000ABCD")
                            << QByteArray("12345678");
    QTest::newRow("mode 2") << 2 << "mode2:0020040201:0000000001" << 29 << QByteArray("0020040201")
                            << QByteArray("0000000001");
    QTest::newRow("mode 3, mode 0 card")
        << 3 << "mode0:01:00000001" << 0 << QByteArray() << QByteArray();
    QTest::newRow("no card") << 0 << "none" << 0 << QByteArray() << QByteArray();
    QTest::newRow("blank card") << 0 << "blank" << 0 << QByteArray() << QByteArray();
    QTest::newRow("mode 2, mode 1 card")
        << 2 << "mode1:0000ABCD:12345678" << 0 << QByteArray() << QByteArray();
}

void TestSim::readCardLengthPerMode()
{
    QFETCH(int, mode);
    QFETCH(QString, card);
    QFETCH(int, length);
    QFETCH(QByteArray, site);
    QFETCH(QByteArray, data);

    sim::ReaderSim reader;
    // Starts in a mode other than the one tested, so only the K01A command below can bring the
    // simulator into that mode.
    reader.SetMode(mode == 0 ? 1 : 0);
    reader.SetCard(sim::Blocks{});
    // Specs that give no card, or that fail to parse, leave the reader without a card.
    if (const auto spec = sim::ParseCardSpec(card.toStdString()); spec && spec->card)
        reader.SetCard(*spec->card);
    else
        reader.RemoveCard();
    LineClient line(reader.DevicePath());

    // The mode is switched over the line, as the program does.
    QVERIFY(checksumMatches(line.exchange("K01A" + QByteArray::number(mode))));
    QCOMPARE(reader.Mode(), mode);
    const QByteArray modeAnswer = line.exchange("K01A");
    QCOMPARE(field(modeAnswer, 6, 1), QByteArray::number(mode));

    const QByteArray answer = line.exchange("K01F");
    QVERIFY(checksumMatches(answer));
    // The rows marked 0 only require that the answer carries none of the three ID lengths.
    if (length == 0) {
        QVERIFY(answer.size() != 19 && answer.size() != 25 && answer.size() != 29);
        return;
    }
    QCOMPARE(answer.size(), length);
    QCOMPARE(field(answer, 7, static_cast<int>(site.size())), site);
    QCOMPARE(field(answer, 7 + static_cast<int>(site.size()), static_cast<int>(data.size())), data);
}

void TestSim::faultsChangeTheAnswer_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QByteArray>("command");

    QTest::newRow("Silent") << int(sim::Fault::Silent) << QByteArray("K01B");
    QTest::newRow("BadChecksum") << int(sim::Fault::BadChecksum) << QByteArray("K01B");
    QTest::newRow("WrongLength, identify") << int(sim::Fault::WrongLength) << QByteArray("K01B");
    QTest::newRow("WrongLength, read card") << int(sim::Fault::WrongLength) << QByteArray("K01F");
    QTest::newRow("Noise") << int(sim::Fault::Noise) << QByteArray("K01B");
    QTest::newRow("NoCard") << int(sim::Fault::NoCard) << QByteArray("K01F");
    QTest::newRow("RejectWrite") << int(sim::Fault::RejectWrite)
                                 << QByteArray("K01G2"
                                               "00000000");
}

void TestSim::faultsChangeTheAnswer()
{
    QFETCH(int, fault);
    QFETCH(QByteArray, command);
    const auto kind = static_cast<sim::Fault>(fault);

    sim::ReaderSim reader;
    reader.SetCard(sim::MakeMode0Card(0x01, 0x00000001));
    LineClient line(reader.DevicePath());
    // The answer with no fault, used as the reference for each fault kind.
    const QByteArray normal = line.exchange(command);
    QVERIFY(checksumMatches(normal));
    // Puts the card back, because the RejectWrite row's reference exchange already wrote block 2.
    // Without this, the unchanged-block check would prove nothing.
    reader.SetCard(sim::MakeMode0Card(0x01, 0x00000001));

    // A count of 1, so the rule is used up by the next matching request.
    reader.AddFault(kind, sim::Match::Exact(command.toStdString()), 1);
    const QByteArray answer = line.exchange(command, 250);

    switch (kind) {
    case sim::Fault::Silent:
        QCOMPARE(answer, QByteArray());
        break;
    case sim::Fault::BadChecksum:
        QCOMPARE(answer.size(), normal.size());
        // Everything except the last three bytes, the two checksum digits and the CR, must match
        // the normal answer.
        QCOMPARE(answer.left(normal.size() - 3), normal.left(normal.size() - 3));
        QVERIFY(!checksumMatches(answer));
        break;
    case sim::Fault::WrongLength:
        QVERIFY(checksumMatches(answer));
        QVERIFY(answer.size() != normal.size());
        QVERIFY(answer.size() != 19 && answer.size() != 25 && answer.size() != 29);
        break;
    case sim::Fault::Noise: {
        // Noise comes before the LF of a normal answer and includes a CR, so a reader that stops
        // at the first CR would take the noise for the answer.
        const auto lf = answer.indexOf('\n');
        QVERIFY(lf > 0);
        QVERIFY(answer.left(lf).contains('\r'));
        QCOMPARE(answer.mid(lf), normal);
        break;
    }
    case sim::Fault::NoCard:
        QVERIFY(checksumMatches(answer));
        QVERIFY(answer.size() != 19);
        break;
    case sim::Fault::RejectWrite:
        QVERIFY(checksumMatches(answer));
        QVERIFY(answer.size() != 8);
        // A rejected write leaves block 2 as the card was made.
        QCOMPARE(reader.Card().value()[2], sim::MakeMode0Card(0x01, 0x00000001)[2]);
        break;
    default:
        QFAIL("no check for this fault");
    }
    QVERIFY(reader.WaitForRequests(2, 500));
    // Request 0 is the reference exchange and request 1 is the faulted one, which carries exactly
    // this one fault.
    QCOMPARE(reader.Requests()[1].faults, std::vector<sim::Fault>{kind});

    // Used up after one request.
    QCOMPARE(line.exchange(command), normal);
}

void TestSim::faultRulesCountAndMatch()
{
    sim::ReaderSim reader;
    reader.PutBlankCard();
    LineClient line(reader.DevicePath());

    // Counts only requests that start with K01G: both block commands below are silenced, and K01B
    // between them uses nothing up.
    reader.AddFault(sim::Fault::Silent, sim::Match::Prefix("K01G"), 2);
    // No count is given, and the rule still applies to all three K01A requests below, until
    // ClearFaults.
    reader.AddFault(sim::Fault::WrongLength, sim::Match::Exact("K01A"));
    QCOMPARE(line.exchange("K01G0", 150), QByteArray());
    QCOMPARE(line.exchange("K01B").size(), 16); // matches neither rule, uses up nothing
    QCOMPARE(line.exchange("K01G1"
                           "11111111",
                           150),
             QByteArray());
    QCOMPARE(reader.Card().value()[1], 0U); // a lost request is not carried out
    // The third K01G request passes, since both silences are used up.
    QCOMPARE(line.exchange("K01G1").size(), 17);

    for (int i = 0; i < 3; ++i)
        QCOMPARE(line.exchange("K01A").size(), 10);
    QCOMPARE(line.exchange("K01A0").size(), 9); // exact match only
    reader.ClearFaults();
    QCOMPARE(line.exchange("K01A").size(), 9);

    // RejectWrite counts block writes only, even under a wide match.
    reader.AddFault(sim::Fault::RejectWrite, sim::Match::Any(), 1);
    QCOMPARE(line.exchange("K01G3").size(), 17);
    QVERIFY(line.exchange("K01G3"
                          "33333333")
                .size() != 8);
    QCOMPARE(line.exchange("K01G3"
                           "33333333")
                 .size(),
             8);
    QCOMPARE(reader.Card().value()[3], 0x33333333U);
}

void TestSim::scriptedAnswerIsSentAsGiven()
{
    sim::ReaderSim reader;
    LineClient line(reader.DevicePath());
    reader.SetScriptedAnswer(sim::Match::Exact("K01A"),
                             "\nK01A7"
                             "36\r",
                             1);
    // Built from a C string, the script ends at the NUL, so only "raw\r" is expected on the line.
    // It applies to every K01V until cleared.
    reader.SetScriptedAnswer(sim::Match::Exact("K01V"), "raw\r\x00junk", sim::kForever);

    const QByteArray scripted = line.exchange("K01A");
    QCOMPARE(scripted, QByteArray("\nK01A7"
                                  "36\r"));
    QVERIFY(checksumMatches(scripted));
    // The scripted answer had a count of 1, so the next K01A is answered normally, with mode 0.
    QCOMPARE(field(line.exchange("K01A"), 6, 1), QByteArray("0"));

    line.request("K01V");
    QCOMPARE(line.readFor(150), QByteArray("raw\r"));
    line.request("K01V");
    QCOMPARE(line.readFor(150), QByteArray("raw\r"));
    reader.ClearScriptedAnswers();
    QCOMPARE(line.exchange("K01V").size(), 16);
}

void TestSim::answerTiming_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("pace");
    QTest::addColumn<bool>("late");
    QTest::addColumn<int>("atLeastMs");

    QTest::newRow("fixed delay") << 120 << false << false << 120;
    // 16 bytes of 11 bits at 1200 baud: about 147 ms on the line.
    QTest::newRow("paced at 1200 baud") << 0 << true << false << 140;
    // The 50 ms delay is replaced, not added to: nothing arrives within 300 ms, and the answer
    // takes at least 400 ms.
    QTest::newRow("late fault replaces the delay") << 50 << false << true << 400;
}

void TestSim::answerTiming()
{
    QFETCH(int, delayMs);
    QFETCH(bool, pace);
    QFETCH(bool, late);
    QFETCH(int, atLeastMs);

    sim::ReaderSim reader;
    LineClient line(reader.DevicePath());
    // The baud rate set by the client on its end is what the simulator reports as the line's rate.
    line.setBaud(B1200);
    QCOMPARE(reader.LineBaud(), 1200);
    reader.SetAnswerDelay(delayMs);
    reader.SetPacing(pace);
    if (late) reader.AddFault(sim::Fault::Late, sim::Match::Exact("K01B"));

    line.request("K01B");
    if (late) QCOMPARE(line.readFor(300), QByteArray());
    const QByteArray answer = line.readAnswer(1000);
    QCOMPARE(answer.size(), 16);
    QVERIFY(checksumMatches(answer));

    QVERIFY(reader.WaitForRequests(1, 100));
    const sim::Request r = reader.Requests().at(0);
    QVERIFY(r.answered);
    // Measured from the CR of the request to the answer, both taken from the simulator's own log.
    QVERIFY(*r.answered - r.crArrived >= Ms(atLeastMs));
}

void TestSim::lineStateOutlivesTheProgramsOpen()
{
    sim::ReaderSim reader;
    {
        LineClient first(reader.DevicePath());
        first.setBaud(B9600);
        QCOMPARE(first.exchange("K01B").size(), 16);
    }
    // The program closed its port: the simulator still serves, and the line
    // keeps what the program set.
    QCOMPARE(reader.LineBaud(), 9600);
    QVERIFY(!reader.IsHungUp());
    LineClient second(reader.DevicePath());
    QCOMPARE(second.exchange("K01B").size(), 16);
}

void TestSim::overlappingRequestsAreRecorded()
{
    sim::ReaderSim reader;
    LineClient line(reader.DevicePath());
    reader.SetAnswerDelay(150);

    line.request("K01B");
    // With a 150 ms answer delay, the second request arrives 40 ms later, while the first is still
    // unanswered.
    QTest::qWait(40);
    line.request("K01V");
    const QByteArray both = line.readFor(600);
    // Answered one after the other, in the order asked.
    QCOMPARE(both.left(5), QByteArray("\nK01B"));
    // The first answer is 16 bytes, so the second starts at byte 16.
    QCOMPARE(both.mid(16, 5), QByteArray("\nK01V"));
    QCOMPARE(reader.OverlappingRequests(), 1);
    const auto log = reader.Requests();
    QCOMPARE(log.size(), std::size_t{2});
    QVERIFY(!log[0].overlapped);
    QVERIFY(log[1].overlapped);
    QVERIFY(*log[1].answered > *log[0].answered);

    // ClearLog also resets the overlap count. Strict request and answer pairs afterwards add no
    // new overlap.
    reader.ClearLog();
    QCOMPARE(reader.OverlappingRequests(), 0);
    QCOMPARE(line.exchange("K01B").size(), 16);
    QCOMPARE(line.exchange("K01V").size(), 16);
    QCOMPARE(reader.OverlappingRequests(), 0);
}

void TestSim::hangUpAndRestore()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string link = dir.filePath("ttyREADER").toStdString();
    sim::ReaderSim reader;
    // Makes a symbolic link to the pseudo-terminal. Calling it again at the same path replaces the
    // simulator's own link.
    QVERIFY(reader.LinkAt(link));
    QVERIFY(reader.LinkAt(link)); // replacing its own link is fine
    const std::string before = reader.DevicePath();
    QCOMPARE(QFileInfo(QString::fromStdString(link)).symLinkTarget(),
             QString::fromStdString(before));

    LineClient line(link);
    QVERIFY(line.isOpen());
    reader.AddFault(sim::Fault::HangUp, sim::Match::Exact("K01B"), 1);
    line.request("K01B");
    // The hang-up cuts the answer short, and the line's baud rate reads 0 until Restore.
    const QByteArray partial = line.readAnswer(500);
    QVERIFY(line.hungUp());
    QVERIFY(partial.size() < 16);
    QVERIFY(reader.IsHungUp());
    QCOMPARE(reader.LineBaud(), 0);

    // Restore opens a new device and points the link at it, so clients that reopen the link reach
    // it while the old client keeps its dead one.
    QVERIFY(reader.Restore());
    QVERIFY(!reader.IsHungUp());
    QVERIFY(reader.DevicePath() != before); // the old one is still held by the client
    QCOMPARE(QFileInfo(QString::fromStdString(link)).symLinkTarget(),
             QString::fromStdString(reader.DevicePath()));
    LineClient again(link);
    QCOMPARE(again.exchange("K01B").size(), 16);

    // Hanging up from outside works the same way.
    reader.HangUp();
    QCOMPARE(again.readAnswer(300), QByteArray());
    QVERIFY(again.hungUp());
    QVERIFY(reader.Restore());
    // Calling Restore when the line is not hung up still returns true.
    QVERIFY(reader.Restore()); // nothing to do the second time
    LineClient third(link);
    QCOMPARE(third.exchange("K01B").size(), 16);
}

void TestSim::randomFaultsFollowTheSeed()
{
    const std::vector<sim::Fault> kinds = {sim::Fault::BadChecksum, sim::Fault::WrongLength,
                                           sim::Fault::NoCard};
    // Each run makes a fresh simulator with the given probability and seed and sends 24 K01F
    // requests, collecting each request's fault list.
    auto run = [&](double probability, std::uint32_t seed) {
        sim::ReaderSim reader;
        reader.SetCard(sim::MakeMode0Card(1, 1));
        reader.SetRandomFaults(probability, seed, kinds);
        LineClient line(reader.DevicePath());
        for (int i = 0; i < 24; ++i)
            line.exchange("K01F", 200);
        std::vector<std::vector<sim::Fault>> faults;
        for (const auto &r : reader.Requests())
            faults.push_back(r.faults);
        return faults;
    };

    const auto first = run(0.5, 7);
    QCOMPARE(first.size(), std::size_t{24});
    QCOMPARE(run(0.5, 7), first);
    const auto faulted =
        std::count_if(first.begin(), first.end(), [](const auto &f) { return !f.empty(); });
    // At 0.5, seed 7 must fault some requests but not all 24, and at most one fault falls on each
    // request.
    QVERIFY(faulted > 0 && faulted < 24);
    for (const auto &f : first)
        QVERIFY(f.size() <= 1);

    const auto none = run(0.0, 7);
    QVERIFY(std::all_of(none.begin(), none.end(), [](const auto &f) { return f.empty(); }));
}

void TestSim::randomFaultsFallOnMatchingCommandsOnly_data()
{
    QTest::addColumn<bool>("ownRule"); // AddRandomFault, or SetRandomFaults with a match
    QTest::newRow("a rule of its own") << true;
    QTest::newRow("the random faults, matched") << false;
}

// "No card" blips on the presence probe while the card stays: the station's
// removal probe sees them, its read-back does not.
void TestSim::randomFaultsFallOnMatchingCommandsOnly()
{
    QFETCH(bool, ownRule);
    const sim::Blocks card = sim::MakeMode0Card(0x12, 0x3456789A);
    auto run = [&](std::uint32_t seed) {
        sim::ReaderSim reader;
        reader.SetCard(card);
        if (ownRule)
            reader.AddRandomFault(sim::Fault::NoCard, sim::Match::Exact("K01G0"), 0.3, seed);
        else
            reader.SetRandomFaults(0.3, seed, {sim::Fault::NoCard}, sim::Match::Exact("K01G0"));
        LineClient line(reader.DevicePath());
        QString pattern;
        for (int i = 0; i < 30; ++i) {
            // 17 is a normal block read. The row maps 10 to 'N', the length its no-card answer has
            // here, and anything else to '?'.
            const int probe = static_cast<int>(line.exchange("K01G0").size());
            const int read = static_cast<int>(line.exchange("K01F").size());
            if (read != 19) return QString("K01F answered with %1 bytes").arg(read);
            pattern += probe == 17 ? '.' : probe == 10 ? 'N' : '?';
        }
        for (const sim::Request &r : reader.Requests()) {
            const bool blip = r.faults == std::vector<sim::Fault>{sim::Fault::NoCard};
            // Any fault other than a single NoCard on the probe command fails the run.
            if (!r.faults.empty() && !(blip && r.command == "K01G0"))
                return QString("fault on ") + QString::fromStdString(r.command);
        }
        // Compares the whole card: NoCard answers must not remove or change it.
        if (reader.Card() != std::optional(card)) return QString("the card moved");
        return pattern;
    };

    const QString first = run(11);
    QVERIFY2(!first.contains('?') && first.size() == 30, qPrintable(first));
    QVERIFY2(first.contains('N') && first.contains('.'), qPrintable(first));
    QCOMPARE(run(11), first);
    // A different seed must give a different pattern, which shows the seed is used.
    QVERIFY(run(12) != first);
}

void TestSim::silentSpellStartedNow()
{
    sim::ReaderSim reader;
    reader.PutBlankCard();
    LineClient line(reader.DevicePath());
    QCOMPARE(line.exchange("K01B").size(), 16);

    QElapsedTimer spell;
    spell.start();
    // The spell starts now and lasts 1000 ms, with no rule or random draw needed.
    reader.StartSilentSpell(1000);
    QCOMPARE(line.exchange("K01B", 150), QByteArray());
    QCOMPARE(line.exchange(writeCommand(1, 0x11111111), 150), QByteArray());
    QCOMPARE(reader.Card().value()[1], 0U); // nothing carried out meanwhile
    // Waits until 1100 ms after the spell started, so the last request falls outside it.
    QTest::qWait(static_cast<int>(std::max<qint64>(0, 1100 - spell.elapsed())));
    QCOMPARE(line.exchange("K01B").size(), 16);

    const auto log = reader.Requests();
    QCOMPARE(log.size(), std::size_t{4});
    // Requests 1 and 2 fell inside the spell: they are marked as such and logged with a Silent
    // fault.
    for (std::size_t i : {1, 2}) {
        QVERIFY(log[i].silentSpell);
        QCOMPARE(log[i].faults, std::vector<sim::Fault>{sim::Fault::Silent});
    }
    QVERIFY(!log[0].silentSpell && !log[3].silentSpell);
    QVERIFY(log[3].faults.empty());
}

// At a request every 10 ms, each spell of 100 ms silences ten requests in a
// row; one that starts right after another makes twenty.
void TestSim::silentSpellsFollowTheSeed()
{
    const auto t0 = sim::Clock::now();
    auto run = [&](std::uint32_t seed) {
        // Drives FaultPlan directly with made-up times 10 ms apart, so 400 requests cover 4 s
        // without any waiting.
        sim::FaultPlan plan;
        plan.SetSilentSpells(0.05, 100ms, seed);
        plan.AddRule(sim::Fault::WrongLength, sim::Match::Exact("K01A"), 1);
        QString pattern;
        for (int i = 0; i < 400; ++i) {
            bool spell = false;
            // The last request is K01A. Outside a spell, the WrongLength rule must take it, since
            // a spell shows only as Silent.
            const auto faults = plan.Draw(i == 399 ? "K01A" : "K01G0", t0 + i * Ms(10), &spell);
            if (spell != (faults == std::vector<sim::Fault>{sim::Fault::Silent}))
                return QString("spell and faults disagree at %1").arg(i);
            if (i == 399 && !spell && faults != std::vector<sim::Fault>{sim::Fault::WrongLength})
                return QString("the rule missed its request");
            pattern += spell ? 'S' : '.';
        }
        return pattern;
    };

    const QString first = run(5);
    QVERIFY2(first.contains('S') && first.contains('.'), qPrintable(first));
    // Splits the pattern into runs of S. Each must be a multiple of 10 requests, except a run at
    // the end that the last request cuts short.
    for (const QString &silent : first.split('.', Qt::SkipEmptyParts))
        QVERIFY2(silent.size() % 10 == 0 || first.endsWith(silent), qPrintable(first));
    QCOMPARE(run(5), first);
    QVERIFY(run(6) != first);
}

QTEST_GUILESS_MAIN(TestSim)
#include "tst_sim.moc"
