// orvel-card-batch with the issued-card ledger, run as processes against
// simulated readers: a run resumed from an SQLite ledger, a card already
// issued there left as it is, IDs another desk holds passed over on the
// same card; and two stations on one PostgreSQL ledger with overlapping
// ranges, which never issue one ID twice.

#include "ledger/ledger.h"
#include "ledgercsv.h"
#include "pgserver.h"
#include "sim/readersim.h"
#include "sim/simcard.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace {

// One station against a simulated reader of its own, JSON on its output.
class Station
{
  public:
    Station(const QString &store, sim::SwapScript script)
    {
        m_reader.StartSwaps(std::move(script));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORVEL_CARD_WRITE_STORE"), store);
        m_process.setProcessEnvironment(env);
    }

    void start(const QStringList &args)
    {
        m_process.start(QStringLiteral(ORVEL_CARD_BATCH_EXE),
                        QStringList{QStringLiteral("--port"),
                                    QString::fromStdString(m_reader.DevicePath()),
                                    QStringLiteral("--json")} +
                            args);
    }

    // Exit status, or -1 when it did not end in time (it is killed then).
    int finish(int ms)
    {
        if (!m_process.waitForFinished(ms)) {
            m_process.kill();
            m_process.waitForFinished();
            qWarning("still running; its output: %s %s",
                     m_process.readAllStandardOutput().constData(),
                     m_process.readAllStandardError().constData());
            return -1;
        }
        err = QString::fromUtf8(m_process.readAllStandardError());
        for (const QByteArray &line : m_process.readAllStandardOutput().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (!o.isEmpty() && !o.contains(QStringLiteral("summary"))) cards << o;
        }
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    QStringList ids(const QString &result) const
    {
        QStringList out;
        for (const QJsonObject &c : cards)
            if (c.value(QStringLiteral("result")).toString() == result)
                out << c.value(QStringLiteral("site")).toString() + u' ' +
                           c.value(QStringLiteral("data")).toString();
        return out;
    }

    // The IDs on the cards the operator took away after a write, and on
    // the one still in the field when it was written.
    QStringList cardIds() const
    {
        QStringList out;
        std::optional<sim::CardSwap> inField;
        const auto decode = [&out](const sim::Blocks &blocks) {
            if (const auto id = sim::DecodeCard(blocks, 0))
                out << QString::fromStdString(id->first + ' ' + id->second);
        };
        for (const sim::CardSwap &s : m_reader.Swaps()) {
            if (s.kind == sim::CardSwap::Kind::Placed) {
                inField = s;
                continue;
            }
            inField.reset();
            if (s.written) decode(s.blocks);
        }
        if (inField && m_reader.Card() && *m_reader.Card() != inField->blocks)
            decode(*m_reader.Card());
        return out;
    }

    // Block writes reached a card the operator placed carrying an ID.
    bool usedCardWritten() const
    {
        for (const sim::CardSwap &s : m_reader.Swaps())
            if (s.used && s.written) return true;
        return false;
    }
    bool anyWritten() const
    {
        for (const sim::CardSwap &s : m_reader.Swaps())
            if (s.written) return true;
        return m_reader.Card() && (*m_reader.Card())[0] != 0;
    }

    QList<QJsonObject> cards;
    QString err;

  private:
    sim::ReaderSim m_reader;
    QProcess m_process;
};

// The swap must outlast the tone and the pause after a card (about 0.35 s
// past the hold): a card swapped before the station looks again is taken
// for the one it wrote, and waited on.
sim::SwapScript swaps(std::chrono::milliseconds swap)
{
    sim::SwapScript script;
    script.swap = swap;
    script.hold = 200ms;
    return script;
}

QStringList range(int first, int count)
{
    QStringList out;
    for (int n = first; n < first + count; ++n)
        out << QStringLiteral("01 %1").arg(n, 8, 16, QLatin1Char('0')).toUpper();
    return out;
}

// Every row of the ledger named by text, header first.
QList<QStringList> Rows(const QString &text)
{
    QString why;
    const auto target = ledger::ParseTarget(text, &why);
    if (!target) return {};
    const auto ledger = ledger::Ledger::Open(*target, QString());
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    if (!ledger->ExportCsv(out, &why)) return {};
    return ledgertest::ParseCsv(QString::fromUtf8(out.data())).value_or(QList<QStringList>{});
}

QStringList IssuedIds(const QList<QStringList> &rows)
{
    QStringList out;
    for (const QStringList &row : rows.mid(1))
        if (row.value(4) == QStringLiteral("issued")) out << row.value(2) + u' ' + row.value(3);
    return out;
}

} // namespace

