// The reader line: one holder at a time, the connection its leases belong
// to, the clicks that wait for a poll, when the poll timer runs again, and
// the lost line. Over an in-memory port that answers every request at once.

#include "link/readerline.h"
#include "link/seriallink.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using comms::ReaderLine;
using Owner = ReaderLine::Owner;
using Lease = ReaderLine::Lease;

Q_DECLARE_METATYPE(ReaderLine::Owner)

namespace {

// Answers each request with a short good frame, or loses the line on the
// request loseOn names.
class MemoryPort final : public comms::LinePort
{
  public:
    struct Wire
    {
        int opens = 0;
        QByteArrayList requests;
        QByteArray loseOn;
        bool open = false;
    };
    explicit MemoryPort(Wire &wire) : m_wire(wire) {}

    comms::OpenError open(const QString &, const std::optional<comms::LineSettings> &) override
    {
        ++m_wire.opens;
        m_wire.open = true;
        return comms::OpenError::None;
    }
    void close() override { m_wire.open = false; }
    bool isOpen() const override { return m_wire.open; }
    void purge() override { m_pending.clear(); }
    void write(const std::uint8_t *data, int n) override
    {
        m_request.append(reinterpret_cast<const char *>(data), n);
        if (!m_request.endsWith('\r')) return;
        const QByteArray command = m_request.mid(1, m_request.size() - 4);
        m_request.clear();
        m_wire.requests << command;
        m_lost = !m_wire.loseOn.isEmpty() && command == m_wire.loseOn;
        m_pending = "\n0A\r";
    }
    Read readByte(std::uint8_t &byte, std::chrono::milliseconds) override
    {
        if (m_lost) return Read::Lost;
        if (m_pending.isEmpty()) return Read::Nothing;
        byte = static_cast<std::uint8_t>(m_pending.front());
        m_pending.remove(0, 1);
        return Read::Byte;
    }
    QString errorText() const override { return QStringLiteral("Input/output error"); }
    void pause(std::chrono::milliseconds) override {}

  private:
    Wire &m_wire;
    QByteArray m_request;
    QByteArray m_pending;
    bool m_lost = false;
};

struct Rig
{
    Rig() : link(std::make_unique<MemoryPort>(wire)), line(link)
    {
        poll.setInterval(800);
        line.SetPollTimer(&poll);
        line.SetPort(3, QStringLiteral("19200,e,8,1"));
    }
    // A connect that goes live with its port open.
    void Connect()
    {
        Lease connect(line, Owner::Connect);
        QVERIFY(connect);
        QVERIFY(connect.Open());
        connect.BeginSession();
    }

    MemoryPort::Wire wire;
    comms::SerialLink link;
    ReaderLine line;
    QTimer poll;
};

} // namespace

class TestReaderLine : public QObject
{
    Q_OBJECT

  private slots:
    void oneHolderAtATime_data();
    void oneHolderAtATime();
    void connectOpensTheSession();
    void leaseOfAnEndedConnection();
    void clicksWaitForAPoll_data();
    void clicksWaitForAPoll();
    void waitingClicksAndTheEnd();
    void pollAfterALease_data();
    void pollAfterALease();
    void lostLine_data();
    void lostLine();
    void lostWhileConnecting();
};

void TestReaderLine::oneHolderAtATime_data()
{
    QTest::addColumn<Owner>("owner");
    QTest::addColumn<bool>("writeBusy");
    QTest::newRow("page change") << Owner::PageChange << false;
    QTest::newRow("poll") << Owner::Poll << false;
    QTest::newRow("card procedure") << Owner::Procedure << true;
}

void TestReaderLine::oneHolderAtATime()
{
    QFETCH(Owner, owner);
    QFETCH(bool, writeBusy);
    Rig rig;
    rig.Connect();
    QSignalSpy changed(&rig.line, &ReaderLine::changed);
    {
        Lease first(rig.line, owner);
        QVERIFY(first);
        QCOMPARE(rig.line.owner(), owner);
        QCOMPARE(rig.line.WriteBusy(), writeBusy);
        for (Owner other : {Owner::Connect, Owner::PageChange, Owner::Poll, Owner::Procedure}) {
            Lease second(rig.line, other);
            QVERIFY(!second);
            QVERIFY(second.SessionEnded());
            QVERIFY(!second.ExchangeCommand("K01F"));
        }
        QCOMPARE(rig.line.owner(), owner);
        QVERIFY(first.ExchangeCommand("K01F"));
    }
    QCOMPARE(rig.line.owner(), Owner::None);
    QVERIFY(!rig.line.WriteBusy());
    QCOMPARE(changed.count(), 2); // taken, let go
    QCOMPARE(rig.wire.requests, QByteArrayList{"K01F"});
}

