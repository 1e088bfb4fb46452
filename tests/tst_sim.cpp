// The simulated reader over a real pseudo-terminal, driven by a raw client
// that writes request bytes and reads answer bytes itself.

#include "sim/device.h"
#include "sim/readersim.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using Ms = std::chrono::milliseconds;

// The checksum worked out here rather than taken from the simulator's own
// framing code.
QByteArray requestBytes(const QByteArray &command)
{
    unsigned sum = 0x09;
    for (char c : command)
        sum ^= static_cast<unsigned char>(c);
    return "\t" + command + QByteArray::number(sum, 16).rightJustified(2, '0').toUpper() + "\r";
}

bool checksumMatches(const QByteArray &frame)
{
    if (frame.size() < 4 || frame.front() != '\n' || frame.back() != '\r') return false;
    unsigned sum = 0;
    for (qsizetype i = 0; i < frame.size() - 3; ++i)
        sum ^= static_cast<unsigned char>(frame[i]);
    return frame.mid(frame.size() - 3, 2) ==
           QByteArray::number(sum, 16).rightJustified(2, '0').toUpper();
}

// 1-based cut, as the program cuts its fields (the LF being position 1).
QByteArray field(const QByteArray &frame, int pos, int count)
{
    return frame.mid(pos - 1, count);
}

class LineClient
{
  public:
    explicit LineClient(const std::string &path)
        : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~LineClient()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    LineClient(const LineClient &) = delete;
    LineClient &operator=(const LineClient &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    bool hungUp() const { return m_hungUp; }

    void send(const QByteArray &bytes) const
    {
        QCOMPARE(::write(m_fd, bytes.constData(), static_cast<size_t>(bytes.size())),
                 static_cast<ssize_t>(bytes.size()));
    }
    void request(const QByteArray &command) const { send(requestBytes(command)); }

    // Bytes up to a CR that follows an LF, or whatever came before the time
    // ran out or the line hung up.
    QByteArray readAnswer(int timeoutMs = 500) { return read(timeoutMs, true); }
    // Everything that arrives within the time.
    QByteArray readFor(int ms) { return read(ms, false); }

    QByteArray exchange(const QByteArray &command, int timeoutMs = 500)
    {
        request(command);
        return readAnswer(timeoutMs);
    }

    void setBaud(speed_t speed) const
    {
        termios tio{};
        QCOMPARE(::tcgetattr(m_fd, &tio), 0);
        ::cfsetispeed(&tio, speed);
        ::cfsetospeed(&tio, speed);
        QCOMPARE(::tcsetattr(m_fd, TCSANOW, &tio), 0);
    }

  private:
    QByteArray read(int ms, bool untilFrame)
    {
        QByteArray got;
        const auto deadline = std::chrono::steady_clock::now() + Ms(ms);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return got;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
            char buf[256];
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, n);
                const auto lf = got.indexOf('\n');
                if (untilFrame && lf >= 0 && got.indexOf('\r', lf) >= 0) return got;
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                m_hungUp = true;
                return got;
            }
        }
    }

    int m_fd;
    bool m_hungUp = false;
};

QByteArray hex8(std::uint32_t word)
{
    return QByteArray::number(word, 16).rightJustified(8, '0').toUpper();
}

QByteArray writeCommand(int block, std::uint32_t word)
{
    return "K01G" + QByteArray::number(block) + hex8(word);
}

// Probes block 0, as the batch station does, until the field holds a card
// (or holds none); false when that does not happen within the guard time.
bool probeUntil(LineClient &line, bool card, int guardMs)
{
    const auto deadline = std::chrono::steady_clock::now() + Ms(guardMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if ((line.exchange("K01G0").size() == 17) == card) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

bool isRemoval(const sim::CardSwap &swap)
{
    return swap.kind == sim::CardSwap::Kind::Removed;
}

} // namespace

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
    void executableAnswersThroughItsLink();
    void executableTakesMode1Format();
    void executableRejectsBadOptions();
    void executableTellsItsVersion();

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
    void executableSwapsCards();
    void executableTakesSwapOptions_data();
    void executableTakesSwapOptions();
    void executableRejectsBadSwapOptions_data();
    void executableRejectsBadSwapOptions();
};