class TestStationLedger : public QObject
{
    Q_OBJECT

  private slots:
    void sqliteResumeAndSkip();
    void theStoresLedger();
    void unreadableLedgerEndsTheRun();
    void twoStationsShareAPostgresLedger();
    void framesKnowTheCard_data();
    void framesKnowTheCard();

  private:
    QTemporaryDir m_dir;
};

// A ledger that opens but whose open claims cannot be read is not taken for
// an empty one: the run ends with the reason before any card is written.
void TestStationLedger::unreadableLedgerEndsTheRun()
{
    const QString store = m_dir.filePath(QStringLiteral("none.reg"));
    const QString file = m_dir.filePath(QStringLiteral("unreadable.db"));
    QString why;
    QVERIFY2(ledger::Ledger::Create(*ledger::ParseTarget(file, &why), &why), qPrintable(why));
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(file);
        QSqlQuery q(db);
        QVERIFY(db.open() && q.exec(QStringLiteral("DROP TABLE sessions")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));

    Station station(store, swaps(500ms));
    station.start({"--mode", "0", "--ledger", file, "--count", "2", "--desk", "east"});
    QCOMPARE(station.finish(60000), 1);
    QVERIFY2(station.err.contains(QStringLiteral("cannot be read")) &&
                 station.err.contains(QStringLiteral("sessions")) &&
                 !station.err.contains(QStringLiteral("to resume after")),
             qPrintable(station.err));
    QVERIFY(station.cards.isEmpty());
    QVERIFY(station.cardIds().isEmpty());
}

void TestStationLedger::sqliteResumeAndSkip()
{
    const QString store = m_dir.filePath(QStringLiteral("none.reg"));
    const QString file = m_dir.filePath(QStringLiteral("cards.db"));
    QString why;
    QVERIFY2(ledger::Ledger::Create(*ledger::ParseTarget(file, &why), &why), qPrintable(why));
    const QStringList common{QStringLiteral("--mode"),   QStringLiteral("0"),
                             QStringLiteral("--ledger"), file,
                             QStringLiteral("--count"),  QStringLiteral("3")};

    Station first(store, swaps(500ms));
    first.start(common + QStringList{"--desk", "east", "--site", "01", "--data", "00000001"});
    QCOMPARE(first.finish(60000), 0);
    QCOMPARE(first.ids(QStringLiteral("ok")), range(1, 3));

    // Started again without an ID, the desk goes on after its last one. The
    // operator puts a card issued in the first run among the blanks.
    sim::SwapScript script = swaps(500ms);
    script.usedChance = 0.5;
    script.seed = 2;
    script.usedCards = {sim::MakeMode0Card(0x01, 2)};
    Station again(store, script);
    again.start(common + QStringList{"--desk", "east"});
    QCOMPARE(again.finish(60000), 0);
    QVERIFY2(again.err.contains(QStringLiteral("resuming after 01 00000003")),
             qPrintable(again.err));
    QCOMPARE(again.ids(QStringLiteral("ok")), range(4, 3));
    QVERIFY(!again.ids(QStringLiteral("skipped")).isEmpty());
    for (const QString &id : again.ids(QStringLiteral("skipped")))
        QCOMPARE(id, QStringLiteral("01 00000002"));
    QCOMPARE(again.cardIds(), range(4, 3)); // the issued card was not rewritten

    // Another desk starting inside the range passes over the IDs taken,
    // all on the one card in the field, and writes the first free one.
    Station other(store, swaps(500ms));
    other.start(QStringList{"--mode", "0", "--ledger", file, "--count", "1", "--desk", "west",
                            "--site", "01", "--data", "00000005"});
    QCOMPARE(other.finish(60000), 0);
    QCOMPARE(other.ids(QStringLiteral("skipped")), range(5, 2));
    QCOMPARE(other.ids(QStringLiteral("ok")), range(7, 1));
    QCOMPARE(other.cardIds(), range(7, 1));

    QCOMPARE(IssuedIds(Rows(file)), range(1, 7));
}

