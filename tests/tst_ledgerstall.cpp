// A ledger slow to answer never fails a card. Another connection holds what
// the heartbeat needs 0.8 s of every second (SQLite: the write lock;
// PostgreSQL: this program's session row), the reader answers 30 ms after
// each request, and the heartbeat beats every 100 ms, so that beats fall
// due during exchanges all the time. The station and the window write
// cards through that; no card the simulator shows holding its whole ID may
// be reported failed, and every card reported OK must hold its ID.

#include "ledger/deskledger.h"
#include "ledger/target.h"
#include "link/readerline.h"
#include "link/seriallink.h"
#include "recordingbeeper.h"
#include "sim/readersim.h"
#include "sim/simcard.h"
#include "station/batch.h"
#include "station/output.h"
#include "station/terminaldesk.h"
#include "tests/guirig.h"
#include "tests/pgserver.h"
#include "ui/ledgerquestions.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr int kStationCards = 300;
constexpr int kWindowCards = 50;
const ledger::SessionTiming kFastBeat = ledger::SessionTiming::Beating(100);

// Holds the lock 0.8 s of every second on a connection of its own thread.
class Locker
{
  public:
    Locker(const ledger::Target &target) : m_target(target), m_thread([this] { run(); }) {}
    ~Locker()
    {
        m_stop = true;
        m_thread.join();
    }
    int held() const { return m_held; }
    QString error() const { return m_error; }

  private:
    void run()
    {
        const QString name = QStringLiteral("locker");
        {
            const bool pg = m_target.kind == ledger::Target::Kind::Postgres;
            QSqlDatabase db = QSqlDatabase::addDatabase(
                pg ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), name);
            if (pg) {
                db.setHostName(m_target.host);
                db.setPort(m_target.port);
                db.setDatabaseName(m_target.database);
                db.setUserName(m_target.user);
                db.setConnectOptions(ledger::PostgresConnectOptions(m_target));
            } else {
                db.setDatabaseName(m_target.path);
                db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
            }
            if (!db.open()) m_error = db.lastError().text();
            QSqlQuery q(db);
            while (!m_stop && m_error.isEmpty()) {
                // PostgreSQL: the session rows, as an UPDATE of them waits
                // for; a claim's reference to its session still passes.
                const bool locked =
                    pg ? q.exec(QStringLiteral("BEGIN")) &&
                             q.exec(QStringLiteral("SELECT id FROM sessions WHERE ended_at IS NULL"
                                                   " FOR NO KEY UPDATE"))
                       : q.exec(QStringLiteral("BEGIN IMMEDIATE"));
                if (!locked) {
                    m_error = q.lastError().text();
                    break;
                }
                if (!pg || q.next()) ++m_held;
                q.finish();
                std::this_thread::sleep_for(800ms);
                if (!q.exec(QStringLiteral("COMMIT"))) m_error = q.lastError().text();
                std::this_thread::sleep_for(200ms);
            }
        }
        QSqlDatabase::removeDatabase(name);
    }

    const ledger::Target m_target;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_held{0};
    QString m_error;
    std::thread m_thread;
};

QString Decoded(const sim::Blocks &blocks)
{
    const auto id = sim::DecodeCard(blocks, 0);
    return id ? QString::fromStdString(id->first + ' ' + id->second) : QStringLiteral("(none)");
}

// What the simulator's cards and the reports disagree on; empty when every
// card that holds a whole ID was reported OK with it, no ID is on two
// cards, and every ID reported OK is on a card. A write cut short (a card
// with no whole ID) may be reported failed: a machine this busy can delay
// any exchange past its budget, ledger or not.
QString Judge(const std::vector<sim::PhysicalCard> &cards, const QStringList &ok)
{
    QStringList wrong;
    std::set<QString> onCards;
    for (const sim::PhysicalCard &card : cards) {
        if (card.writesTaken == 0) continue;
        const QString id = Decoded(card.blocks);
        if (id == QStringLiteral("(none)")) continue;
        if (!onCards.insert(id).second) wrong << id + QStringLiteral(" is on two cards");
        if (!ok.contains(id))
            wrong << QStringLiteral("card %1 holds %2, written, but was reported failed")
                         .arg(card.number)
                         .arg(id);
    }
    for (const QString &id : ok)
        if (!onCards.count(id)) wrong << id + QStringLiteral(" reported OK, on no card");
    return wrong.join(QStringLiteral("; "));
}

} // namespace

class TestLedgerStall : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void initTestCase_data();
    void init();
    void station();
    void window();

  private:
    pgtest::PgServer m_pg;
    QTemporaryDir m_dir;
    int m_serial = 0;
    ledger::Target m_target;
};

void TestLedgerStall::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString why;
    QVERIFY2(m_pg.Start(&why), qPrintable(why));
    QVERIFY2(!m_pg.CreateDatabase(QStringLiteral("ledgers"), &why).isEmpty(), qPrintable(why));
}

void TestLedgerStall::initTestCase_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::newRow("SQLite") << false;
    QTest::newRow("PostgreSQL") << true;
}