void TestSim::identifyAnswerAndLog()
{
    sim::ReaderSim reader;
    reader.SetSerial("SN123456");
    LineClient line(reader.DevicePath());
    QVERIFY(line.isOpen());

    line.send(QByteArray("\x09\x4B\x30\x31\x42\x30\x31\x0D"));
    const QByteArray answer = line.readAnswer();
    QCOMPARE(answer, QByteArray("\nK01BSN123456"
                                "18\r"));
    QCOMPARE(answer.size(), 16);
    QCOMPARE(field(answer, 6, 8), QByteArray("SN123456"));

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

    QByteArray answer = line.exchange("K01G5"
                                      "12345678");
    QVERIFY(checksumMatches(answer));
    QCOMPARE(answer.size(), 8);
    answer = line.exchange("K01G5");
    QVERIFY(checksumMatches(answer));
    QCOMPARE(answer.size(), 17);
    QCOMPARE(field(answer, 7, 8), QByteArray("12345678"));
    QCOMPARE(reader.Card().value()[5], 0x12345678U);

    // Lower-case digits are taken; the block reads back in upper case.
    QCOMPARE(line.exchange("K01G7"
                           "abcdef01")
                 .size(),
             8);
    QCOMPARE(field(line.exchange("K01G7"), 7, 8), QByteArray("ABCDEF01"));
    QCOMPARE(reader.Card().value()[0], 0U);

    // Blocks written one by one make a card the reader then decodes.
    reader.SetMode(0);
    const sim::Blocks card = sim::MakeMode0Card(0x12, 0x3456789A);
    for (int b = 0; b < 3; ++b) {
        const QByteArray hex =
            QByteArray::number(card[static_cast<std::size_t>(b)], 16).rightJustified(8, '0');
        QCOMPARE(line.exchange("K01G" + QByteArray::number(b) + hex.toUpper()).size(), 8);
    }
    answer = line.exchange("K01F");
    QCOMPARE(answer.size(), 19);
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
    QVERIFY(answer.size() != 8 && answer.size() != 17);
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
    sim::Device device;
    device.card = sim::MakeMode0Card(0x01, 0x00000001);
    const sim::Blocks before = *device.card;

    const std::string content = device.Answer(command.toStdString());
    const int length = static_cast<int>(content.size()) + 4;
    QVERIFY(length != 8 && length != 17);
    QCOMPARE(*device.card, before);
    QCOMPARE(device.mode, 0);
}

void TestSim::readCardLengthPerMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("card");
    QTest::addColumn<int>("length"); // 0: a length that carries no ID
    QTest::addColumn<QByteArray>("site");
    QTest::addColumn<QByteArray>("data");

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
    reader.SetMode(mode == 0 ? 1 : 0);
    reader.SetCard(sim::Blocks{});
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
    const QByteArray normal = line.exchange(command);
    QVERIFY(checksumMatches(normal));
    reader.SetCard(sim::MakeMode0Card(0x01, 0x00000001));

    reader.AddFault(kind, sim::Match::Exact(command.toStdString()), 1);
    const QByteArray answer = line.exchange(command, 250);

    switch (kind) {
    case sim::Fault::Silent:
        QCOMPARE(answer, QByteArray());
        break;
    case sim::Fault::BadChecksum:
        QCOMPARE(answer.size(), normal.size());
        QCOMPARE(answer.left(normal.size() - 3), normal.left(normal.size() - 3));
        QVERIFY(!checksumMatches(answer));
        break;
    case sim::Fault::WrongLength:
        QVERIFY(checksumMatches(answer));
        QVERIFY(answer.size() != normal.size());
        QVERIFY(answer.size() != 19 && answer.size() != 25 && answer.size() != 29);
        break;
    case sim::Fault::Noise: {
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
        QCOMPARE(reader.Card().value()[2], sim::MakeMode0Card(0x01, 0x00000001)[2]);
        break;
    default:
        QFAIL("no check for this fault");
    }
    QVERIFY(reader.WaitForRequests(2, 500));
    QCOMPARE(reader.Requests()[1].faults, std::vector<sim::Fault>{kind});

    // Used up after one request.
    QCOMPARE(line.exchange(command), normal);
}

