// The ledger as the write procedures' log (CardsLog), against a real SQLite
// ledger: the procedures run over a scripted reader and a recording desk,
// and the rows they leave are read back through the export.

#include "cards/mode3.h"
#include "cards/writecycle.h"
#include "ledger/cardslog.h"
#include "ledger/ledger.h"
#include "tests/ledgercsv.h"
#include "tst_cardfakes.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QTest>

using namespace cards;
using fakes::Reply;

namespace {

enum Col {
    Id,
    Mode,
    Site,
    Data,
    State,
    Replaces,
    Blocks,
    ReadBack,
    Reason,
    DeskName,
    Serial,
    ClaimedAt,
    FinishedAt,
    Previous
};

} // namespace

class TestCardsLog : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cycleOutcomes_data();
    void cycleOutcomes();
    void mode3Copy();
    void mode3CopyOfAnId();

  private:
    QList<QStringList> Rows();

    QTemporaryDir m_dir;
    std::unique_ptr<ledger::Ledger> m_ledger;
    int m_serial = 0;
};

void TestCardsLog::init()
{
    QString why;
    const auto target =
        ledger::ParseTarget(m_dir.filePath(QStringLiteral("l%1.db").arg(++m_serial)), &why);
    QVERIFY2(target, qPrintable(why));
    QVERIFY2(ledger::Ledger::Create(*target, &why), qPrintable(why));
    m_ledger = ledger::Ledger::Open(*target, QStringLiteral("D1"));
    QVERIFY2(m_ledger->usable(), qPrintable(m_ledger->reason()));
}

QList<QStringList> TestCardsLog::Rows()
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QString why;
    if (!m_ledger->ExportCsv(buffer, &why)) qWarning("export: %s", qPrintable(why));
    return ledgertest::ParseCsv(QString::fromUtf8(buffer.data())).value_or(QList<QStringList>{});
}

// A Mode 1 cycle in lower case, verified or failed: the row holds the ID in
// upper case, the outcome, and what went to the card. A write that failed
// once a block carrying the ID went out holds the ID (uncertain); only one
// that stopped before frees it.
void TestCardsLog::cycleOutcomes_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("blocks");

    QTest::newRow("verified") << ""
                              << "issued"
                              << "" << 5;
    QTest::newRow("block 0 refused") << "refuse 0"
                                     << "error"
                                     << "block 0 refused" << 1;
    QTest::newRow("block 2 refused") << "refuse 2"
                                     << "uncertain"
                                     << "block 2 refused" << 3;
    QTest::newRow("no card read back") << "no card"
                                       << "uncertain"
                                       << "no answer to the read-back after 5 tries" << 5;
}

void TestCardsLog::cycleOutcomes()
{
    QFETCH(QString, fault);
    QFETCH(QString, state);
    QFETCH(QString, reason);
    QFETCH(int, blocks);
    fakes::Trace trace;
    fakes::FakeReader reader(trace);
    fakes::FakeDesk desk(trace);
    const WriteModeValues &v = WriteValuesForMode(1);
    desk.texts[v.page.cardSite] = "1234abcd";
    desk.texts[v.page.cardData] = "0000ffff";
    desk.texts[Field::pnSerial] = fakes::kSerial;
    if (fault != "no card") reader.cardAnswer = fakes::CardAnswer("1234ABCD", "0000FFFF");
    if (fault.startsWith("refuse")) {
        const std::string refused = "K01G" + fault.mid(7).toStdString();
        reader.script = [refused](const std::string &cmd) -> std::optional<Reply> {
            if (cmd.rfind(refused, 0) == 0 && cmd.size() > 5)
                return fakes::Refuse(cases::Refusal::Refused);
            return std::nullopt;
        };
    }
    ledger::CardsLog log(*m_ledger);
    WriteRequest request;
    request.id = {"1234abcd", "0000ffff"};
    request.log = &log;
    RunWriteCycle(reader, desk, v, request);

    const auto rows = Rows();
    QCOMPARE(rows.size(), 2);
    const QStringList &row = rows[1];
    QCOMPARE(row[Mode], QStringLiteral("1"));
    QCOMPARE(row[Site] + " " + row[Data], QStringLiteral("1234ABCD 0000FFFF"));
    QCOMPARE(row[State], state);
    QCOMPARE(row[Col::Reason], reason);
    auto written = v.buildBlocks("1234abcd", "0000ffff", {});
    written.resize(static_cast<std::size_t>(blocks));
    QCOMPARE(row[Blocks], fakes::List(written).join(' '));
    QCOMPARE(row[ReadBack], state == "issued" ? QStringLiteral("1234ABCD 0000FFFF") : QString());
    QCOMPARE(row[Serial], state == "issued" ? QString::fromStdString(fakes::kSerial) : QString());
    QCOMPARE(row[DeskName], QStringLiteral("D1"));

    // An error frees its ID; an issued or uncertain write holds it, and the
    // holder says it is this program's own.
    const auto held = log.HolderOf(1, {"1234abcd", "0000ffff"});
    QVERIFY2(held.ok, held.reason.c_str());
    QCOMPARE(held.holder.has_value(), state != "error");
    const auto again = log.ClaimId({1, {"1234ABCD", "0000FFFF"}, std::nullopt, false, {}, {}, {}});
    QCOMPARE(again.result,
             state == "error" ? IssueClaim::Result::Claimed : IssueClaim::Result::Taken);
    if (state != "error") {
        QCOMPARE(again.holder.id, row[Id].toLongLong());
        QCOMPARE(QString::fromStdString(again.holder.desk), QStringLiteral("D1"));
        QCOMPARE(QString::fromStdString(again.holder.state), state);
        QVERIFY(again.holder.ownSession);
        QCOMPARE(held.holder->id, again.holder.id);
    }
}

