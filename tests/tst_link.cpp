// The link over a real pseudo-terminal, with a scripted raw peer on the
// master side: bytes on the wire, framing, time budget, exclusivity, line
// state, and handlers that run during an exchange's wait.

#include "link/readerline.h"
#include "link/seriallink.h"
#include "link/tickcount.h"
#include "ptypeer.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

using namespace comms;

Q_DECLARE_METATYPE(comms::ExchangeStatus)
Q_DECLARE_METATYPE(comms::OpenError)

namespace {

const QString kSettings = QStringLiteral("19200,e,8,1");

// A peer and a link whose COM numbers all resolve to the peer's slave.
struct Rig
{
    explicit Rig(const termios *initial = nullptr) : peer(initial)
    {
        link.SetPortResolver([this](int) { return peer.slaveName(); });
    }
    bool open(const QString &settings = kSettings) { return link.OpenPort(1, settings); }

    PtyPeer peer;
    SerialLink link;
};

QByteArray Text(const SerialLink &link)
{
    return QByteArray::fromStdString(link.ResponseText());
}

termios SlaveState(const PtyPeer &peer)
{
    termios t{};
    ::tcgetattr(peer.slaveFd(), &t);
    return t;
}

// Process CPU time, user and system, in milliseconds.
qint64 CpuMs()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

// Whether call() handled pending events, as an exchange does while it waits
// for an answer: a zero timer started before fires only in an event loop.
bool HandlesEvents(const std::function<void()> &call)
{
    bool fired = false;
    QTimer probe;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&fired] { fired = true; });
    probe.start();
    call();
    return fired;
}

} // namespace

class TestLink : public QObject
{
    Q_OBJECT

  private slots:
    void requestOnTheWire_data();
    void requestOnTheWire();
    void answers_data();
    void answers();
    void silentLineKeepsLastAnswer();
    void staleInputIsPurged();
    void chatteringLineIsCutOff();
    void answerInTimeCountsAfterASlowHandler();
    void budgetSurvivesClockWrap();
    void openFailures_data();
    void openFailures();
    void portNumberResolves();
    void heldInThisProcess_data();
    void heldInThisProcess();
    void heldByAnotherProcess_data();
    void heldByAnotherProcess();
    void lineSettings_data();
    void lineSettings();
    void closeDuringExchange();
    void reentrantExchangeIsRefused();
    void hangUpDuringExchange();
    void readerLease();
    void trace();
};

void TestLink::requestOnTheWire_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("identify") << QByteArray("K01B") << QByteArray::fromHex("094B30314230310D");
    QTest::newRow("set mode 0") << QByteArray("K01A0") << QByteArray::fromHex("094B3031413033320D");
    QTest::newRow("block write") << QByteArray("K01G30123ABCD")
                                 << QByteArray("\tK01G30123ABCD33\r");
}

void TestLink::requestOnTheWire()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, wire);
    Rig rig;
    QVERIFY(rig.open());
    rig.peer.reply(QByteArray("\n0A\r"));
    QVERIFY(rig.link.ExchangeCommand(command.toStdString()));
    QCOMPARE(rig.peer.received(), wire);
    QCOMPARE(rig.link.LastStatus(), ExchangeStatus::Ok);
    QCOMPARE(rig.link.ResponseLength(), 4);
    QCOMPARE(Text(rig.link), QByteArray("\n0A\r"));
    QCOMPARE(rig.link.ResponseChecksumText(), std::string("0A"));
}