void TestSim::faultRulesCountAndMatch()
{
    sim::ReaderSim reader;
    reader.PutBlankCard();
    LineClient line(reader.DevicePath());

    reader.AddFault(sim::Fault::Silent, sim::Match::Prefix("K01G"), 2);
    reader.AddFault(sim::Fault::WrongLength, sim::Match::Exact("K01A"));
    QCOMPARE(line.exchange("K01G0", 150), QByteArray());
    QCOMPARE(line.exchange("K01B").size(), 16); // matches neither rule, uses up nothing
    QCOMPARE(line.exchange("K01G1"
                           "11111111",
                           150),
             QByteArray());
    QCOMPARE(reader.Card().value()[1], 0U); // a lost request is not carried out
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
    reader.SetScriptedAnswer(sim::Match::Exact("K01V"), "raw\r\x00junk", sim::kForever);

    const QByteArray scripted = line.exchange("K01A");
    QCOMPARE(scripted, QByteArray("\nK01A7"
                                  "36\r"));
    QVERIFY(checksumMatches(scripted));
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
    QTest::qWait(40);
    line.request("K01V");
    const QByteArray both = line.readFor(600);
    // Answered one after the other, in the order asked.
    QCOMPARE(both.left(5), QByteArray("\nK01B"));
    QCOMPARE(both.mid(16, 5), QByteArray("\nK01V"));
    QCOMPARE(reader.OverlappingRequests(), 1);
    const auto log = reader.Requests();
    QCOMPARE(log.size(), std::size_t{2});
    QVERIFY(!log[0].overlapped);
    QVERIFY(log[1].overlapped);
    QVERIFY(*log[1].answered > *log[0].answered);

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
    QVERIFY(reader.LinkAt(link));
    QVERIFY(reader.LinkAt(link)); // replacing its own link is fine
    const std::string before = reader.DevicePath();
    QCOMPARE(QFileInfo(QString::fromStdString(link)).symLinkTarget(),
             QString::fromStdString(before));

    LineClient line(link);
    QVERIFY(line.isOpen());
    reader.AddFault(sim::Fault::HangUp, sim::Match::Exact("K01B"), 1);
    line.request("K01B");
    const QByteArray partial = line.readAnswer(500);
    QVERIFY(line.hungUp());
    QVERIFY(partial.size() < 16);
    QVERIFY(reader.IsHungUp());
    QCOMPARE(reader.LineBaud(), 0);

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
    QVERIFY(reader.Restore()); // nothing to do the second time
    LineClient third(link);
    QCOMPARE(third.exchange("K01B").size(), 16);
}

void TestSim::randomFaultsFollowTheSeed()
{
    const std::vector<sim::Fault> kinds = {sim::Fault::BadChecksum, sim::Fault::WrongLength,
                                           sim::Fault::NoCard};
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
    QVERIFY(faulted > 0 && faulted < 24);
    for (const auto &f : first)
        QVERIFY(f.size() <= 1);

    const auto none = run(0.0, 7);
    QVERIFY(std::all_of(none.begin(), none.end(), [](const auto &f) { return f.empty(); }));
}

void TestSim::executableAnswersThroughItsLink()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("COM1");

    QProcess proc;
    proc.start(QStringLiteral(ORVEL_READER_SIM_EXE),
               {"--link", link, "--card", "mode0:01:00000001", "--serial", "0000ABCD", "--firmware",
                "02.10-07"});
    QVERIFY(proc.waitForStarted(3000));
    QVERIFY(proc.waitForReadyRead(3000));
    const QString path = QString::fromLocal8Bit(proc.readLine()).trimmed();
    QVERIFY(path.startsWith("/dev/"));
    QCOMPARE(QFileInfo(link).symLinkTarget(), path);

    {
        LineClient line(link.toStdString());
        QVERIFY(line.isOpen());
        const QByteArray id = line.exchange("K01B");
        QCOMPARE(id.size(), 16);
        QCOMPARE(field(id, 6, 8), QByteArray("0000ABCD"));
        QCOMPARE(field(line.exchange("K01V"), 6, 8), QByteArray("02.10-07"));
        const QByteArray card = line.exchange("K01F");
        QCOMPARE(card.size(), 19);
        QCOMPARE(field(card, 7, 2), QByteArray("01"));
        QCOMPARE(field(card, 9, 8), QByteArray("00000001"));
    }

    proc.terminate();
    QVERIFY(proc.waitForFinished(3000));
    QCOMPARE(proc.exitStatus(), QProcess::NormalExit);
    QCOMPARE(proc.exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
}