// Mode 3 copies: recorded with site and data empty, the eight blocks, and
// never refused, not even for a second copy of the same blocks.
void TestCardsLog::mode3Copy()
{
    fakes::Trace trace;
    fakes::FakeReader reader(trace);
    fakes::FakeDesk desk(trace);
    for (int n = 0; n < kMode3Blocks; ++n)
        desk.texts[Mode3SetField(n)] = "a000000" + std::to_string(n);
    desk.texts[Field::pnSerial] = fakes::kSerial;
    ledger::CardsLog log(*m_ledger);
    WriteRequest request;
    request.log = &log;
    WriteAllBlocks(reader, desk, SetTextsOf(desk), request);
    WriteAllBlocks(reader, desk, SetTextsOf(desk), request);

    const auto rows = Rows();
    QCOMPARE(rows.size(), 3);
    const QString blocks =
        QStringLiteral("A0000000 A0000001 A0000002 A0000003 A0000004 A0000005 A0000006 A0000007");
    for (int i = 1; i <= 2; ++i) {
        QCOMPARE(rows[i][Mode], QStringLiteral("3"));
        QCOMPARE(rows[i][Site] + rows[i][Data], QString());
        QCOMPARE(rows[i][State], QStringLiteral("issued"));
        QCOMPARE(rows[i][Blocks], blocks);
        QCOMPARE(rows[i][ReadBack], blocks);
    }
    QCOMPARE(QString::fromStdString(desk.Text(Field::pnMsg)), QStringLiteral("Ok!"));
}

// Blocks that carry a Mode 0 ID are claimed as that ID: refused while it
// is held, and otherwise a Mode 0 row that says it was written as a copy.
void TestCardsLog::mode3CopyOfAnId()
{
    QString why;
    const auto issued = m_ledger->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000042"));
    QVERIFY(
        m_ledger->MarkIssued(issued.id, QStringLiteral("0A00000042"), QString(), QString(), &why));
    ledger::CardsLog log(*m_ledger);
    WriteRequest request;
    request.log = &log;
    request.previous = "blank";
    for (const char *data : {"00000042", "00000043"}) {
        fakes::Trace trace;
        fakes::FakeReader reader(trace);
        fakes::FakeDesk desk(trace);
        auto blocks = WriteValuesForMode(0).buildBlocks("0A", data, {});
        blocks.resize(kMode3Blocks, "00000000");
        for (int n = 0; n < kMode3Blocks; ++n)
            desk.texts[Mode3SetField(n)] = blocks[std::size_t(n)];
        desk.texts[Field::pnSerial] = fakes::kSerial;
        WriteAllBlocks(reader, desk, SetTextsOf(desk), request);
        const bool held = QByteArray(data) == "00000042";
        QCOMPARE(QString::fromStdString(desk.Text(Field::pnMsg)),
                 held ? QStringLiteral("ID issued before !") : QStringLiteral("Ok!"));
        // Nothing goes to a card while its ID is held.
        bool wrote = false;
        for (const std::string &cmd : reader.sent)
            wrote = wrote || (cmd.rfind("K01G", 0) == 0 && cmd.size() > 5);
        QCOMPARE(wrote, !held);
    }
    const auto rows = Rows();
    QCOMPARE(rows.size(), 3);
    const QStringList &copy = rows[2];
    QCOMPARE(copy[Mode], QStringLiteral("0"));
    QCOMPARE(copy[Site] + u' ' + copy[Data], QStringLiteral("0A 00000043"));
    QCOMPARE(copy[State], QStringLiteral("issued"));
    QCOMPARE(copy[Col::Reason], QStringLiteral("written as a Mode 3 copy"));
    QCOMPARE(copy[Previous], QStringLiteral("blank"));
    QCOMPARE(m_ledger->LastWritten(0).id, std::optional<cards::CardId>({"0A", "00000042"}));
}

QTEST_GUILESS_MAIN(TestCardsLog)
#include "tst_cardslog.moc"