void TestLink::answers_data()
{
    QTest::addColumn<QByteArrayList>("chunks"); // 30 ms apart
    QTest::addColumn<bool>("ok");
    QTest::addColumn<ExchangeStatus>("status");
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("text"); // empty: kept from before

    const QByteArray none;
    QTest::newRow("shortest answer")
        << QByteArrayList{"\n0A\r"} << true << ExchangeStatus::Ok << 4 << QByteArray("\n0A\r");
    const QByteArray serial = AnswerFrame("K01B12345678");
    QTest::newRow("identify answer")
        << QByteArrayList{serial} << true << ExchangeStatus::Ok << 16 << serial;
    QTest::newRow("wrong checksum") << QByteArrayList{"\n0B\r"} << false
                                    << ExchangeStatus::BadChecksum << 4 << QByteArray("\n0B\r");
    QTest::newRow("lower-case checksum")
        << QByteArrayList{"\n03a\r"} << false << ExchangeStatus::BadChecksum << 5
        << QByteArray("\n03a\r");
    QTest::newRow("zero byte inside") << QByteArrayList{QByteArray("\nA\0B09\r", 7)} << true
                                      << ExchangeStatus::Ok << 7 << QByteArray("\nA");
    const QByteArray split = AnswerFrame("K01F0012345678");
    QTest::newRow("split across writes")
        << QByteArrayList{split.left(1), split.mid(1, 7), split.mid(8)} << true
        << ExchangeStatus::Ok << int(split.size()) << split;
    QTest::newRow("CR inside content") << QByteArrayList{"\nA\rB7\r"} << false
                                       << ExchangeStatus::BadChecksum << 3 << QByteArray("\nA\r");
    QTest::newRow("junk before LF")
        << QByteArrayList{"X\n0A\r"} << false << ExchangeStatus::Timeout << 5 << none;

    QByteArray junk(1024, 'X');
    junk[0] = 'Y';
    junk[500] = '\r';
    junk[1023] = '\r';
    QTest::newRow("frame after 1024 junk bytes") << QByteArrayList{junk, "\n0A\r"} << true
                                                 << ExchangeStatus::Ok << 4 << QByteArray("\n0A\r");
    // LF + 1030 content bytes + CR: by the CR the LF has been overwritten.
    QTest::newRow("CR after the buffer wrapped")
        << QByteArrayList{"\n" + QByteArray(1030, 'A') + "\r"} << false << ExchangeStatus::Timeout
        << 8 << none;
    // 1024 bytes exactly: the store index is back at 0 when the CR lands,
    // and the closing zero byte goes over the LF.
    const QByteArray full = AnswerFrame(QByteArray(1020, 'B'));
    QTest::newRow("frame of exactly 1024 bytes")
        << QByteArrayList{full} << false << ExchangeStatus::BadChecksum << 0 << QByteArray("");
}

void TestLink::answers()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(bool, ok);
    QFETCH(ExchangeStatus, status);
    QFETCH(int, length);
    QFETCH(QByteArray, text);

    Rig rig;
    QVERIFY(rig.open());
    const QByteArray before = AnswerFrame("K01VBEFORE");
    rig.peer.reply(before);
    QVERIFY(rig.link.ExchangeCommand("K01V"));

    std::vector<PtyPeer::Chunk> script;
    for (const auto &c : chunks)
        script.push_back({c, script.empty() ? 0 : 30});
    rig.peer.reply(script);
    QCOMPARE(rig.link.ExchangeCommand("K01F"), ok);
    QCOMPARE(rig.link.LastStatus(), status);
    QCOMPARE(rig.link.ResponseLength(), length);
    QCOMPARE(Text(rig.link), text.isNull() ? before : text);
}

void TestLink::silentLineKeepsLastAnswer()
{
    Rig rig;
    QVERIFY(rig.open());
    const QByteArray before = AnswerFrame("K01A00");
    rig.peer.reply(before);
    QVERIFY(rig.link.ExchangeCommand("K01A"));

    int ticks = 0;
    QTimer tick;
    tick.setInterval(20);
    connect(&tick, &QTimer::timeout, this, [&] { ticks += rig.link.InExchange() ? 1 : 0; });
    tick.start();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!rig.link.ExchangeCommand("K01F"));
    const qint64 took = clock.elapsed();
    tick.stop();

    // 28 ms of sending pauses, then just over 300 ms of silence.
    QVERIFY2(took >= 328, qPrintable(QString::number(took)));
    QVERIFY2(took < 1000, qPrintable(QString::number(took)));
    QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    QCOMPARE(rig.link.LastStatus(), ExchangeStatus::Timeout);
    QCOMPARE(rig.link.ResponseLength(), 0);
    QCOMPARE(Text(rig.link), before);
    QCOMPARE(rig.peer.requests(), 2);
    // A reader that says nothing has not gone away.
    QVERIFY(rig.link.IsOpen());
}

