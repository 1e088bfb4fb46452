// Connecting to the simulated reader, the mode page it reports, and ending
// the connection, also in the middle of a poll. Judged by the reader's
// request log, the settings store and the controls.

#include "guirig.h"

#include "app/settingsstore.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QFileInfo>
#include <QTabWidget>
#include <QTest>

#include <array>
#include <climits>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Drives the main window's connect and disconnect against a simulated reader through GuiRig. Each
// test builds a rig, may script faults, delays or observers on the reader, acts through Connect, a
// click or a close, and then checks the reader's request log, control texts, timers, beeper tones,
// link state and settings store. The data-driven tests take their rows from the cases:: tables
// that tst_connectpoll also uses. FileWrites counts store saves through inotify. kModeTexts holds
// the pnMode caption for each page index.
const std::array<QString, 4> kModeTexts = {
    QStringLiteral("0 : Normal 1 Page Mode"),
    QStringLiteral("1 : ORVEL 2 Page Mode"),
    QStringLiteral("2 : Normal 2 Page Mode"),
    QStringLiteral("3 : Normal All Block Mode"),
};

// Counts the times a file is written in place or renamed into place, which
// the file's content alone cannot tell when the same values are written.
class FileWrites
{
  public:
    // The watch is on the store's directory, not on the file, because a file renamed into place is
    // a new inode that a watch on the old file would not follow. Only the base name is kept, since
    // that is what the directory's events carry.
    explicit FileWrites(const QString &path)
        : m_name(QFileInfo(path).fileName().toLocal8Bit()),
          m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // If inotify_init1 fails, m_fd stays negative and nothing is watched; valid() reports this
        // so a test can reject the rig before relying on count().
        if (m_fd >= 0)
            inotify_add_watch(m_fd, QFile::encodeName(QFileInfo(path).path()).constData(),
                              IN_CLOSE_WRITE | IN_MOVED_TO);
    }
    ~FileWrites()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool valid() const { return m_fd >= 0; }
    // Drains every queued event and adds matches to m_count, so each call returns the running
    // total since construction, not the writes since the last call. Because the descriptor is
    // non-blocking, read returns -1 once the queue is empty, which ends the loop.
    int count()
    {
        // Has room for 16 events that carry names of the maximum length. The alignment lets the
        // cast below read each header at a properly aligned address.
        alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buffer + at);
                // Events with len 0 concern the directory itself. A temporary file that is written
                // and then renamed counts only once, through IN_MOVED_TO under the store's own
                // name.
                if (e->len > 0 && m_name == e->name) ++m_count;
                // Each record is variable length: a header followed by len bytes of padded name,
                // so the next record starts after both.
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return m_count;
    }

  private:
    QByteArray m_name;
    int m_fd;
    int m_count = 0;
};

// The two settings as the store file holds them now (0 / empty: none).
std::pair<int, QString> StoredSettings(const GuiRig &rig)
{
    // Opened read-only on every call, so the result shows the file as it is now rather than any
    // state cached by the window.
    const auto reg =
        store::SettingsStore::Open(rig.storePath(), store::SettingsStore::Access::Read);
    const QString key = QString::fromLatin1(store::kSettingsKey);
    const auto port = reg.readInteger(key, QStringLiteral("CommNo"));
    const auto line = reg.readText(key, QStringLiteral("BaudRate"));
    return {port ? *port.value : 0, line ? *line.value : QString()};
}

// Builds an expected request log of one command repeated; a times value of 0 or less gives an
// empty list.
QStringList Repeat(const QString &command, int times)
{
    QStringList out;
    for (int i = 0; i < times; ++i)
        out << command;
    return out;
}

} // namespace

class TestConnect : public QObject
{
    Q_OBJECT

  private slots:
    void identify_data();
    void identify();
    void modePage_data();
    void modePage();
    void otherPort_data();
    void otherPort();
    void openingFails_data();
    void openingFails();
    void linkIndicatorColours();
    void endConnection_data();
    void endConnection();
    void endDuringPoll_data();
    void endDuringPoll();
};