void TestReaderLine::connectOpensTheSession()
{
    Rig rig;
    // No connection: nothing but a connect may use the line.
    {
        Lease poll(rig.line, Owner::Poll);
        QVERIFY(poll);
        QVERIFY(poll.SessionEnded());
        QVERIFY(!poll.Open());
        QVERIFY(!poll.ExchangeCommand("K01F"));
    }
    QCOMPARE(rig.wire.opens, 0);
    {
        // Identifying: the connect talks to the reader before it is live.
        Lease connect(rig.line, Owner::Connect);
        QVERIFY(connect.Open());
        QVERIFY(!connect.SessionEnded());
        QVERIFY(connect.ExchangeCommand("K01B"));
        QVERIFY(!rig.line.Live());
        connect.Close();
    }
    // It did not go live: the next routine finds no connection.
    QVERIFY(!rig.line.Live());
    QVERIFY(!Lease(rig.line, Owner::Poll).ExchangeCommand("K01F"));

    rig.Connect();
    QVERIFY(rig.line.Live());
    QCOMPARE(rig.wire.opens, 2);
    QVERIFY(Lease(rig.line, Owner::Poll).ExchangeCommand("K01F"));
    // No second connect while one stands.
    QVERIFY(!Lease(rig.line, Owner::Connect));
    QVERIFY(rig.line.Live());
    QCOMPARE(rig.wire.requests, (QByteArrayList{"K01B", "K01F"}));
}

// A routine unwinding after its connection ended uses nothing of the next
// one, not even when that one opened the same port again.
void TestReaderLine::leaseOfAnEndedConnection()
{
    Rig rig;
    rig.Connect();
    auto old = std::make_unique<Lease>(rig.line, Owner::Procedure);
    QVERIFY(!old->SessionEnded());
    rig.line.EndSession();
    QVERIFY(!rig.line.Live());
    QVERIFY(old->SessionEnded());
    QVERIFY(!old->ExchangeCommand("K01G0"));
    QVERIFY(!old->Open());
    QVERIFY(rig.wire.requests.isEmpty());
    old.reset();

    rig.Connect();
    Lease current(rig.line, Owner::Procedure);
    QVERIFY(current.ExchangeCommand("K01G0"));
    QCOMPARE(rig.wire.requests, QByteArrayList{"K01G0"});
}

// A click refused while a poll or a page change holds the line runs once
// the line is free, once however often it came; during a card procedure it
// is dropped.
void TestReaderLine::clicksWaitForAPoll_data()
{
    QTest::addColumn<Owner>("holder");
    QTest::addColumn<int>("runs");
    QTest::newRow("poll") << Owner::Poll << 1;
    QTest::newRow("page change") << Owner::PageChange << 1;
    QTest::newRow("card procedure") << Owner::Procedure << 0;
}

void TestReaderLine::clicksWaitForAPoll()
{
    QFETCH(Owner, holder);
    QFETCH(int, runs);
    Rig rig;
    rig.Connect();
    QObject button;
    int clicks = 0;
    Owner ranWith = Owner::Connect;
    const std::function<void()> click = [&] {
        ++clicks;
        ranWith = rig.line.owner();
    };
    {
        Lease held(rig.line, holder);
        for (int i = 0; i < 3; ++i)
            QVERIFY(!Lease(rig.line, Owner::Procedure, &button, click));
        QTest::qWait(20);
        QCOMPARE(clicks, 0);
    }
    // From the event loop, with the line free.
    QCOMPARE(clicks, 0);
    QTest::qWait(50);
    QCOMPARE(clicks, runs);
    if (runs) QCOMPARE(ranWith, Owner::None);
}

// Waiting clicks (a page picked during any routine waits) are dropped when
// the connection ends, and do not run without one.
void TestReaderLine::waitingClicksAndTheEnd()
{
    Rig rig;
    rig.Connect();
    QObject pages, other;
    int runs = 0;
    {
        Lease held(rig.line, Owner::Procedure);
        rig.line.Wait(&pages, [&] { ++runs; });
        rig.line.Wait(&pages, [&] { ++runs; });
        rig.line.Wait(&other, [&] { ++runs; });
    }
    QTest::qWait(50);
    QCOMPARE(runs, 2);

    {
        Lease held(rig.line, Owner::Procedure);
        rig.line.Wait(&pages, [&] { ++runs; });
        rig.line.EndSession();
    }
    QTest::qWait(50);
    QCOMPARE(runs, 2);

    rig.Connect();
    {
        Lease held(rig.line, Owner::Poll);
        rig.line.Wait(&pages, [&] { ++runs; });
    }
    rig.line.EndSession(); // before the click's turn comes
    QTest::qWait(50);
    QCOMPARE(runs, 2);
}