// Without --ledger the station records in the ledger the settings store
// names, as the window does, and says so on its first line: a later run
// resumes after its IDs instead of writing them again. --ledger none
// records nothing.
void TestStationLedger::theStoresLedger()
{
    const QString file = m_dir.filePath(QStringLiteral("stored.db"));
    const QString store = m_dir.filePath(QStringLiteral("ledger.reg"));
    QString why;
    QVERIFY2(ledger::Ledger::Create(*ledger::ParseTarget(file, &why), &why), qPrintable(why));
    {
        QFile f(store);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite]\r\n\"Ledger\"=\"" +
                QFile::encodeName(file) + "\"\r\n");
    }
    const QString named =
        QStringLiteral("orvel-card-batch: ledger %1 (from the settings store %2)").arg(file, store);

    Station first(store, swaps(500ms));
    first.start(
        {"--mode", "0", "--count", "2", "--desk", "north", "--site", "05", "--data", "00000001"});
    QCOMPARE(first.finish(60000), 0);
    QCOMPARE(first.cardIds(), (QStringList{"05 00000001", "05 00000002"}));
    QCOMPARE(IssuedIds(Rows(file)), (QStringList{"05 00000001", "05 00000002"}));
    QCOMPARE(first.err.section(u'\n', 0, 0), named);

    // Started again as the first time, it passes over the IDs on cards.
    Station again(store, swaps(500ms));
    again.start(
        {"--mode", "0", "--count", "1", "--desk", "north", "--site", "05", "--data", "00000001"});
    QCOMPARE(again.finish(60000), 0);
    QCOMPARE(again.cardIds(), QStringList{"05 00000003"});

    // Without an ID it resumes after the store's ledger's last.
    Station resumed(store, swaps(500ms));
    resumed.start({"--mode", "0", "--count", "1", "--desk", "north"});
    QCOMPARE(resumed.finish(60000), 0);
    QCOMPARE(resumed.cardIds(), QStringList{"05 00000004"});

    const QList<QStringList> before = Rows(file);
    Station off(store, swaps(500ms));
    off.start({"--mode", "0", "--count", "1", "--desk", "north", "--site", "05", "--data",
               "00000009", "--ledger", "none"});
    QCOMPARE(off.finish(60000), 0);
    QCOMPARE(off.err.section(u'\n', 0, 0),
             QStringLiteral("orvel-card-batch: no ledger: cards are not recorded (--ledger none)"));
    QCOMPARE(off.cardIds(), QStringList{"05 00000009"});
    QCOMPARE(Rows(file), before);
    QCOMPARE(IssuedIds(before),
             (QStringList{"05 00000001", "05 00000002", "05 00000003", "05 00000004"}));
}

void TestStationLedger::twoStationsShareAPostgresLedger()
{
    pgtest::PgServer pg;
    QString why;
    QVERIFY2(pg.Start(&why), qPrintable(why));
    const QString uri = pg.CreateDatabase(QStringLiteral("stations"), &why);
    QVERIFY2(!uri.isEmpty(), qPrintable(why));
    QVERIFY2(ledger::Ledger::Create(*ledger::ParseTarget(uri, &why), &why), qPrintable(why));
    const QString store = m_dir.filePath(QStringLiteral("none.reg"));

    // Overlapping ranges: 1.. and 4.., 8 cards each, both running at once.
    Station a(store, swaps(500ms));
    Station b(store, swaps(500ms));
    a.start(QStringList{"--mode", "0", "--ledger", uri, "--desk", "a", "--count", "8", "--site",
                        "01", "--data", "00000001"});
    b.start(QStringList{"--mode", "0", "--ledger", uri, "--desk", "b", "--count", "8", "--site",
                        "01", "--data", "00000004"});
    QCOMPARE(a.finish(120000), 0);
    QCOMPARE(b.finish(120000), 0);

    const QStringList okA = a.ids(QStringLiteral("ok"));
    const QStringList okB = b.ids(QStringLiteral("ok"));
    QCOMPARE(okA.size(), 8);
    QCOMPARE(okB.size(), 8);
    QSet<QString> all(okA.begin(), okA.end());
    all.unite(QSet<QString>(okB.begin(), okB.end()));
    QCOMPARE(all.size(), 16); // no ID twice
    QVERIFY(!a.ids(QStringLiteral("skipped")).isEmpty() ||
            !b.ids(QStringLiteral("skipped")).isEmpty());
    QCOMPARE(a.cardIds(), okA);
    QCOMPARE(b.cardIds(), okB);

    QStringList issued = IssuedIds(Rows(uri));
    QCOMPARE(issued.size(), 16);
    issued.sort();
    QStringList expected = okA + okB;
    expected.sort();
    QCOMPARE(issued, expected);
}