void TestConnect::identify_data()
{
    cases::AddRows(cases::kIdentify);
}

void TestConnect::identify()
{
    QFETCH(int, row);
    const cases::IdentifyCase &c = cases::kIdentify[row];
    // kNever becomes the simulator's unlimited count, so no K01B is ever answered; otherwise it is
    // the number of K01B requests left unanswered before one gets a reply.
    const int silent = c.silentIdentifies == cases::kNever ? sim::kForever : c.silentIdentifies;
    const bool connects = c.connects;

    GuiRig rig;
    rig.reader.SetAnswerDelay(20); // every exchange waits a little, with events flowing
    // With silent 0 no fault is added, so the first K01B is answered.
    if (silent != 0) rig.reader.AddFault(sim::Fault::Silent, sim::Match::Exact("K01B"), silent);
    // Created before Connect, so only the connect's own saves are counted.
    FileWrites writes(rig.storePath());
    QVERIFY(writes.valid());

    // The busy pointer as the connect's own exchanges see it.
    bool busyPointer = false;
    // The 1 ms timer fires only while Connect lets events run, which the 20 ms answer delay
    // provides. busyPointer latches true once any sample sees the wait cursor.
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, &sample, [&] {
        if (const QCursor *cursor = QApplication::overrideCursor())
            busyPointer = busyPointer || cursor->shape() == Qt::WaitCursor;
    });
    sample.start(1);

    QCOMPARE(rig.Connect(), connects);
    sample.stop();
    QVERIFY(busyPointer);
    // The override cursor is removed again whether the connect succeeds or fails.
    QVERIFY(!QApplication::overrideCursor());

    // Unlimited silence ends after 3 K01B requests. A finite count adds one answered try: with
    // silent 1 the log starts K01B, K01B.
    const int tries = silent == sim::kForever ? 3 : silent + 1;
    QStringList expected = Repeat(QStringLiteral("K01B"), tries);
    // On success the identification's K01V and K01A come next, followed by the page change's mode
    // command for page 0.
    if (connects)
        expected << "K01V"
                 << "K01A"
                 << "K01A0";
    QCOMPARE(rig.Commands(), expected);

    if (connects) {
        QCOMPARE(rig.Text("pnMsg"), QStringLiteral("Connect Ok."));
        QCOMPARE(rig.Text("pnSerial"), QStringLiteral("S/N : 00012345"));
        QCOMPARE(rig.Text("pnVersion"), QStringLiteral("VER : 01.00-01"));
        QCOMPARE(rig.Text("btnConnect"), QStringLiteral("&DisConnect"));
        QVERIFY(rig.Get("pagMain")->isEnabled());
        QVERIFY(!rig.Get("cmbCom")->isEnabled());
        QVERIFY(rig.Timer("tmrBusy")->isActive());
        QVERIFY(rig.link.IsOpen());
        QCOMPARE(rig.beeper.tones(), Tones{kHighBeep});
        // A successful connect saves exactly once, giving port 1 and the line settings; a failed
        // one saves nothing and leaves both values absent.
        QCOMPARE(writes.count(), 1);
        QCOMPARE(StoredSettings(rig), std::make_pair(1, QStringLiteral("19200,e,8,1")));
    } else {
        QCOMPARE(rig.Text("pnMsg"), QStringLiteral("Connect Error !"));
        QCOMPARE(rig.Text("pnSerial"), QStringLiteral("S/N : ________"));
        QCOMPARE(rig.Text("pnVersion"), QStringLiteral("VER : __.__-__"));
        QCOMPARE(rig.Text("btnConnect"), QStringLiteral("1. &Connect"));
        QVERIFY(!rig.Get("pagMain")->isEnabled());
        QVERIFY(rig.Get("cmbCom")->isEnabled());
        QVERIFY(!rig.Timer("tmrBusy")->isActive());
        QVERIFY(!rig.link.IsOpen());
        QCOMPARE(rig.beeper.tones(), Tones{kLowBeep});
        QCOMPARE(writes.count(), 0);
        QCOMPARE(StoredSettings(rig), std::make_pair(0, QString()));
    }
}