void TestLink::staleInputIsPurged()
{
    Rig rig;
    QVERIFY(rig.open());
    rig.peer.send(AnswerFrame("STALE"));
    QTest::qWait(50); // let it reach the port's buffers
    const QByteArray fresh = AnswerFrame("FRESH");
    rig.peer.reply({{fresh, 20}});
    QVERIFY(rig.link.ExchangeCommand("K01F"));
    QCOMPARE(Text(rig.link), fresh);
}

void TestLink::chatteringLineIsCutOff()
{
    Rig rig;
    QVERIFY(rig.open());
    rig.peer.floodOnRequest(3000);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!rig.link.ExchangeCommand("K01F"));
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(rig.link.LastStatus(), ExchangeStatus::Timeout);
}

// A handler that runs during the wait and holds the thread past the budget
// (a slow database call, a starved machine) does not turn an answer that
// came in time into a timeout.
void TestLink::answerInTimeCountsAfterASlowHandler()
{
    Rig rig;
    QVERIFY(rig.open());
    const QByteArray answer = AnswerFrame("K01A01");
    rig.peer.reply({{answer, 20}});
    QTimer::singleShot(0, &rig.link, [] { QThread::msleep(450); });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(rig.link.ExchangeCommand("K01A"));
    QVERIFY(clock.elapsed() >= 450);
    QCOMPARE(Text(rig.link), answer);
}

void TestLink::budgetSurvivesClockWrap()
{
    Rig rig;
    QVERIFY(rig.open());
    // The clock passes 2^32 about 70 ms into the wait.
    const std::uint32_t base = TickCount();
    rig.link.SetClock([base] { return TickCount() - base - 100u; });
    QTimer::singleShot(3000, &rig.link, [&] { rig.link.ClosePort(); }); // ends a wait that hangs
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!rig.link.ExchangeCommand("K01F"));
    const qint64 took = clock.elapsed();
    QCOMPARE(rig.link.LastStatus(), ExchangeStatus::Timeout);
    QVERIFY2(took >= 328 && took < 1000, qPrintable(QString::number(took)));
}

void TestLink::openFailures_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<OpenError>("error");
    QTest::newRow("no such node") << QStringLiteral("/dev/orvel-no-such-tty")
                                  << OpenError::NoDevice;
    // Something that opens but is no terminal is not taken for a missing
    // device.
    QTest::newRow("/dev/null") << QStringLiteral("/dev/null") << OpenError::NotSerial;
    QTest::newRow("/dev/zero") << QStringLiteral("/dev/zero") << OpenError::NotSerial;
    static QTemporaryFile file; // lives on for the rows
    QVERIFY(file.open());
    QTest::newRow("regular file") << file.fileName() << OpenError::NotSerial;
}

void TestLink::openFailures()
{
    QFETCH(QString, device);
    QFETCH(OpenError, error);
    SerialLink link;
    link.SetPortResolver([device](int) { return device; });
    QVERIFY(!link.OpenPort(3, kSettings));
    QCOMPARE(link.LastOpenError(), error);
    QCOMPARE(link.LastOpenDevice(), device);
    QVERIFY(!link.IsOpen());
    // Refused at once: it does not wait out the answer budget.
    bool result = true;
    QVERIFY(!HandlesEvents([&] { result = link.ExchangeCommand("K01B"); }));
    QVERIFY(!result);
    QCOMPARE(link.LastStatus(), ExchangeStatus::NotOpen);
    link.ClosePort(); // harmless
}

