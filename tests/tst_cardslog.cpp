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

enum Col { Id, Mode, Site, Data, State, Replaces, Blocks, ReadBack, Reason, DeskName, Serial };

} // namespace

class TestCardsLog : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cycleOutcomes_data();
    void cycleOutcomes();
    void mode3Copy();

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
    m_ledger = ledger::Ledger::Open(*target, ledger::Origin::CommandLine, QStringLiteral("D1"));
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
// upper case, the outcome, and what went to the card.
void TestCardsLog::cycleOutcomes_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("blocks");

    QTest::newRow("verified") << ""
                              << "issued"
                              << "" << 5;
    QTest::newRow("block 2 refused") << "refuse"
                                     << "error"
                                     << "block 2 refused" << 3;
    QTest::newRow("no card read back") << "no card"
                                       << "error"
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
    if (fault == "refuse")
        reader.script = [](const std::string &cmd) -> std::optional<Reply> {
            if (cmd.rfind("K01G2", 0) == 0 && cmd.size() > 5)
                return fakes::Refuse(cases::Refusal::Refused);
            return std::nullopt;
        };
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

    // A failed write frees its ID; an issued one holds it.
    const auto again = log.ClaimId({1, {"1234ABCD", "0000FFFF"}, std::nullopt, false, {}});
    QCOMPARE(again.result,
             state == "issued" ? IssueClaim::Result::Taken : IssueClaim::Result::Claimed);
    if (state == "issued") {
        QCOMPARE(again.holder.id, row[Id].toLongLong());
        QCOMPARE(QString::fromStdString(again.holder.desk), QStringLiteral("D1"));
        QCOMPARE(QString::fromStdString(again.holder.state), QStringLiteral("issued"));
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

QTEST_GUILESS_MAIN(TestCardsLog)
#include "tst_cardslog.moc"