void TestConnect::modePage_data()
{
    cases::AddRows(cases::kModeDigits);
}

void TestConnect::modePage()
{
    QFETCH(int, row);
    const cases::ModeDigitCase &c = cases::kModeDigits[row];
    const int startPage = c.startPage;
    const int page = c.page;

    // The simulated reader starts in c.readerMode. When c.reported is set, the K01A answer is
    // scripted with that digit instead, so the page can follow a digit the reader's own mode would
    // not give.
    GuiRig rig(c.readerMode);
    if (c.reported)
        rig.reader.SetScriptedAnswer(sim::Match::Exact("K01A"),
                                     GuiRig::Answer("K01A" + std::string(c.reported)));
    auto *pages = rig.Get<QTabWidget>("pagMain");
    pages->setCurrentIndex(startPage); // disconnected: no page change runs
    QVERIFY(rig.Commands().isEmpty());

    QVERIFY(rig.Connect());
    QCOMPARE(pages->currentIndex(), page);
    // The pnMode caption is looked up by the page the connect ended on.
    QCOMPARE(rig.Text("pnMode"), kModeTexts.at(static_cast<std::size_t>(page)));
    // The page's mode command once, at the very end of the connect.
    const QString modeCommand = QStringLiteral("K01A%1").arg(page);
    QCOMPARE(rig.Commands(), QStringList({"K01B", "K01V", "K01A", modeCommand}));
    // The mode command sent at the end of the connect also switched the simulated reader to that
    // page's mode.
    QCOMPARE(rig.reader.Mode(), page);

    if (c.polls) {
        QVERIFY(rig.WaitForCommand(QStringLiteral("K01F")));
    } else {
        // Without polling, the read timer stays off and one second or more passes with no request.
        QVERIFY(!rig.Timer("tmrRead")->isActive());
        QCOMPARE(rig.CommandsDuring(1200), QStringList()); // a tick would have come
    }
}

void TestConnect::otherPort_data()
{
    QTest::addColumn<int>("downs"); // Down presses on the port selector from COM1
    QTest::addColumn<bool>("connects");

    QTest::newRow("COM2, no device behind it") << 1 << false;
    QTest::newRow("COM3, the reader") << 2 << true;
}

void TestConnect::otherPort()
{
    QFETCH(int, downs);
    QFETCH(bool, connects);

    GuiRig rig;
    FileWrites writes(rig.storePath());
    const QByteArray before = rig.storeBytes();
    auto *com = rig.Get<QComboBox>("cmbCom");
    // Focus lets the key presses reach the selector. Each Down moves one entry, and the port
    // number is the index plus one: two presses give index 2, which is COM3.
    com->setFocus();
    for (int i = 0; i < downs; ++i)
        QTest::keyClick(com, Qt::Key_Down);
    QCOMPARE(com->currentIndex(), downs);
    QCOMPARE(rig.window->portNumber(), downs + 1);
    // Choosing a port stores nothing.
    QCOMPARE(rig.storeBytes(), before);
    QCOMPARE(writes.count(), 0);

    // Only a successful connect stores the chosen port, and it does so with one write.
    QCOMPARE(rig.Connect(), connects);
    if (connects) {
        QCOMPARE(StoredSettings(rig).first, downs + 1);
        QCOMPARE(writes.count(), 1);
    } else {
        // The port does not open: no exchange at all.
        QCOMPARE(rig.Commands(), QStringList());
        QCOMPARE(rig.Text("pnMsg"), QStringLiteral("Connect Error !"));
        QCOMPARE(rig.beeper.tones(), Tones{kLowBeep});
        QVERIFY(com->isEnabled());
        // After a failed connect the link indicator is red.
        QCOMPARE(rig.Fill("shComm"), kRedFill);
        QCOMPARE(rig.storeBytes(), before);
        QCOMPARE(writes.count(), 0);
    }
}

