// The cable pulled in the middle of an exchange: the reader's line hangs up
// part way through an answer. The window reports the failure, does not
// hang, keeps handling events, and connects again once the reader is back.

#include "guirig.h"

#include <QElapsedTimer>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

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
        QCOMPARE(rig.Text("pnMsg"), QStringLiteral("Error!"));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(rig.reader.IsHungUp(), kHandlerBoundMs);
        QTRY_COMPARE_WITH_TIMEOUT(rig.Text("pnMsg"), QStringLiteral("Error!"), kHandlerBoundMs);
    }
    QVERIFY(!rig.window->writeBusy());
    QVERIFY(!rig.link.IsOpen());
    if (!counter.isEmpty()) {
        const QByteArray error = counter.toLatin1();
        const QByteArray mode = error.right(1);
        QCOMPARE(rig.Text(error.constData()), QStringLiteral("1"));
        QCOMPARE(rig.Text("pnOk" + mode), QStringLiteral("0"));
        QCOMPARE(rig.Text("pnTotal" + mode), QStringLiteral("1"));
        QCOMPARE(rig.beeper.tones().back(), (RecordingBeeper::Tone{300, 300}));
    }

    // The window goes on: its events flow and its polls (where they run)
    // report the dead line, as the operator would see it.
    const int beatsBefore = beats;
    QTest::qWait(1000);
    QVERIFY2(beats - beatsBefore >= 1000 / kHeartbeatMs / 4, qPrintable(QString::number(beats)));
    QCOMPARE(rig.Text("pnMsg"), QStringLiteral("Error!"));
    QVERIFY(rig.window->connected());

    // Disconnect, the reader back on a new terminal, connect again.
    rig.Click("btnConnect");
    QVERIFY(!rig.window->connected());
    QCOMPARE(rig.Text("btnConnect"), QStringLiteral("1. &Connect"));
    QVERIFY(rig.reader.Restore());
    rig.reader.SetCard(sim::MakeMode0Card(0x5A, 0x00C0FFEE));
    rig.reader.ClearLog();
    QVERIFY(rig.Connect());
    QCOMPARE(rig.Text("pnMsg"), QStringLiteral("Connect Ok."));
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