void TestLink::portNumberResolves()
{
    QCOMPARE(SerialLink::DefaultDevice(1), QStringLiteral("/dev/ttyS0"));
    QCOMPARE(SerialLink::DefaultDevice(12), QStringLiteral("/dev/ttyS11"));

    SerialLink link;
    link.OpenPort(77, kSettings);
    QCOMPARE(link.LastOpenDevice(), QStringLiteral("/dev/ttyS76"));
    link.ClosePort();

    int asked = 0;
    link.SetPortResolver([&](int n) {
        asked = n;
        return QStringLiteral("/dev/orvel-no-such-tty");
    });
    QVERIFY(!link.OpenPort(12, kSettings));
    QCOMPARE(asked, 12);
    link.SetPortResolver({});
    link.OpenPort(77, kSettings);
    QCOMPARE(link.LastOpenDevice(), QStringLiteral("/dev/ttyS76"));
    link.ClosePort();
}

// A second name for the same device (a port map may point at a by-id link
// while another program uses the node itself) must not get around the hold.
void TestLink::heldInThisProcess_data()
{
    QTest::addColumn<bool>("viaSymlink");
    QTest::newRow("same path") << false;
    QTest::newRow("through a symlink") << true;
}

namespace {

QString OtherName(const QTemporaryDir &dir, const QString &device, bool viaSymlink)
{
    if (!viaSymlink) return device;
    const QString name = dir.filePath(QStringLiteral("ttyOrvel"));
    return QFile::link(device, name) ? name : QString();
}

} // namespace

void TestLink::heldInThisProcess()
{
    QFETCH(bool, viaSymlink);
    Rig rig;
    QTemporaryDir dir;
    const QString other = OtherName(dir, rig.peer.slaveName(), viaSymlink);
    QVERIFY(!other.isEmpty());
    QVERIFY(rig.open());
    SerialLink second;
    second.SetPortResolver([&](int) { return other; });
    QVERIFY(!second.OpenPort(1, kSettings));
    QCOMPARE(second.LastOpenError(), OpenError::Busy);

    // The holder is undisturbed by the attempt.
    rig.peer.reply(QByteArray("\n0A\r"));
    QVERIFY(rig.link.ExchangeCommand("K01B"));

    rig.link.ClosePort();
    QVERIFY(second.OpenPort(1, kSettings));
    QVERIFY(!rig.open());
    QCOMPARE(rig.link.LastOpenError(), OpenError::Busy);
}

void TestLink::heldByAnotherProcess_data()
{
    heldInThisProcess_data();
}

void TestLink::heldByAnotherProcess()
{
    QFETCH(bool, viaSymlink);
    Rig rig;
    QTemporaryDir dir;
    const QString other = OtherName(dir, rig.peer.slaveName(), viaSymlink);
    QVERIFY(!other.isEmpty());

    QProcess holder;
    holder.start(QStringLiteral(LINKTEST_HOLDER), {other});
    QVERIFY(holder.waitForStarted());
    QVERIFY(holder.waitForReadyRead(5000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("open"));
    QVERIFY(!rig.open());
    QCOMPARE(rig.link.LastOpenError(), OpenError::Busy);

    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(5000));
    QCOMPARE(holder.exitCode(), 0);
    QVERIFY(rig.open());

    QProcess second;
    second.start(QStringLiteral(LINKTEST_HOLDER), {other});
    QVERIFY(second.waitForFinished(5000));
    QCOMPARE(second.exitCode(), 1);
    QCOMPARE(second.readAllStandardOutput().trimmed(), QByteArray("busy"));
}