// The Mode 1 format given on the command line makes the card of --card,
// whichever option comes first, and decides which cards read.
void TestSim::executableTakesMode1Format()
{
    QProcess proc;
    proc.start(QStringLiteral(ORVEL_READER_SIM_EXE),
               {"--mode", "1", "--card", "mode1:00000001:12345678", "--mode1-check1", "0x5a",
                "--mode1-check2", "165", "--mode1-marker1=1"});
    QVERIFY(proc.waitForStarted(3000));
    QVERIFY(proc.waitForReadyRead(3000));
    const QString path = QString::fromLocal8Bit(proc.readLine()).trimmed();
    {
        LineClient line(path.toStdString());
        QVERIFY(line.isOpen());
        const QByteArray card = line.exchange("K01F");
        QCOMPARE(card.size(), 25);
        QCOMPARE(field(card, 7, 16), QByteArray("0000000112345678"));
        // Page 1 as worked out by hand for this format (tst_encoders).
        QCOMPARE(field(line.exchange("K01G1"), 7, 8), QByteArray("FFEEE000"));
        // The same ID in the default format is no card for this reader.
        for (const char *write :
             {"K01G1FF9B6000", "K01G20000007E", "K01G3FFE2E329", "K01G492A63E3E"})
            QCOMPARE(line.exchange(write).size(), 8);
        QVERIFY(line.exchange("K01F").size() != 25);
    }
    proc.terminate();
    QVERIFY(proc.waitForFinished(3000));
    QCOMPARE(proc.exitCode(), 0);
}

void TestSim::executableRejectsBadOptions()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString plainFile = dir.filePath("not-a-link");
    QFile file(plainFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    const QList<QStringList> cases = {
        {"--card", "mode0:1:00000001"},
        {"--mode", "4"},
        {"--delay"},
        {"--frobnicate"},
        {"--link", plainFile},
        {"--mode1-check1", "256"},
        {"--mode1-check2", "0x1G"},
        {"--mode1-check2", "0x100"},
        {"--mode1-marker1", "2"},
        {"--mode1-marker1"},
        {"--firmware"},
    };
    for (const QStringList &args : cases) {
        QProcess proc;
        proc.start(QStringLiteral(ORVEL_READER_SIM_EXE), args);
        QVERIFY2(proc.waitForFinished(3000), qPrintable(args.join(' ')));
        QVERIFY2(proc.exitCode() != 0, qPrintable(args.join(' ')));
    }
    QVERIFY(QFileInfo(plainFile).isFile()); // never replaced by a link
}