// StopPoll stops the timer now; StartPoll starts it when the lease is let
// go, for a connection that still stands. A lease that asks neither leaves
// the timer as it is.
void TestReaderLine::pollAfterALease_data()
{
    QTest::addColumn<bool>("runningBefore");
    QTest::addColumn<bool>("stop");
    QTest::addColumn<bool>("start");
    QTest::addColumn<bool>("endSession");
    QTest::addColumn<bool>("runningAfter");

    QTest::newRow("stopped and started") << true << true << true << false << true;
    QTest::newRow("started, connection ended meanwhile") << true << true << true << true << false;
    QTest::newRow("stopped, not started") << true << true << false << false << false;
    QTest::newRow("untouched while running") << true << false << false << false << true;
    QTest::newRow("untouched while stopped") << false << false << false << false << false;
    QTest::newRow("started from stopped") << false << false << true << false << true;
}

void TestReaderLine::pollAfterALease()
{
    QFETCH(bool, runningBefore);
    QFETCH(bool, stop);
    QFETCH(bool, start);
    QFETCH(bool, endSession);
    QFETCH(bool, runningAfter);
    Rig rig;
    rig.Connect();
    if (runningBefore) rig.poll.start();
    {
        Lease lease(rig.line, Owner::Procedure);
        if (stop) {
            lease.StopPoll();
            QVERIFY(!rig.poll.isActive());
        }
        if (start) {
            lease.StartPoll();
            QCOMPARE(rig.poll.isActive(), runningBefore && !stop); // not before the end
        }
        if (endSession) rig.line.EndSession();
    }
    QCOMPARE(rig.poll.isActive(), runningAfter);
}

// The line lost in the middle of a routine: reported at once, the
// connection ends at once (its leases refuse, the poll stops), and lost()
// comes once the routine has let go of the line; no waiting click runs.
void TestReaderLine::lostLine_data()
{
    QTest::addColumn<Owner>("holder");
    QTest::newRow("during a poll") << Owner::Poll;
    QTest::newRow("during a card procedure") << Owner::Procedure;
    QTest::newRow("during the connect's page change") << Owner::Connect;
}

void TestReaderLine::lostLine()
{
    QFETCH(Owner, holder);
    Rig rig;
    QStringList reports;
    rig.line.SetLineLostReport([&](const comms::SerialLink &link, const QString &reason) {
        reports << reason;
        QVERIFY(!link.IsOpen());
    });
    QSignalSpy lost(&rig.line, &ReaderLine::lost);
    QObject button;
    int clicks = 0;
    rig.wire.loseOn = "K01A0";
    {
        std::unique_ptr<Lease> lease;
        if (holder == Owner::Connect) {
            lease = std::make_unique<Lease>(rig.line, Owner::Connect);
            QVERIFY(lease->Open());
            lease->BeginSession();
        } else {
            rig.Connect();
            lease = std::make_unique<Lease>(rig.line, holder);
        }
        rig.poll.start();
        rig.line.Wait(&button, [&] { ++clicks; });
        lease->StartPoll();

        QVERIFY(!lease->ExchangeCommand("K01A0"));
        QCOMPARE(reports, QStringList{QStringLiteral("Input/output error")});
        QVERIFY(!rig.line.Live());
        QVERIFY(rig.line.Lost());
        QVERIFY(lease->SessionEnded());
        QVERIFY(!rig.poll.isActive());
        QCOMPARE(lost.count(), 0);
        QVERIFY(!lease->ExchangeCommand("K01F"));
    }
    QCOMPARE(lost.count(), 1);
    QVERIFY(!rig.line.Lost());
    QVERIFY(!rig.poll.isActive());
    QTest::qWait(50);
    QCOMPARE(clicks, 0);
    QCOMPARE(rig.wire.requests, QByteArrayList{"K01A0"});
    QCOMPARE(reports.size(), 1);
}

// Before the connection stands, a lost line is only reported: the connect
// fails by itself.
void TestReaderLine::lostWhileConnecting()
{
    Rig rig;
    int reports = 0;
    rig.line.SetLineLostReport([&](const comms::SerialLink &, const QString &) { ++reports; });
    QSignalSpy lost(&rig.line, &ReaderLine::lost);
    rig.wire.loseOn = "K01B";
    {
        Lease connect(rig.line, Owner::Connect);
        QVERIFY(connect.Open());
        QVERIFY(!connect.ExchangeCommand("K01B"));
        QCOMPARE(reports, 1);
        QVERIFY(!rig.line.Lost());
    }
    QCOMPARE(lost.count(), 0);
    QVERIFY(!rig.line.Live());
}

QTEST_GUILESS_MAIN(TestReaderLine)
#include "tst_readerline.moc"