void TestLink::lineSettings_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<bool>("startTwoStop");
    QTest::addColumn<bool>("applied");
    QTest::addColumn<int>("speed");
    QTest::addColumn<bool>("twoStop");
    // Parity and data bits cannot be seen on a pseudo-terminal: it keeps
    // neither. The line starts at 4800 baud with RTS/CTS and XON/XOFF flow
    // control.
    QTest::newRow("default text") << kSettings << true << true << int(B19200) << false;
    QTest::newRow("no parity, two stop")
        << QStringLiteral("9600,n,8,2") << false << true << int(B9600) << true;
    QTest::newRow("1.5 stop with 8 data bits keeps the stop bits")
        << QStringLiteral("38400,o,8,1.5") << true << true << int(B38400) << true;
    QTest::newRow("1.5 stop with 5 data bits")
        << QStringLiteral("1200,n,5,1.5") << false << true << int(B1200) << true;
    QTest::newRow("right length, no sense")
        << QStringLiteral("abcdefghijk") << true << false << int(B4800) << true;
    QTest::newRow("nine data bits")
        << QStringLiteral("19200,e,9,1") << true << false << int(B4800) << true;
    QTest::newRow("empty") << QString() << false << false << int(B4800) << false;
}

void TestLink::lineSettings()
{
    QFETCH(QString, settings);
    QFETCH(bool, startTwoStop);
    QFETCH(bool, applied);
    QFETCH(int, speed);
    QFETCH(bool, twoStop);

    termios initial{};
    cfmakeraw(&initial);
    initial.c_iflag |= ICRNL | IXON | IXOFF;
    initial.c_lflag |= ICANON | ECHO | ISIG;
    initial.c_oflag |= OPOST | ONLCR;
    initial.c_cflag |= CREAD | CRTSCTS | (startTwoStop ? CSTOPB : 0);
    initial.c_cc[VMIN] = 5;
    initial.c_cc[VTIME] = 3;
    cfsetispeed(&initial, B4800);
    cfsetospeed(&initial, B4800);
    Rig rig(&initial);
    const termios before = SlaveState(rig.peer);
    QCOMPARE(int(cfgetospeed(&before)), int(B4800));

    QVERIFY(rig.open(settings));
    const termios open = SlaveState(rig.peer);
    QCOMPARE(int(cfgetospeed(&open)), speed);
    QCOMPARE(int(cfgetispeed(&open)), speed);
    QCOMPARE(bool(open.c_cflag & CSTOPB), twoStop);
    QCOMPARE(bool(open.c_cflag & CRTSCTS), !applied);
    QCOMPARE(bool(open.c_iflag & IXON), !applied);
    QCOMPARE(bool(open.c_iflag & IXOFF), !applied);
    rig.peer.reply(QByteArray("\n0A\r"));
    QVERIFY(rig.link.ExchangeCommand("K01B"));

    rig.link.ClosePort();
    const termios after = SlaveState(rig.peer);
    QCOMPARE(after.c_iflag, before.c_iflag);
    QCOMPARE(after.c_oflag, before.c_oflag);
    QCOMPARE(after.c_cflag, before.c_cflag);
    QCOMPARE(after.c_lflag, before.c_lflag);
    QCOMPARE(int(after.c_cc[VMIN]), 5);
    QCOMPARE(int(after.c_cc[VTIME]), 3);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(after.c_cc), NCCS),
             QByteArray(reinterpret_cast<const char *>(before.c_cc), NCCS));
    QCOMPARE(int(cfgetospeed(&after)), int(B4800));
}

