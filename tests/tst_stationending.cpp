// How a station run ends: the exit status of each kind of ending, the
// order in which the count and a stop request end a run, and the stop
// signals turned into a flag that the loop reads.

#include "station/stopsignals.h"
#include "station/summary.h"

#include <QTest>

#include <csignal>

using station::Ending;
using station::StopSignals;
using station::Summary;

namespace {

// Set only from OutsideHandler; the volatile sig_atomic_t type makes a write from a signal handler
// well defined and visible to the test once std::raise returns.
volatile std::sig_atomic_t g_outsideHandlerRan = 0;
void OutsideHandler(int)
{
    g_outsideHandlerRan = 1;
}

} // namespace

class TestStationEnding : public QObject
{
    Q_OBJECT

  private slots:
    void exitStatus_data();
    void exitStatus();
    void runEnds_data();
    void runEnds();
    void stopSignal_data();
    void stopSignal();
    void firstSignalKept();
    void handlersGivenBack();
};

// Signal endings give 128 plus the signal number (SIGINT 2 gives 130, SIGTERM 15 gives 143, SIGHUP
// 1 gives 129), whatever the failure count. Skips alone leave status 0, while any failure or a
// lost line gives 1.
void TestStationEnding::exitStatus_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("failed");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<int>("status");
    // clang-format off
    QTest::newRow("count reached, none failed") << Ending::CountReached << 0 << 0 << 0 << 0;
    QTest::newRow("count reached with skips only") << Ending::CountReached << 0 << 0 << 3 << 0;
    QTest::newRow("count reached after a failure") << Ending::CountReached << 0 << 1 << 0 << 1;
    QTest::newRow("line lost") << Ending::Error << 0 << 0 << 0 << 1;
    QTest::newRow("Ctrl+C") << Ending::Signal << SIGINT << 0 << 0 << 130;
    QTest::newRow("SIGTERM") << Ending::Signal << SIGTERM << 0 << 0 << 143;
    QTest::newRow("Ctrl+C after failures") << Ending::Signal << SIGINT << 2 << 0 << 130;
    QTest::newRow("terminal closed") << Ending::Signal << SIGHUP << 0 << 0 << 129;
    // clang-format on
}

void TestStationEnding::exitStatus()
{
    QFETCH(Ending, ending);
    QFETCH(int, signal);
    QFETCH(int, failed);
    QFETCH(int, skipped);
    QFETCH(int, status);
    Summary s;
    s.ending = ending;
    s.signal = signal;
    s.failed = failed;
    s.skipped = skipped;
    // The same in every row, so the result depends only on the fetched fields.
    s.ok = 5;
    s.count = 5;
    QCOMPARE(station::ExitStatus(s), status);
}

void TestStationEnding::runEnds_data()
{
    QTest::addColumn<int>("ok");
    QTest::addColumn<qint64>("count"); // 0: none
    QTest::addColumn<int>("stop");
    QTest::addColumn<int>("ends"); // -1: goes on, else the Ending
    // The column is int so that -1 can stand for a run that goes on; the Ending values are cast to
    // match.
    const int count = int(Ending::CountReached);
    const int signal = int(Ending::Signal);
    // clang-format off
    QTest::newRow("on") << 3 << qint64(5) << 0 << -1;
    QTest::newRow("count reached") << 5 << qint64(5) << 0 << count;
    // When the count is reached and a stop came as well, the count wins, so a run that finished
    // its cards is not reported as interrupted.
    QTest::newRow("the last card done as Ctrl+C came") << 5 << qint64(5) << SIGINT << count;
    QTest::newRow("Ctrl+C before the count") << 4 << qint64(5) << SIGINT << signal;
    QTest::newRow("no count: only a stop ends it") << 1000 << qint64(0) << 0 << -1;
    QTest::newRow("no count, SIGTERM") << 1000 << qint64(0) << SIGTERM << signal;
    // clang-format on
}

void TestStationEnding::runEnds()
{
    QFETCH(int, ok);
    QFETCH(qint64, count);
    QFETCH(int, stop);
    QFETCH(int, ends);
    // A count of 0 in the table becomes an empty optional, the form RunEnds takes for a run with
    // no count.
    const auto ending =
        station::RunEnds(ok, count > 0 ? std::optional<qint64>(count) : std::nullopt, stop);
    QCOMPARE(ending ? int(*ending) : -1, ends);
}

void TestStationEnding::stopSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("name");
    QTest::newRow("Ctrl+C") << SIGINT << "SIGINT";
    QTest::newRow("SIGTERM") << SIGTERM << "SIGTERM";
    QTest::newRow("terminal closed") << SIGHUP << "SIGHUP";
    QTest::newRow("output pipe closed") << SIGPIPE << "SIGPIPE";
}

// The signal is taken (the test process lives on) and waits in the flag.
void TestStationEnding::stopSignal()
{
    QFETCH(int, signal);
    QFETCH(QString, name);
    // While this object lives, the stop signals are caught and recorded; a fresh one starts with
    // requested() at 0.
    const StopSignals stop;
    QCOMPARE(StopSignals::requested(), 0);
    // The call returns 0 and the process goes on, even for SIGPIPE, whose default action would end
    // it.
    QCOMPARE(std::raise(signal), 0);
    QCOMPARE(StopSignals::requested(), signal);
    QCOMPARE(station::SignalName(signal), name);
}

// A second signal does not replace the first, and a new run starts clear.
void TestStationEnding::firstSignalKept()
{
    {
        // Scoped, so that this object is gone before the next one is made.
        const StopSignals stop;
        std::raise(SIGINT);
        std::raise(SIGTERM);
        std::raise(SIGHUP);
        QCOMPARE(StopSignals::requested(), SIGINT);
    }
    // A new object clears the SIGINT left over from the previous run.
    const StopSignals again;
    QCOMPARE(StopSignals::requested(), 0);
}

void TestStationEnding::handlersGivenBack()
{
    // An outside handler is installed first, so the test can show that StopSignals puts it back;
    // before keeps the handler that was there, to restore at the end.
    struct sigaction outside
    {
    };
    outside.sa_handler = OutsideHandler;
    sigemptyset(&outside.sa_mask);
    struct sigaction before
    {
    };
    QCOMPARE(sigaction(SIGTERM, &outside, &before), 0);
    {
        const StopSignals stop;
        std::raise(SIGTERM);
        // While stop lives, SIGTERM reaches the flag and not the outside handler.
        QCOMPARE(g_outsideHandlerRan, 0);
        QCOMPARE(StopSignals::requested(), SIGTERM);
    }
    // With stop destroyed, this reaches OutsideHandler, which shows the earlier handler was
    // restored.
    std::raise(SIGTERM);
    QCOMPARE(g_outsideHandlerRan, 1);
    // Puts back the handler that was in place before the test, so later tests see it unchanged.
    sigaction(SIGTERM, &before, nullptr);
}

QTEST_GUILESS_MAIN(TestStationEnding)
#include "tst_stationending.moc"