void TestConnect::openingFails_data()
{
    cases::AddRows(cases::kOpenings);
}

// The reader's device goes away before an opening of the port: the connect
// ends as a failed one, whatever it showed by then.
void TestConnect::openingFails()
{
    QFETCH(int, row);
    const cases::OpeningCase &c = cases::kOpenings[row];
    GuiRig rig;
    // The path the simulated reader is reachable through; unlinking it makes the next opening of
    // the port fail.
    const std::string device = rig.readerLink().toStdString();
    // Gone after the request that comes before the opening; the opening
    // before it still holds the port.
    const std::string before = c.failing == 2 ? "K01B" : "K01V";
    // Failing 1 removes the device before any opening, so nothing is sent. Failing 2 removes it
    // while K01B is handled, so the second opening fails; failing 3 removes it at K01V, so the
    // third opening fails.
    if (c.failing == 1)
        ::unlink(device.c_str());
    else
        rig.reader.SetObserver([device, before](const sim::Request &request, const std::string &) {
            if (request.command == before) ::unlink(device.c_str());
        });

    QVERIFY(!rig.Connect());
    // The observer is cleared so it cannot unlink the restored device during the later connect.
    rig.reader.SetObserver({});
    QStringList commands;
    for (const char *command : c.commands)
        commands << command;
    QCOMPARE(rig.Commands(), commands);
    QCOMPARE(rig.Text("pnMsg"), QStringLiteral("Connect Error !"));
    // The serial is shown once K01B was answered (failing 2 or more), and the version once K01V
    // was (failing 3).
    QCOMPARE(rig.Text("pnSerial"),
             c.failing >= 2 ? QStringLiteral("S/N : 00012345") : QStringLiteral("S/N : ________"));
    QCOMPARE(rig.Text("pnVersion"),
             c.failing >= 3 ? QStringLiteral("VER : 01.00-01") : QStringLiteral("VER : __.__-__"));
    QCOMPARE(rig.Text("btnConnect"), QStringLiteral("1. &Connect"));
    QVERIFY(!rig.window->connected());
    QVERIFY(!rig.link.IsOpen());
    QVERIFY(!rig.Get("pagMain")->isEnabled());
    QVERIFY(!rig.Timer("tmrBusy")->isActive());
    QVERIFY(rig.Get("cmbCom")->isEnabled());
    QCOMPARE(rig.Fill("shComm"), kRedFill);
    QCOMPARE(rig.beeper.tones(), Tones{kLowBeep});
    QVERIFY(!QApplication::overrideCursor());
    // After the failure nothing is sent: no retry and no poll.
    QCOMPARE(rig.CommandsDuring(1000), QStringList());

    // The device back: the button starts a new connect.
    QVERIFY(rig.reader.LinkAt(device));
    QVERIFY(rig.Connect());
}

void TestConnect::linkIndicatorColours()
{
    GuiRig rig;
    // With the blinking's ticks held back, the colour is the one the
    // connect itself leaves.
    rig.Timer("tmrBusy")->blockSignals(true);
    QCOMPARE(rig.Fill("shComm"), kRedFill);
    QVERIFY(rig.Connect());
    QCOMPARE(rig.Fill("shComm"), kYellowFill);
    QVERIFY(rig.Timer("tmrBusy")->isActive());

    rig.Click("btnConnect");
    QVERIFY(!rig.window->connected());
    QCOMPARE(rig.Fill("shComm"), kYellowFill); // a disconnect keeps it

    // With K01B unanswered the next connect fails. The failure turns the indicator red again and
    // stops the blinking timer, even though the disconnect before it left yellow.
    rig.reader.AddFault(sim::Fault::Silent, sim::Match::Exact("K01B"));
    QVERIFY(!rig.Connect());
    QCOMPARE(rig.Fill("shComm"), kRedFill);
    QVERIFY(!rig.Timer("tmrBusy")->isActive());
}