void TestLink::closeDuringExchange()
{
    // Raw and without echo, so that the late answer is not echoed back to
    // the peer once the port is closed.
    termios initial{};
    cfmakeraw(&initial);
    initial.c_cc[VMIN] = 4;
    initial.c_cc[VTIME] = 2;
    Rig rig(&initial);
    QVERIFY(rig.open());
    const QByteArray before = AnswerFrame("K01A01");
    rig.peer.reply(before);
    QVERIFY(rig.link.ExchangeCommand("K01A"));

    // The wait ends at the close: before a marker 100 ms behind it, long
    // before the late answer's time and the end of the answer budget.
    bool closedAtOnce = false;
    QStringList events;
    QTimer::singleShot(50, this, [&] {
        rig.link.ClosePort();
        closedAtOnce = !rig.link.IsOpen() && rig.link.InExchange();
        QTimer::singleShot(100, this, [&] {
            events << (rig.link.InExchange() ? "marker, still waiting" : "marker");
        });
    });
    rig.peer.reply({{AnswerFrame("LATE"), 150}});
    QVERIFY(!rig.link.ExchangeCommand("K01F"));
    events << "returned";
    QVERIFY(closedAtOnce);
    QCOMPARE(rig.link.LastStatus(), ExchangeStatus::NotOpen);
    QVERIFY(!rig.link.IsOpen());
    QVERIFY(!rig.link.InExchange());
    QCOMPARE(Text(rig.link), before);

    // The port really is closed: nothing more is sent, the line state is
    // back, another link can have the device.
    const QByteArray sent = rig.peer.received();
    QCOMPARE(rig.peer.requests(), 2);
    QVERIFY(!rig.link.ExchangeCommand("K01F"));
    QCOMPARE(rig.link.LastStatus(), ExchangeStatus::NotOpen);
    QTest::qWait(200);
    QCOMPARE(events, QStringList({"returned", "marker"}));
    QCOMPARE(rig.peer.received(), sent);
    QCOMPARE(int(SlaveState(rig.peer).c_cc[VMIN]), 4);
    SerialLink other;
    other.SetPortResolver([&](int) { return rig.peer.slaveName(); });
    QVERIFY(other.OpenPort(1, kSettings));
}

void TestLink::reentrantExchangeIsRefused()
{
    Rig rig;
    QVERIFY(rig.open());
    // The outer answer begins before the inner call and ends after it, so a
    // purge or a cleared buffer in between would lose it.
    const QByteArray outer = AnswerFrame("K01F0012345678");
    rig.peer.reply({{outer.left(3), 0}, {outer.mid(3), 120}});

    bool innerResult = true;
    ExchangeStatus innerStatus = ExchangeStatus::Ok;
    bool reopenRefused = false;
    QTimer::singleShot(50, this, [&] {
        innerResult = rig.link.ExchangeCommand("K01V");
        innerStatus = rig.link.LastStatus();
        reopenRefused = !rig.link.OpenPort(1, kSettings) &&
                        rig.link.LastOpenError() == OpenError::Busy && rig.link.IsOpen();
    });
    QVERIFY(rig.link.ExchangeCommand("K01F"));
    QVERIFY(!innerResult);
    QCOMPARE(innerStatus, ExchangeStatus::Busy);
    QVERIFY(reopenRefused);
    QCOMPARE(rig.link.LastStatus(), ExchangeStatus::Ok);
    QCOMPARE(Text(rig.link), outer);
    QCOMPARE(rig.peer.received(), QByteArray("\tK01F05\r"));
}

void TestLink::hangUpDuringExchange()
{
    Rig rig;
    QVERIFY(rig.open());
    // Told once, after the exchange has returned and closed the port, so a
    // listener may end the connection at once.
    QStringList reasons;
    bool quietWhenTold = false;
    connect(&rig.link, &SerialLink::lineLost, this, [&](const QString &reason) {
        reasons << reason;
        quietWhenTold = !rig.link.InExchange() && !rig.link.IsOpen();
    });
    rig.peer.hangUpOnRequest();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!rig.link.ExchangeCommand("K01F"));
    // In the line's own words: a hung-up terminal refuses writes with EIO.
    QCOMPARE(reasons, QStringList{QString::fromLocal8Bit(std::strerror(EIO))});
    QVERIFY(quietWhenTold);
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(rig.link.LastStatus(), ExchangeStatus::LineLost);
    QVERIFY(!rig.link.IsOpen());

    // Nothing keeps spinning on the dead line.
    const qint64 cpu = CpuMs();
    QTest::qWait(300);
    QVERIFY2(CpuMs() - cpu < 150, qPrintable(QString::number(CpuMs() - cpu)));
    bool result = true;
    QVERIFY(!HandlesEvents([&] { result = rig.link.ExchangeCommand("K01F"); }));
    QVERIFY(!result);
    QCOMPARE(rig.link.LastStatus(), ExchangeStatus::NotOpen);
    rig.link.ClosePort();
    QCOMPARE(reasons.size(), 1);
}