void TestLedgerStall::init()
{
    QFETCH_GLOBAL(bool, postgres);
    ++m_serial;
    QString text = m_dir.filePath(QStringLiteral("ledger%1.db").arg(m_serial));
    QString why;
    if (postgres) {
        const QString schema = QStringLiteral("s%1").arg(m_serial);
        QVERIFY2(
            m_pg.Exec(QStringLiteral("ledgers"), QStringLiteral("CREATE SCHEMA ") + schema, &why),
            qPrintable(why));
        text = m_pg.Uri(QStringLiteral("ledgers")) + QStringLiteral("&options=-csearch_path%3D") +
               schema;
    }
    const auto target = ledger::ParseTarget(text, &why);
    QVERIFY2(target, qPrintable(why));
    QVERIFY2(ledger::Ledger::Create(*target, &why), qPrintable(why));
    m_target = *target;
}

void TestLedgerStall::station()
{
    auto desk = ledger::DeskLedger::Open(ledger::ChooseTarget(m_target), QStringLiteral("front"),
                                         kFastBeat);
    QVERIFY2(desk->usable(), qPrintable(desk->reason()));
    Locker locker(m_target);

    sim::ReaderSim sim;
    sim.SetAnswerDelay(30);
    comms::SerialLink link;
    comms::ReaderLine line{link};
    link.SetPortResolver(
        [device = QString::fromStdString(sim.DevicePath())](int) { return device; });
    line.SetPort(1, QStringLiteral("19200,e,8,1"));
    sim::SwapScript script;
    script.swap = 150ms;
    script.hold = 450ms;
    sim.StartSwaps(script);

    RecordingBeeper beeper;
    station::TerminalDesk terminal(beeper);
    QStringList ok, failed;
    station::Output output(
        station::Form::Json, kStationCards,
        [&](const QByteArray &bytes) {
            const QJsonObject o = QJsonDocument::fromJson(bytes).object();
            if (o.contains(QStringLiteral("summary"))) return;
            const QString id = o.value(QStringLiteral("site")).toString() + u' ' +
                               o.value(QStringLiteral("data")).toString();
            if (o.value(QStringLiteral("result")).toString() == QStringLiteral("ok")) {
                ok << id;
            } else {
                failed << QString::fromUtf8(bytes);
                // The operator sets the card aside, as told.
                sim.RemoveCard();
            }
        },
        station::Progress::SteadyClock(), [] { return 0; });
    station::BatchPlan plan;
    plan.mode = 0;
    plan.ids.emplace(0, station::CardId{"01", "00000001"}, 1);
    plan.count = kStationCards;
    plan.desk = QStringLiteral("front");
    station::Batch batch(line, terminal, output, std::move(plan));
    batch.setLedger(desk.get());
    batch.run();
    sim.StopSwaps();

    const QString wrong = Judge(sim.Cards(), ok);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QCOMPARE(ok.size(), kStationCards);
    if (!failed.isEmpty())
        qInfo("cut short, no whole ID on the card: %s", qPrintable(failed.join(u' ')));
    QVERIFY2(locker.error().isEmpty(), qPrintable(locker.error()));
    QVERIFY2(locker.held() > 10, "the lock was not held while the cards were written");
}

void TestLedgerStall::window()
{
    auto desk = ledger::DeskLedger::Open(ledger::ChooseTarget(m_target), QStringLiteral("front"),
                                         kFastBeat);
    QVERIFY2(desk->usable(), qPrintable(desk->reason()));
    class NoQuestions final : public LedgerQuestions
    {
      public:
        bool Replace(QWidget *, const QString &) override { return false; }
        bool RetryUncertain(QWidget *, const QString &) override { return false; }
        bool SetAside(QWidget *, const QString &) override { return false; }
        bool NotTheCard(QWidget *, const QString &, const QString &) override { return false; }
        void Unusable(QWidget *, const QString &) override {}
    } questions;
    GuiRig rig(0, sim::Blocks{});
    rig.reader.SetAnswerDelay(30);
    rig.window->UseLedger(*desk, questions);
    QVERIFY(rig.Connect());
    Locker locker(m_target);

    QStringList ok, failed;
    for (int n = 1; n <= kWindowCards; ++n) {
        rig.reader.SetCard(sim::Blocks{});
        const QString data = QStringLiteral("%1").arg(n, 8, 10, QLatin1Char('0'));
        rig.SetText("edWSite0", "02");
        rig.SetText("edWData0", data);
        rig.Click("btnWrite0");
        const QString said = rig.Text("pnMsg");
        if (said == QStringLiteral("Ok!"))
            ok << QStringLiteral("02 ") + data;
        else
            failed << QStringLiteral("02 %1: %2").arg(data, said);
        // Time passes between cards, with the event loop running.
        QTest::qWait(20);
    }
    rig.reader.RemoveCard();

    const QString wrong = Judge(rig.reader.Cards(), ok);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    if (!failed.isEmpty())
        qInfo("cut short, no whole ID on the card: %s", qPrintable(failed.join(u' ')));
    QVERIFY2(locker.error().isEmpty(), qPrintable(locker.error()));
    QVERIFY2(locker.held() > 3, "the lock was not held while the cards were written");
}

QTEST_MAIN(TestLedgerStall)
#include "tst_ledgerstall.moc"