void TestStationLedger::framesKnowTheCard_data()
{
    QTest::addColumn<QString>("block0");
    QTest::newRow("Mode 0's word") << "00148C40";
    QTest::newRow("another writer's word") << "00148040";
    QTest::newRow("one bit off") << "00148C41";
    QTest::newRow("Mode 1's word") << "00148C80";
    QTest::newRow("blank word") << "00000000";
}

// With Mode 0 01 0000002A issued, a card whose page 1 reads as it is
// neither written as a Mode 3 copy nor written over, whatever block 0 says.
void TestStationLedger::framesKnowTheCard()
{
    QFETCH(QString, block0);
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("none.reg"));
    const QString file = dir.filePath(QStringLiteral("cards.db"));
    QString why;
    QVERIFY2(ledger::Ledger::Create(*ledger::ParseTarget(file, &why), &why), qPrintable(why));
    Station issue(store, swaps(500ms));
    issue.start({"--mode", "0", "--ledger", file, "--count", "1", "--desk", "east", "--site", "01",
                 "--data", "0000002A"});
    QCOMPARE(issue.finish(60000), 0);
    QCOMPARE(issue.cardIds(), QStringList{QStringLiteral("01 0000002A")});

    const sim::Blocks issued = sim::MakeMode0Card(0x01, 0x2A);
    const QString page1 = QStringLiteral("%1 %2")
                              .arg(issued[1], 8, 16, QLatin1Char('0'))
                              .arg(issued[2], 8, 16, QLatin1Char('0'))
                              .toUpper();
    sim::SwapScript one = swaps(500ms);
    one.cards = 1;
    Station copy(store, one);
    copy.start(QStringList{"--mode", "3", "--ledger", file, "--count", "1", "--desk", "west",
                           "--blocks", block0 + u' ' + page1} +
               QStringList(5, QStringLiteral("00000000")));
    QVERIFY(copy.finish(60000) > 0);
    QVERIFY2(copy.err.contains(QStringLiteral("01 0000002A")), qPrintable(copy.err));
    QVERIFY(!copy.anyWritten());

    // The issued card under another block 0, placed at a Mode 2 station:
    // skipped, never written over.
    sim::SwapScript script = swaps(500ms);
    script.usedChance = 0.5;
    script.seed = 2;
    sim::Blocks used = issued;
    used[0] = block0.toUInt(nullptr, 16);
    script.usedCards = {used};
    Station other(store, script);
    other.start({"--mode", "2", "--ledger", file, "--count", "2", "--desk", "north", "--site",
                 "0200000001", "--data", "0000000001"});
    QCOMPARE(other.finish(60000), 0);
    QCOMPARE(other.ids(QStringLiteral("ok")).size(), 2);
    QVERIFY(!other.usedCardWritten());
    bool named = false;
    for (const QJsonObject &c : other.cards)
        named =
            named ||
            c.value(QStringLiteral("reason")).toString().contains(QStringLiteral("01 0000002A"));
    // Under Mode 0's own word the card decodes as that ID, and says so as any held ID.
    QVERIFY2(named || block0 == QLatin1String("00148C40"), qPrintable(other.err));
}

QTEST_GUILESS_MAIN(TestStationLedger)
#include "tst_stationledger.moc"