// The line as a procedure's reader: a lease opens the port it was given,
// exchanges and closes it, and refuses the wire once its connection ended.
void TestLink::readerLease()
{
    Rig rig;
    ReaderLine line(rig.link);
    line.SetPort(1, kSettings);
    ReaderLine::Lease lease(line, ReaderLine::Owner::Connect);
    QVERIFY(lease);
    cards::Reader &reader = lease;
    QVERIFY(reader.Open());
    QVERIFY(rig.link.IsOpen());

    const QByteArray serial = AnswerFrame("K01B0000BEEF");
    rig.peer.reply(serial);
    QVERIFY(reader.ExchangeCommand("K01B"));
    QCOMPARE(rig.peer.received(), QByteArray("\tK01B01\r"));
    QCOMPARE(reader.ResponseLength(), 16);
    QCOMPARE(QByteArray::fromStdString(reader.ResponseText()), serial);
    reader.ClearResponseText();
    QCOMPARE(rig.link.ResponseText(), std::string());
    QCOMPARE(reader.ResponseLength(), 16);
    QVERIFY(!reader.ExchangeCommand("K01B"));
    QCOMPARE(reader.ResponseText(), std::string());
    QCOMPARE(rig.peer.requests(), 2);

    lease.BeginSession();
    QVERIFY(line.Live());
    QVERIFY(!reader.SessionEnded());
    line.EndSession();
    QVERIFY(reader.SessionEnded());
    // The port is still open, but no longer this routine's.
    QVERIFY(rig.link.IsOpen());
    rig.peer.reply(serial);
    QVERIFY(!reader.ExchangeCommand("K01B"));
    QVERIFY(!reader.Open());
    QTest::qWait(50);
    QCOMPARE(rig.peer.requests(), 2);
    reader.Close();
    QVERIFY(!rig.link.IsOpen());
}

void TestLink::trace()
{
    QTemporaryFile file;
    QVERIFY(file.open());
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file.handle(), STDERR_FILENO);
    {
        Rig rig;
        rig.link.SetTrace(true);
        rig.open();
        rig.peer.reply(QByteArray("\n0B\r"));
        rig.link.ExchangeCommand("K01B");
        rig.link.ClosePort();
        // Values from outside are cut to their start and their length.
        rig.open(kSettings + QString(1 << 20, u'x'));
        rig.peer.reply("\n" + QByteArray(200, 'A') + "\r");
        rig.link.ExchangeCommand("K01F");
        rig.link.ClosePort();
        rig.link.SetTrace(false);
        rig.open();
        rig.link.ClosePort();
    }
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);

    file.seek(0);
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    QCOMPARE(lines.size(), 6);
    QVERIFY2(lines[0].contains("open COM1 /dev/pts/") && lines[0].contains("\"19200,e,8,1\": ok"),
             lines[0]);
    QVERIFY2(lines[1].contains("K01B -> <LF>0B<CR> bad checksum (expected 0A) len=4"), lines[1]);
    QVERIFY2(lines[2].contains("close COM1"), lines[2]);
    for (const QByteArray &line : lines)
        QVERIFY2(line.size() < 300, line.left(300));
    QVERIFY2(lines[3].contains("\"19200,e,8,1xxx") &&
                 lines[3].contains("... (1048587 characters)\": ok"),
             lines[3]);
    QVERIFY2(lines[4].contains("K01F -> <LF>AAA") &&
                 lines[4].contains("A... (202 bytes) bad checksum"),
             lines[4]);
}

QTEST_GUILESS_MAIN(TestLink)
#include "tst_link.moc"