// --version is the program's, as with every tool; the reader's firmware
// version has an option of its own.
void TestSim::executableTellsItsVersion()
{
    QProcess proc;
    proc.start(QStringLiteral(ORVEL_READER_SIM_EXE), {"--version"});
    QVERIFY(proc.waitForFinished(3000));
    QCOMPARE(proc.exitCode(), 0);
    QCOMPARE(proc.readAllStandardOutput(),
             QByteArray("orvel-reader-sim (ORVEL Card Write) " ORVEL_VERSION "\n"));
    QCOMPARE(proc.readAllStandardError(), QByteArray());
}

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
    const Ms swap(400);
    const Ms hold(expectedHoldMs);

    sim::ReaderSim reader;
    reader.SetMode(mode);
    reader.PutBlankCard();
    sim::SwapScript script;
    script.swap = swap;
    if (holdMs >= 0) script.hold = Ms(holdMs);
    reader.StartSwaps(script);
    LineClient line(reader.DevicePath());

    const sim::Blocks card = mode == 0   ? sim::MakeMode0Card(0x12, 0x3456789A)
                             : mode == 1 ? sim::MakeMode1Card(0x0000ABCD, 0x12345678)
                                         : sim::Blocks{0x000880E0, 1, 2, 3, 4, 5, 6, 7};
    const int written = mode == 0 ? 3 : mode == 3 ? 8 : 5;

    QCOMPARE(line.exchange("K01G0").size(), 17);
    line.exchange("K01F");
    for (int b = 0; b < written; ++b)
        QCOMPARE(line.exchange(writeCommand(b, card[static_cast<std::size_t>(b)])).size(), 8);
    const std::size_t firstRead = reader.Requests().size();
    if (mode == 3) {
        for (int b = 0; b < 8; ++b)
            QCOMPARE(field(line.exchange("K01G" + QByteArray::number(b)), 7, 8),
                     hex8(card[static_cast<std::size_t>(b)]));
    } else {
        line.exchange("K01F");
        line.exchange("K01HA");
        line.exchange("K01HB");
        QCOMPARE(line.exchange("K01F").size(), mode == 0 ? 19 : 25);
    }

    QVERIFY(probeUntil(line, false, expectedHoldMs + 2000));
    QVERIFY(probeUntil(line, true, static_cast<int>(swap.count()) + 2000));
    QVERIFY(reader.WaitForSwaps(2, 1000));
    const auto swaps = reader.Swaps();
    QCOMPARE(swaps.size(), std::size_t{2});

    const sim::CardSwap &removed = swaps[0];
    QVERIFY(isRemoval(removed));
    QCOMPARE(removed.card, 0);
    QVERIFY(removed.written);
    QCOMPARE(removed.blocks, card);
    const auto held = removed.at - reader.Requests().at(firstRead).crArrived;
    QVERIFY(held >= hold);
    QVERIFY(held < hold + 1s);

    const sim::CardSwap &placed = swaps[1];
    QVERIFY(!isRemoval(placed));
    QCOMPARE(placed.card, 1);
    QCOMPARE(placed.blocks, sim::Blocks{});
    QVERIFY(!placed.used);
    QVERIFY(!placed.refusedBlock);
    QVERIFY(placed.at - removed.at >= swap);
    QVERIFY(placed.at - removed.at < swap + 1s);
    QCOMPARE(reader.Card(), std::optional<sim::Blocks>(sim::Blocks{}));
}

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
    script.swap = 50ms;
    script.hold = hold;
    script.refuseChance = refusal == "card" ? 1.0 : 0.0;
    script.seed = 3;
    reader.StartSwaps(script);
    QVERIFY(reader.WaitForSwaps(1, 2000));
    const sim::CardSwap placed = reader.Swaps().at(0);
    QCOMPARE(placed.card, 1);

    // The fault rows fail the first write, so that nothing but the failed
    // write tells the operator that the card was written to.
    int bad = 0;
    if (refusal == "card") {
        QVERIFY(placed.refusedBlock);
        bad = *placed.refusedBlock;
        QVERIFY(bad >= 0 && bad < 3); // a block that mode 0 writes
    } else {
        QVERIFY(!placed.refusedBlock);
    }
    const QByteArray badWrite = writeCommand(bad, card[static_cast<std::size_t>(bad)]);
    if (refusal == "fault")
        reader.AddFault(sim::Fault::RejectWrite, sim::Match::Exact(badWrite.toStdString()), 1);
    if (refusal == "silent")
        reader.AddFault(sim::Fault::Silent, sim::Match::Exact(badWrite.toStdString()), 1);

    LineClient line(reader.DevicePath());
    QVERIFY(probeUntil(line, true, 2000));
    for (int b = 0; b < bad; ++b)
        QCOMPARE(line.exchange(writeCommand(b, card[static_cast<std::size_t>(b)])).size(), 8);
    QVERIFY(line.exchange(badWrite, 400).size() != 8);
    QCOMPARE(reader.Card().value()[static_cast<std::size_t>(bad)], 0U);
    if (refusal == "card") {
        // A bad block, not a bad moment.
        QVERIFY(line.exchange(badWrite).size() != 8);
        QCOMPARE(line.exchange(writeCommand(bad == 0 ? 1 : 0, 0x11111111)).size(), 8);
    }

    // The write cycle gave up; the station probes for the card to leave.
    const std::size_t probe = reader.Requests().size();
    QVERIFY(probeUntil(line, false, 2000));
    QVERIFY(reader.WaitForSwaps(2, 1000));
    const sim::CardSwap removed = reader.Swaps().at(1);
    QVERIFY(isRemoval(removed));
    QCOMPARE(removed.card, 1);
    QVERIFY(removed.written);
    QCOMPARE(removed.refusedBlock, placed.refusedBlock);
    QVERIFY(removed.at - reader.Requests().at(probe).crArrived >= hold);
}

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

    for (const QByteArray data : {"12345678", "12345679", "12345678"}) {
        QVERIFY(probeUntil(line, true, 2000));
        const QByteArray answer = line.exchange("K01F");
        QCOMPARE(answer.size(), 25);
        QCOMPARE(field(answer, 7, 8), QByteArray("0000ABCD"));
        QCOMPARE(field(answer, 15, 8), data);
        // Let be, as an already issued card is: the next probe sends it away.
        QVERIFY(probeUntil(line, false, 2000));
    }

    QVERIFY(reader.WaitForSwaps(6, 1000));
    const auto swaps = reader.Swaps();
    for (std::size_t i = 0; i < 6; i += 2) {
        QVERIFY(!isRemoval(swaps[i]) && swaps[i].used);
        QVERIFY(isRemoval(swaps[i + 1]) && !swaps[i + 1].written);
        QCOMPARE(swaps[i + 1].card, swaps[i].card);
    }
}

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
    QVERIFY(line.exchange("K01F").size() != 19);
    for (int b = 0; b < 3; ++b)
        QCOMPARE(line.exchange(writeCommand(b, card[static_cast<std::size_t>(b)])).size(), 8);
    QCOMPARE(line.exchange("K01F").size(), 19);

    QVERIFY(probeUntil(line, false, 2000));
    QVERIFY(probeUntil(line, true, 2000));
    const QByteArray answer = line.exchange("K01F");
    QCOMPARE(answer.size(), 19);
    QCOMPARE(field(answer, 7, 2) + field(answer, 9, 8), QByteArray("123456789A"));

    const auto swaps = reader.Swaps();
    QCOMPARE(swaps.size(), std::size_t{3});
    QVERIFY(swaps[0].used);
    QCOMPARE(swaps[0].blocks, sim::Blocks{});
    QVERIFY(swaps[2].used);
    QCOMPARE(swaps[2].blocks, card);
}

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

    for (int n = 0; n < 2; ++n) {
        QVERIFY(probeUntil(line, true, 2000));
        QCOMPARE(line.exchange(writeCommand(1, 0x11111111)).size(), 8);
        QCOMPARE(field(line.exchange("K01G1"), 7, 8), QByteArray("11111111"));
        QVERIFY(probeUntil(line, false, 2000));
    }
    QTest::qWait(300);
    QVERIFY(line.exchange("K01G0").size() != 17);
    const auto swaps = reader.Swaps();
    QCOMPARE(swaps.size(), std::size_t{3});
    QVERIFY(isRemoval(swaps[0]) && swaps[0].card == 0);
    QVERIFY(!isRemoval(swaps[1]) && swaps[1].card == 1);
    QVERIFY(isRemoval(swaps[2]) && swaps[2].card == 1);
}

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
    QVERIFY(placed.at - taken >= 150ms);
    QVERIFY(reader.Card());
}

