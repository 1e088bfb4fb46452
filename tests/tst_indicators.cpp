// The link indicator's blink and the card indicator's flash, tick by tick.

#include "tests/offlinewindow.h"
#include "ui/mainwindow.h"
#include "ui/shape.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

namespace {
const QColor kRed(255, 0, 0);
const QColor kYellow(255, 255, 0);
const QColor kWhite(255, 255, 255);
} // namespace

class TestIndicators : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void blinkAlternates();
    void blinkKeepsPhaseOverRestart();
    void flash_data();
    void flash();
    void flashRestartKeepsRhythm();
    void flashOnItsTimer();

  private:
    Shape *shape(const char *name) { return m_window->findChild<Shape *>(name); }
    QTimer *timer(const char *name) { return m_window->findChild<QTimer *>(name); }

    std::unique_ptr<OfflineWindow> m_rig;
    TfrmMain *m_window = nullptr;
};

void TestIndicators::init()
{
    m_rig = std::make_unique<OfflineWindow>();
    m_window = m_rig->window.get();
}

void TestIndicators::cleanup()
{
    m_window = nullptr;
    m_rig.reset();
}

void TestIndicators::blinkAlternates()
{
    // Red at start; the tag starts at 0, so the first tick paints red too.
    QCOMPARE(shape("shComm")->fillColor(), kRed);
    const QColor expected[] = {kRed, kYellow, kRed, kYellow};
    for (const QColor &c : expected) {
        m_window->tmrBusyTimer();
        QCOMPARE(shape("shComm")->fillColor(), c);
    }
    QCOMPARE(m_window->busyTag(), 0);
}

void TestIndicators::blinkKeepsPhaseOverRestart()
{
    // On the real timer: stop after a tick, start again, and the first tick
    // after the restart paints the other colour.
    QTimer *busy = timer("tmrBusy");
    Shape *comm = shape("shComm");
    for (int stops = 0; stops < 2; ++stops) {
        const int tag = m_window->busyTag();
        busy->start();
        QTRY_VERIFY_WITH_TIMEOUT(m_window->busyTag() != tag, 2000);
        busy->stop();
        const QColor last = comm->fillColor();
        QCOMPARE(last, m_window->busyTag() == 1 ? kRed : kYellow);
        QTest::qWait(400); // stopped: nothing changes
        QCOMPARE(comm->fillColor(), last);
    }
    // Two ticks, one per run: red, then yellow.
    QCOMPARE(comm->fillColor(), kYellow);
}

void TestIndicators::flash_data()
{
    QTest::addColumn<int>("restartAfter"); // ticks before a second flash; -1: none
    QTest::addColumn<bool>("resetTicks");
    QTest::addColumn<int>("ticksLeft"); // ticks after the (re)start until white

    QTest::newRow("single flash: seven ticks") << -1 << true << 7;
    QTest::newRow("poll restart after 3 ticks: seven more") << 3 << true << 7;
    QTest::newRow("write restart after 3 ticks: ends on time") << 3 << false << 4;
    QTest::newRow("poll restart at the sixth tick") << 6 << true << 7;
    QTest::newRow("write restart at the sixth tick") << 6 << false << 1;
    QTest::newRow("write restart at once") << 0 << false << 7;
}

void TestIndicators::flash()
{
    QFETCH(int, restartAfter);
    QFETCH(bool, resetTicks);
    QFETCH(int, ticksLeft);
    Shape *card = shape("shCard");
    QTimer *tmrCard = timer("tmrCard");

    m_window->FlashCard(true);
    QCOMPARE(card->fillColor(), kYellow);
    QVERIFY(tmrCard->isActive());
    if (restartAfter >= 0) {
        for (int i = 0; i < restartAfter; ++i)
            m_window->tmrCardTimer();
        QCOMPARE(card->fillColor(), kYellow);
        m_window->FlashCard(resetTicks);
    }
    for (int i = 1; i < ticksLeft; ++i) {
        m_window->tmrCardTimer();
        QVERIFY2(card->fillColor() == kYellow, qPrintable(QString::number(i)));
        QVERIFY(tmrCard->isActive());
    }
    m_window->tmrCardTimer();
    QCOMPARE(card->fillColor(), kWhite);
    QVERIFY(!tmrCard->isActive());
    QCOMPARE(m_window->cardFlashTicks(), quint8(0));
}

void TestIndicators::flashRestartKeepsRhythm()
{
    QTimer *tmrCard = timer("tmrCard");
    m_window->FlashCard(true);
    QTest::qSleep(60); // no events: the timer runs on without ticking
    const int before = tmrCard->remainingTime();
    QVERIFY2(before < tmrCard->interval(), qPrintable(QString::number(before)));
    m_window->FlashCard(true);
    // A restarted timer would be back at its full interval; a running one
    // only counts down.
    QVERIFY(tmrCard->isActive());
    QVERIFY2(tmrCard->remainingTime() <= before, qPrintable(QString::number(before)));
}

void TestIndicators::flashOnItsTimer()
{
    Shape *card = shape("shCard");
    QElapsedTimer clock;
    clock.start();
    m_window->FlashCard(true);
    QTRY_COMPARE_WITH_TIMEOUT(card->fillColor(), kWhite, 3000);
    // Seven ticks of 100 ms: about 700 ms.
    QVERIFY2(clock.elapsed() >= 650, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!timer("tmrCard")->isActive());
}

QTEST_MAIN(TestIndicators)
#include "tst_indicators.moc"