void TestConnect::endConnection_data()
{
    QTest::addColumn<bool>("connectFirst");
    QTest::addColumn<bool>("byButton"); // else the window is closed

    QTest::newRow("disconnect") << true << true;
    QTest::newRow("window closed while connected") << true << false;
    QTest::newRow("window closed while disconnected") << false << false;
}

void TestConnect::endConnection()
{
    QFETCH(bool, connectFirst);
    QFETCH(bool, byButton);

    GuiRig rig;
    if (connectFirst) {
        QVERIFY(rig.Connect());
        QVERIFY(rig.WaitForCommand(QStringLiteral("K01F")));
    }
    // Captured before the end: a close must leave the caption and message as they were, while a
    // button disconnect resets the caption.
    const QString caption = rig.Text("btnConnect");
    const QString message = rig.Text("pnMsg");
    // Cleared so only the ending's own tone is checked: a high beep for the button, none for a
    // close.
    rig.beeper.clear();

    if (byButton)
        rig.Click("btnConnect");
    else
        QVERIFY(rig.window->close());

    QVERIFY(!rig.window->connected());
    QVERIFY(!rig.link.IsOpen());
    // Beyond the link being closed, the port itself must be released.
    QVERIFY(rig.PortFree());
    QVERIFY(!rig.Timer("tmrRead")->isActive());
    QVERIFY(!rig.Timer("tmrBusy")->isActive());
    QVERIFY(!rig.Get("pagMain")->isEnabled());
    QVERIFY(rig.Get("cmbCom")->isEnabled());
    QCOMPARE(rig.Text("btnConnect"), byButton ? QStringLiteral("1. &Connect") : caption);
    QCOMPARE(rig.Text("pnMsg"), message);
    QCOMPARE(rig.beeper.tones(), byButton ? Tones{kHighBeep} : Tones{});
    // Both timers are stopped, so no request follows within a second.
    QCOMPARE(rig.CommandsDuring(1000), QStringList());
}

void TestConnect::endDuringPoll_data()
{
    QTest::addColumn<bool>("byButton");
    QTest::newRow("disconnect") << true;
    QTest::newRow("window closed") << false;
}

void TestConnect::endDuringPoll()
{
    QFETCH(bool, byButton);

    GuiRig rig;
    QVERIFY(rig.Connect());
    rig.reader.SetAnswerDelay(200); // the poll waits long enough to be interrupted
    rig.beeper.clear();

    QStringList sentBefore;
    // sentBefore records the request log at the moment the ending is triggered, inside a poll
    // exchange that the 200 ms delay keeps waiting.
    rig.Once([&] { return rig.InPollExchange(); },
             [&] {
                 sentBefore = rig.Commands();
                 if (byButton)
                     rig.Click("btnConnect");
                 else
                     rig.window->close();
             });
    // The trigger gets up to 3 s to fire; afterwards the window must settle as disconnected with
    // no owner of the line.
    QTRY_VERIFY_WITH_TIMEOUT(rig.OnceFired(), 3000);
    QTRY_VERIFY(rig.window->state() == TfrmMain::State::Disconnected &&
                rig.window->lineOwner() == TfrmMain::LineOwner::None);

    // The interrupted exchange was a K01F, and the unchanged log shows that nothing was sent after
    // it.
    QCOMPARE(sentBefore.last(), QStringLiteral("K01F"));
    QCOMPARE(rig.Commands(), sentBefore);
    QCOMPARE(rig.CommandsDuring(1000), QStringList());
    QVERIFY(!rig.Timer("tmrRead")->isActive());
    QVERIFY(!rig.link.IsOpen());
    QVERIFY(rig.PortFree());
    QVERIFY(!rig.window->writeBusy());
    QCOMPARE(rig.beeper.tones(), byButton ? Tones{kHighBeep} : Tones{});

    if (byButton) {
        // Nothing of the old connection stays in the way of a new one.
        rig.reader.SetAnswerDelay(0);
        QVERIFY(rig.Connect());
    }
}

QTEST_MAIN(TestConnect)
#include "tst_connect.moc"