void TestSim::operatorKnowsWhenACardIsDone_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<int>("doneAt"); // index of the read that starts the hold; -1: never

    const QString w0 = "K01G000148C40", w1 = "K01G1FF806000", w2 = "K01G200000000";
    QStringList allWrites, allReads;
    for (int b = 0; b < 8; ++b) {
        allWrites << QString("K01G%1FFFFFFFF").arg(b);
        allReads << QString("K01G%1").arg(b);
    }

    QTest::newRow("written, read back by K01F")
        << QStringList{"K01G0", "K01F", w0, w1, w2, "K01F", "K01HA", "K01HB", "K01F"} << 5;
    QTest::newRow("written, read back block by block")
        << (QStringList{"K01G0"} + allWrites + allReads) << 9;
    QTest::newRow("write failed part-way, then probing")
        << QStringList{"K01G0", w0, w1, "K01G0", "K01G0"} << 3;
    QTest::newRow("written, lower-case digits") << QStringList{"K01G1ff806000", "K01G0"} << 1;
    QTest::newRow("read and let be, then probing")
        << QStringList{"K01G0", "K01F", "K01F", "K01G0"} << 3;
    QTest::newRow("a master read block by block, then probing")
        << (QStringList{"K01G0"} + allReads + QStringList{"K01G0"}) << 9;
    QTest::newRow("presence probes only") << QStringList{"K01G0", "K01G0", "K01G0"} << -1;
    QTest::newRow("polled by the window") << QStringList{"K01F", "K01F", "K01F"} << -1;
    QTest::newRow("identify and mode commands")
        << QStringList{"K01B", "K01V", "K01A", "K01A0", "K01HA", "K01HB", "K01G0"} << -1;
    QTest::newRow("written, never read") << QStringList{w0, w1, w2} << -1;
    QTest::newRow("a write of 7 digits is no write") << QStringList{"K01G1FF80600", "K01F"} << -1;
}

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
    script.swap = 1s;
    op.Start(script, t0, device);
    for (qsizetype i = 0; i < commands.size(); ++i)
        op.Heard(commands[i].toStdString(), t0 + i * step, device);

    if (doneAt < 0) {
        QVERIFY(!op.NextDue());
        QVERIFY(op.Act(t0 + 1h, device).empty());
        QVERIFY(device.card);
        return;
    }
    const auto due = t0 + doneAt * step + hold;
    QCOMPARE(op.NextDue(), std::optional(due));
    QVERIFY(op.Act(due - 1ms, device).empty());
    const auto acted = op.Act(due, device);
    QCOMPARE(acted.size(), std::size_t{1});
    QVERIFY(isRemoval(acted[0]));
    QVERIFY(!device.card);
    QCOMPARE(op.NextDue(), std::optional(due + 1s));
}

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
    op.Heard("K01G1FF806000", t0, device);
    op.Heard("K01G1", t0, device);
    QVERIFY(op.NextDue());

    // A new card put in from outside is a new card: the old one's hold is void.
    device.card = sim::MakeMode0Card(1, 1);
    op.CardChanged(t0 + 50ms, device);
    QVERIFY(!op.NextDue());
    op.Heard("K01G1", t0 + 60ms, device);
    QVERIFY(!op.NextDue());

    device.card.reset();
    op.CardChanged(t0 + 70ms, device);
    QCOMPARE(op.NextDue(), std::optional(t0 + 70ms + 1s));

    op.Stop();
    QVERIFY(!op.NextDue());
    QVERIFY(op.Act(t0 + 1h, device).empty());
}

