// The real beeper returns when its tone has ended, with or without a sound
// device, and never fails. ALSA's null device takes the samples of a tone
// like a sound card and drops them, so it shows which tones are played at
// all, on any machine.

#include "app/alsabeeper.h"

#include <QElapsedTimer>
#include <QTest>

class TestBeeper : public QObject
{
    Q_OBJECT

  private slots:
    void lastsItsDuration_data();
    void lastsItsDuration();
};

void TestBeeper::lastsItsDuration_data()
{
    QTest::addColumn<int>("hz");
    QTest::addColumn<int>("ms");
    QTest::addColumn<bool>("sounds");
    QTest::newRow("high confirm") << 1000 << 120 << true;
    QTest::newRow("low error") << 300 << 150 << true;
    QTest::newRow("inaudible frequency waits silently") << 0 << 120 << false;
    QTest::newRow("frequency above hearing waits silently") << 50000 << 100 << false;
    QTest::newRow("no duration") << 1000 << 0 << false;
    QTest::newRow("negative duration") << 1000 << -5 << false;
}

void TestBeeper::lastsItsDuration()
{
    QFETCH(int, hz);
    QFETCH(int, ms);
    QFETCH(bool, sounds);
    AlsaBeeper beeper("null");
    // Twice: the second tone reuses (or again skips) the device of the first.
    for (int round = 1; round <= 2; ++round) {
        QElapsedTimer clock;
        clock.start();
        beeper.Beep(hz, ms);
        const qint64 took = clock.elapsed();
        QVERIFY2(took >= qMax(ms, 0), qPrintable(QString::number(took)));
        QVERIFY2(took < qMax(ms, 0) + 2000, qPrintable(QString::number(took)));
        QCOMPARE(beeper.TonesPlayed(), sounds ? round : 0);
    }
}

QTEST_GUILESS_MAIN(TestBeeper)
#include "tst_beeper.moc"
