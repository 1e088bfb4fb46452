// The cable pulled in the middle of an exchange: the reader's line hangs up
// part way through an answer. The connection ends as a failed connect ends,
// a write under way counts as one failure, nothing is counted after it, the
// window keeps handling events, and it connects again once the reader is
// back.

#include "guirig.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <cerrno>
#include <cstring>

namespace {

// Generous: a routine on a dead line must come back, not be quick.
constexpr int kHandlerBoundMs = 3000;
constexpr int kHeartbeatMs = 10;

} // namespace

class TestPulledCable : public QObject
{
    Q_OBJECT

  private slots:
    void hangUp_data();
    void hangUp();
};

void TestPulledCable::hangUp_data()
{
    QTest::addColumn<int>("readerMode");
    QTest::addColumn<QString>("command"); // the request whose answer is cut
    QTest::addColumn<bool>("prefix");
    QTest::addColumn<QString>("button");  // "": the card poll meets the fault
    QTest::addColumn<QString>("counter"); // the Error counter that rises, or ""

    QTest::newRow("Mode 0 write, second block") << 0 << "K01G1" << true << "btnWrite0"
                                                << "pnError0";
    QTest::newRow("card poll") << 0 << "K01F" << false << ""
                               << "";
    QTest::newRow("Mode 3 read, block 1") << 3 << "K01G1" << false << "Button1"
                                          << "";
    QTest::newRow("Mode 3 write, block 4") << 3 << "K01G4" << true << "btnWrite3"
                                           << "pnError3";
}

void TestPulledCable::hangUp()
{
    QFETCH(int, readerMode);
    QFETCH(QString, command);
    QFETCH(bool, prefix);
    QFETCH(QString, button);
    QFETCH(QString, counter);

    GuiRig rig(readerMode);
    QVERIFY(rig.Connect());
    QCOMPARE(rig.window->control<QTabWidget>(QStringLiteral("pagMain"))->currentIndex(),
             readerMode);
    QStringList reported; // device and reason, as main would print them
    rig.line.SetLineLostReport([&](const comms::SerialLink &link, const QString &reason) {
        reported << link.LastOpenDevice() + QStringLiteral(": ") + reason;
    });

    int beats = 0;
    QTimer heartbeat;
    heartbeat.setInterval(kHeartbeatMs);
    QObject::connect(&heartbeat, &QTimer::timeout, &heartbeat, [&beats] { ++beats; });
    heartbeat.start();

    const std::string match = command.toStdString();
    rig.reader.AddFault(sim::Fault::HangUp,
                        prefix ? sim::Match::Prefix(match) : sim::Match::Exact(match), 1);
    rig.beeper.clear();
    if (!button.isEmpty()) {
        QElapsedTimer clock;
        clock.start();
        rig.Click(button.toLatin1().constData());
        QVERIFY2(clock.elapsed() < kHandlerBoundMs, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(rig.reader.IsHungUp());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(rig.reader.IsHungUp(), kHandlerBoundMs);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.window->connected(), kHandlerBoundMs);
    }

    // Ended as a failed connect ends.
    QCOMPARE(rig.window->state(), TfrmMain::State::Disconnected);
    QCOMPARE(rig.Text("pnMsg"), QStringLiteral("Connect Error !"));
    QCOMPARE(rig.Text("btnConnect"), QStringLiteral("1. &Connect"));
    QVERIFY(!rig.Timer("tmrBusy")->isActive());
    QCOMPARE(rig.Fill("shComm"), kRedFill);
    QVERIFY(rig.Get("cmbCom")->isEnabled());
    QVERIFY(!rig.Get("pagMain")->isEnabled());
    QVERIFY(!rig.Timer("tmrRead")->isActive());
    QCOMPARE(rig.beeper.tones(), Tones{kLowBeep});
    QVERIFY(!rig.window->writeBusy());
    QVERIFY(!rig.link.IsOpen());
    // Once, in the line's own words: a hung-up terminal refuses writes with EIO.
    QCOMPARE(reported, QStringList{rig.readerLink() + QStringLiteral(": ") +
                                   QString::fromLocal8Bit(std::strerror(EIO))});

    // A write under way counted as one failure; its card may be half written.
    QByteArray mode;
    if (!counter.isEmpty()) {
        const QByteArray error = counter.toLatin1();
        mode = error.right(1);
        QCOMPARE(rig.Text(error.constData()), QStringLiteral("1"));
        QCOMPARE(rig.Text("pnOk" + mode), QStringLiteral("0"));
        QCOMPARE(rig.Text("pnTotal" + mode), QStringLiteral("1"));
        // Nothing counts after it: the write buttons went with the pages.
        QVERIFY(!rig.Get(button)->isEnabled());
        rig.Click(button);
        QCOMPARE(rig.Text("pnTotal" + mode), QStringLiteral("1"));
    }

    // The window goes on, and nothing more happens on its own.
    const int beatsBefore = beats;
    QTest::qWait(1000);
    QVERIFY2(beats - beatsBefore >= 1000 / kHeartbeatMs / 4, qPrintable(QString::number(beats)));
    QCOMPARE(rig.Text("pnMsg"), QStringLiteral("Connect Error !"));
    QCOMPARE(rig.beeper.tones(), Tones{kLowBeep});
    QCOMPARE(reported.size(), 1);
    if (!mode.isEmpty()) QCOMPARE(rig.Text("pnError" + mode), QStringLiteral("1"));

    // The reader back on a new terminal: connect again.
    QVERIFY(rig.reader.Restore());
    rig.reader.SetCard(sim::MakeMode0Card(0x5A, 0x00C0FFEE));
    rig.reader.ClearLog();
    QVERIFY(rig.Connect());
    QCOMPARE(rig.Text("pnMsg"), QStringLiteral("Connect Ok."));
    QVERIFY(!rig.Get("cmbCom")->isEnabled());
    auto *pages = rig.window->control<QTabWidget>(QStringLiteral("pagMain"));
    if (pages->currentIndex() != 0) {
        QTabBar *tabs = pages->tabBar();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
    }
    QTRY_COMPARE_WITH_TIMEOUT(rig.Text("edRData0"), QStringLiteral("00C0FFEE"), kHandlerBoundMs);
    QCOMPARE(rig.Text("edRSite0"), QStringLiteral("5A"));
    QCOMPARE(rig.Text("pnMsg"), QStringLiteral("Ok."));
    QVERIFY(rig.link.IsOpen());
}

QTEST_MAIN(TestPulledCable)
#include "tst_pulledcable.moc"