void TestSim::operatorChancesFollowTheSeed()
{
    struct Drawn
    {
        bool used;
        bool blank;
        std::optional<int> refusedBlock;
        bool operator==(const Drawn &) const = default;
    };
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
            const auto acted = op.Act(t0, device);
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
    QVERIFY(used > 0 && used < 20);
    QVERIFY(refusing > 0 && refusing < 20);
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

void TestSim::executableSwapsCards()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("COM1");

    QProcess proc;
    proc.start(QStringLiteral(ORVEL_READER_SIM_EXE),
               {"--link", link, "--swap", "100", "--hold", "50", "--cards", "1", "--used-chance",
                "1", "--used-card", "mode0:12:3456789A", "--seed", "5", "--verbose"});
    QVERIFY(proc.waitForStarted(3000));
    QVERIFY(proc.waitForReadyRead(3000));
    QVERIFY(QString::fromLocal8Bit(proc.readLine()).trimmed().startsWith("/dev/"));

    {
        LineClient line(link.toStdString());
        QVERIFY(line.isOpen());
        QVERIFY(probeUntil(line, true, 3000));
        const QByteArray card = line.exchange("K01F");
        QCOMPARE(card.size(), 19);
        QCOMPARE(field(card, 7, 2) + field(card, 9, 8), QByteArray("123456789A"));
        QVERIFY(probeUntil(line, false, 3000));
        QTest::qWait(300);
        QVERIFY(line.exchange("K01G0").size() != 17); // one card only
    }

    proc.terminate();
    QVERIFY(proc.waitForFinished(3000));
    QCOMPARE(proc.exitCode(), 0);
    const QByteArray log = proc.readAllStandardError();
    QVERIFY2(log.contains("card 1 placed, used: 00148C40"), log.constData());
    QVERIFY2(log.contains("card 1 taken away, not written:"), log.constData());
}

void TestSim::executableTakesSwapOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no hold, no limit") << QStringList{"--swap", "1500"};
    QTest::newRow("zero times, zero cards")
        << QStringList{"--swap", "0", "--hold", "0", "--cards", "0"};
    QTest::newRow("chances 0 and 1")
        << QStringList{"--swap", "0", "--refuse-chance", "0", "--used-chance", "1"};
    QTest::newRow("chances with a point")
        << QStringList{"--swap", "0", "--refuse-chance", ".5", "--used-chance", "1.0"};
    QTest::newRow("highest seed, two used cards")
        << QStringList{"--swap",      "0",     "--seed",      "4294967295",
                       "--used-card", "blank", "--used-card", "mode2:0020040201:0000000001"};
    QTest::newRow("name=value, swap given last")
        << QStringList{"--hold=10", "--cards=3", "--swap=600000"};
}

void TestSim::executableTakesSwapOptions()
{
    QFETCH(QStringList, args);
    QProcess proc;
    proc.start(QStringLiteral(ORVEL_READER_SIM_EXE), args);
    QVERIFY(proc.waitForStarted(3000));
    QVERIFY2(proc.waitForReadyRead(3000), proc.readAllStandardError().constData());
    QVERIFY(QString::fromLocal8Bit(proc.readLine()).startsWith("/dev/"));
    proc.terminate();
    QVERIFY(proc.waitForFinished(3000));
    QCOMPARE(proc.exitCode(), 0);
}

void TestSim::executableRejectsBadSwapOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("named");

    auto bad = [](const char *name, QStringList args, const char *option) {
        QTest::newRow(name) << args << QString(option);
    };
    bad("swap not a number", {"--swap", "1.5s"}, "--swap");
    bad("swap negative", {"--swap", "-1"}, "--swap");
    bad("swap too long", {"--swap", "600001"}, "--swap");
    bad("swap without a value", {"--swap"}, "--swap");
    bad("hold without swap", {"--hold", "100"}, "--hold");
    bad("seed without swap", {"--card", "blank", "--seed", "3"}, "--seed");
    bad("hold with a sign", {"--swap", "0", "--hold", "+5"}, "--hold");
    bad("chance above 1", {"--swap", "0", "--refuse-chance", "1.5"}, "--refuse-chance");
    bad("chance negative", {"--swap", "0", "--refuse-chance", "-0.1"}, "--refuse-chance");
    bad("chance nan", {"--swap", "0", "--used-chance", "nan"}, "--used-chance");
    bad("chance with an exponent", {"--swap", "0", "--used-chance", "1e-1"}, "--used-chance");
    bad("chance of a lone point", {"--swap", "0", "--used-chance", "."}, "--used-chance");
    bad("used card none", {"--swap", "0", "--used-card", "none"}, "--used-card");
    bad("used card too short", {"--swap", "0", "--used-card", "mode0:1:00000001"}, "--used-card");
    bad("seed too big", {"--swap", "0", "--seed", "4294967296"}, "--seed");
    bad("cards negative", {"--swap", "0", "--cards", "-1"}, "--cards");
    bad("cards too many", {"--swap", "0", "--cards", "1000001"}, "--cards");
}

void TestSim::executableRejectsBadSwapOptions()
{
    QFETCH(QStringList, args);
    QFETCH(QString, named);
    QProcess proc;
    proc.start(QStringLiteral(ORVEL_READER_SIM_EXE), args);
    QVERIFY(proc.waitForFinished(3000));
    QCOMPARE(proc.exitCode(), 2);
    QCOMPARE(proc.readAllStandardOutput(), QByteArray());
    const QList<QByteArray> lines = proc.readAllStandardError().split('\n');
    const QByteArray start = "orvel-reader-sim: " + named.toUtf8();
    const QByteArray first = lines.at(0);
    QVERIFY2(first.startsWith(start) && first.size() > start.size() &&
                 (first[start.size()] == ' ' || first[start.size()] == ':'),
             first.constData());
}

QTEST_GUILESS_MAIN(TestSim)
#include "tst_sim.moc"
