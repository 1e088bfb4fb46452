// The write procedures with an issue log, against a scripted reader, a
// recording desk and a scripted log that all write into one trace: when the
// claim is made, what a refused claim leaves untouched, and what outcome is
// recorded for each way a write ends.

#include <QtTest>

#include <deque>

#include "cards/issuelog.h"
#include "cards/mode3.h"
#include "cards/writecycle.h"
#include "tst_cardfakes.h"

using namespace cards;
using fakes::FakeDesk;
using fakes::FakeReader;
using fakes::Only;
using fakes::Reply;
using Result = IssueClaim::Result;

namespace {

std::string joined(const std::vector<std::string> &texts)
{
    std::string out;
    for (const auto &t : texts)
        out += (out.empty() ? "" : " ") + t;
    return out;
}

// Claims answer from `claims` in turn, then Claimed with ids from 1; every
// call is traced:
//   "claim 0 01 00000001", "claim 0 01 00000001 replaces 7", "claim copy",
//   "issued 1 0100000001 [blocks] 00012345", "error 1 <reason> [blocks]"
class FakeLog final : public IssueLog
{
  public:
    explicit FakeLog(fakes::Trace &trace) : m_trace(trace) {}

    std::deque<IssueClaim> claims;
    bool issuedCommits = true;
    bool errorCommits = true;

    IssueClaim ClaimId(int mode, const std::string &site, const std::string &data,
                       std::optional<std::int64_t> replaces) override
    {
        m_trace.push_back("claim " + std::to_string(mode) + " " + site + " " + data +
                          (replaces ? " replaces " + std::to_string(*replaces) : ""));
        return next();
    }
    IssueClaim ClaimCopy() override
    {
        m_trace.push_back("claim copy");
        return next();
    }
    bool MarkIssued(std::int64_t id, const std::string &readBack,
                    const std::vector<std::string> &blocks, const std::string &serial,
                    std::string *why) override
    {
        m_trace.push_back("issued " + std::to_string(id) + " " + readBack + " [" + joined(blocks) +
                          "] " + serial);
        if (!issuedCommits) *why = "disk full";
        return issuedCommits;
    }
    bool MarkError(std::int64_t id, const std::string &reason,
                   const std::vector<std::string> &blocks, std::string *why) override
    {
        m_trace.push_back("error " + std::to_string(id) + " " + reason + " [" + joined(blocks) +
                          "]");
        if (!errorCommits) *why = "server gone";
        return errorCommits;
    }

  private:
    IssueClaim next()
    {
        if (claims.empty()) {
            IssueClaim c;
            c.result = Result::Claimed;
            c.id = ++m_ids;
            return c;
        }
        IssueClaim c = claims.front();
        claims.pop_front();
        return c;
    }

    fakes::Trace &m_trace;
    std::int64_t m_ids = 0;
};

IssueClaim taken(std::int64_t id)
{
    IssueClaim c;
    c.result = Result::Taken;
    c.holder = {id, "issued", "desk-b", "2026-12-01T08:00:00.000Z", "2026-12-01T08:00:01.000Z"};
    return c;
}

IssueClaim unavailable()
{
    IssueClaim c;
    c.result = Result::Unavailable;
    c.reason = "ledger /x/l.db: unable to open database file";
    return c;
}

struct Bench
{
    fakes::Trace trace;
    FakeReader reader{trace};
    FakeDesk desk{trace};
    FakeLog log{trace};
    const WriteModeValues *values = nullptr;

    Bench(int mode, const std::string &site, const std::string &data)
    {
        values = &WriteValuesForMode(mode);
        desk.texts[values->page.cardSite] = site;
        desk.texts[values->page.cardData] = data;
        for (const Field c : {values->page.ok, values->page.error, values->page.total})
            desk.texts[c] = "0";
        desk.texts[Field::pnSerial] = "S/N : " + fakes::kSerial;
        desk.positions[values->page.step] = 1;
        reader.cardAnswer = fakes::CardAnswer(site, data);
    }
    QString text(Field field) const { return QString::fromStdString(desk.Text(field)); }
    QStringList counters() const
    {
        return {text(values->page.ok), text(values->page.error), text(values->page.total)};
    }
    void run() { RunWriteCycle(reader, desk, *values, {}, &log); }
    std::string blocks(std::size_t count = 99) const
    {
        auto all = values->buildBlocks(desk.Text(values->page.cardSite),
                                       desk.Text(values->page.cardData), {});
        all.resize(std::min(count, all.size()));
        return joined(all);
    }
    int indexOf(const std::string &prefix) const
    {
        for (std::size_t i = 0; i < trace.size(); ++i)
            if (trace[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
        return -1;
    }
};

struct Mode3Bench
{
    fakes::Trace trace;
    FakeReader reader{trace};
    FakeDesk desk{trace};
    FakeLog log{trace};

    Mode3Bench()
    {
        for (int n = 0; n < kMode3Blocks; ++n)
            desk.texts[Mode3SetField(n)] = "0000000" + std::to_string(n);
        for (const Field c : {Field::pnOk3, Field::pnError3, Field::pnTotal3})
            desk.texts[c] = "0";
        desk.texts[Field::pnSerial] = "S/N : " + fakes::kSerial;
    }
    QStringList counters() const
    {
        return {QString::fromStdString(desk.Text(Field::pnOk3)),
                QString::fromStdString(desk.Text(Field::pnError3)),
                QString::fromStdString(desk.Text(Field::pnTotal3))};
    }
};

const std::string kSetBlocks =
    "00000000 00000001 00000002 00000003 00000004 00000005 00000006 00000007";

} // namespace

class TestWriteLog : public QObject
{
    Q_OBJECT
  private slots:
    void claimedThenIssued_data();
    void claimedThenIssued();
    void refusedBeforeTheCard_data();
    void refusedBeforeTheCard();
    void replacementWritten();
    void verifiedButNotRecorded();
    void failureRecordedWithReason_data();
    void failureRecordedWithReason();
    void failureNotRecorded();
    void mode3Recorded_data();
    void mode3Recorded();
    void mode3Refused();
};

void TestWriteLog::claimedThenIssued_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("next");
    QTest::newRow("Mode 0") << 0 << "01"
                            << "0000000F"
                            << "00000010";
    QTest::newRow("Mode 1") << 1 << "12345678"
                            << "9ABCDEF0"
                            << "9ABCDEF1";
    QTest::newRow("Mode 2") << 2 << "0020040201"
                            << "ABFFFFFFFF"
                            << "AB00000000";
}

// The claim comes once the Card ID is taken, before the pre-write pause; the
// issue is recorded before the card is counted, with the ID read back, the
// blocks written and the reader's serial number.
void TestWriteLog::claimedThenIssued()
{
    QFETCH(int, mode);
    QFETCH(QString, site);
    QFETCH(QString, data);
    QFETCH(QString, next);
    Bench b(mode, site.toStdString(), data.toStdString());
    const std::string blocks = b.blocks();
    b.run();

    QCOMPARE(QString::fromStdString(b.trace.at(0)), QString("poll stop"));
    QCOMPARE(QString::fromStdString(b.trace.at(1)),
             QString("claim %1 %2 %3").arg(mode).arg(site, data));
    QCOMPARE(QString::fromStdString(b.trace.at(2)), QString("sleep 20"));
    const std::string issued =
        "issued 1 " + (site + data).toStdString() + " [" + blocks + "] " + fakes::kSerial;
    QCOMPARE(Only(b.trace, "issued"), QStringList{QString::fromStdString(issued)});
    QVERIFY(b.indexOf("issued") < b.indexOf("beep 1000 300"));
    QVERIFY(b.indexOf("issued") < b.indexOf("pnMsg=Ok!"));
    QCOMPARE(b.text(Field::pnMsg), QString("Ok!"));
    QCOMPARE(b.counters(), (QStringList{"1", "0", "1"}));
    QCOMPARE(b.text(b.values->page.cardData), next);
    QVERIFY(Only(b.trace, "warn").isEmpty());
    QVERIFY(b.reader.polling);
}

// A claim that is refused sends nothing to the card and counts nothing.
// Rows: the claims the log answers in turn, the desk's answer to the
// replace question, the message left, whether a line is warned.
void TestWriteLog::refusedBeforeTheCard_data()
{
    QTest::addColumn<QString>("claims"); // t: taken by row 7, u: unavailable
    QTest::addColumn<bool>("replace");
    QTest::addColumn<QStringList>("logCalls");
    QTest::addColumn<QString>("pnMsg");
    QTest::addColumn<int>("lowBeeps");
    QTest::addColumn<bool>("warned");

    const QString claim = "claim 0 01 00000001";
    QTest::newRow("taken, replace declined")
        << "t" << false << QStringList{claim} << "ID issued before !" << 1 << false;
    QTest::newRow("unavailable") << "u" << false << QStringList{claim} << "Ledger Error !" << 1
                                 << true;
    QTest::newRow("taken, replacement unavailable")
        << "tu" << true << QStringList{claim, claim + " replaces 7"} << "Ledger Error !" << 2
        << true;
    QTest::newRow("taken, replaced meanwhile")
        << "tt" << true << QStringList{claim, claim + " replaces 7"} << "ID issued before !" << 2
        << true;
}

void TestWriteLog::refusedBeforeTheCard()
{
    QFETCH(QString, claims);
    QFETCH(bool, replace);
    QFETCH(QStringList, logCalls);
    QFETCH(QString, pnMsg);
    QFETCH(int, lowBeeps);
    QFETCH(bool, warned);
    Bench b(0, "01", "00000001");
    for (const QChar c : claims)
        b.log.claims.push_back(c == 't' ? taken(7) : unavailable());
    b.desk.replace = replace;
    b.run();

    QVERIFY(b.reader.sent.empty());
    QCOMPARE(Only(b.trace, "claim"), logCalls);
    QVERIFY(Only(b.trace, "issued").isEmpty());
    QVERIFY(Only(b.trace, "error").isEmpty());
    QCOMPARE(b.text(Field::pnMsg), pnMsg);
    QCOMPARE(Only(b.trace, "beep"), QStringList(lowBeeps, "beep 300 300"));
    QCOMPARE(b.counters(), (QStringList{"0", "0", "0"}));
    QCOMPARE(b.text(Field::edWData0), QString("00000001"));
    QCOMPARE(Only(b.trace, "ask replace"),
             claims.startsWith('t') ? QStringList{"ask replace 7 issued desk-b"} : QStringList());
    QCOMPARE(!Only(b.trace, "warn").isEmpty(), warned);
    if (claims == "u")
        QVERIFY(Only(b.trace, "warn").join("").contains("unable to open database file"));
    QVERIFY(b.reader.polling);
}

// Yes to the question: the ID is claimed again as a replacement of the row
// that held it, written, and counted as any card.
void TestWriteLog::replacementWritten()
{
    Bench b(1, "12345678", "9ABCDEF0");
    b.log.claims.push_back(taken(7));
    b.desk.replace = true;
    b.run();

    QCOMPARE(Only(b.trace, "claim"),
             (QStringList{"claim 1 12345678 9ABCDEF0", "claim 1 12345678 9ABCDEF0 replaces 7"}));
    QVERIFY(b.indexOf("ask replace") < b.indexOf("> K01G0"));
    QCOMPARE(Only(b.trace, "issued").size(), 1);
    QCOMPARE(b.text(Field::pnMsg), QString("Ok!"));
    QCOMPARE(b.counters(), (QStringList{"1", "0", "1"}));
    QCOMPARE(b.text(Field::edWData1), QString("9ABCDEF1"));
}

// The card verified but its issue was not committed: not OK, not stepped,
// no error recorded over the claim (it stays claimed), and the operator is
// told to set the card aside.
void TestWriteLog::verifiedButNotRecorded()
{
    Bench b(0, "01", "00000001");
    b.log.issuedCommits = false;
    b.run();

    QCOMPARE(Only(b.trace, "issued").size(), 1);
    QVERIFY(Only(b.trace, "error").isEmpty());
    QCOMPARE(b.text(Field::pnMsg), QString("Ledger Error !"));
    QCOMPARE(Only(b.trace, "beep"), QStringList{"beep 300 300"});
    QCOMPARE(b.counters(), (QStringList{"0", "1", "1"}));
    QCOMPARE(b.text(Field::edWData0), QString("00000001"));
    const QStringList warns = Only(b.trace, "warn");
    QCOMPARE(warns.size(), 1);
    QVERIFY2(warns[0].contains("set this card aside") && warns[0].contains("01 00000001") &&
                 warns[0].contains("disk full"),
             qPrintable(warns[0]));
    QVERIFY(b.reader.polling);
}

// Each way a write fails is recorded as an error with its reason and the
// blocks that went to the card; the card counts as today.
void TestWriteLog::failureRecordedWithReason_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("blocksSent");
    QTest::addColumn<QString>("reason");

    QTest::newRow("block 1 refused") << "refuse K01G1" << 2 << "block 1 refused";
    QTest::newRow("block 0 silent") << "silence K01G0" << 1 << "no answer to the write of block 0";
    QTest::newRow("block 2 bad checksum")
        << "checksum K01G2" << 3 << "no answer to the write of block 2";
    QTest::newRow("card holds another ID")
        << "other card" << 3 << "read-back mismatch after 5 tries";
    QTest::newRow("no card read back")
        << "no card" << 3 << "no answer to the read-back after 5 tries";
    QTest::newRow("line lost at block 1") << "lost K01G1" << 2 << "line lost mid-cycle";
    QTest::newRow("line lost in the read-back") << "lost K01HB" << 3 << "line lost mid-cycle";
}

void TestWriteLog::failureRecordedWithReason()
{
    QFETCH(QString, fault);
    QFETCH(int, blocksSent);
    QFETCH(QString, reason);
    Bench b(0, "01", "00000001");
    const QString kind = fault.section(' ', 0, 0);
    const std::string at = fault.section(' ', 1).toStdString();
    if (fault == "other card") b.reader.cardAnswer = fakes::CardAnswer("01", "00000002");
    if (fault == "no card") b.reader.cardAnswer.clear();
    b.reader.script = [&](const std::string &cmd) -> std::optional<Reply> {
        if (cmd.rfind(at, 0) != 0) return std::nullopt;
        if (kind == "refuse") return fakes::Refuse(cases::Refusal::Refused);
        if (kind == "silence") return fakes::Refuse(cases::Refusal::Silent);
        if (kind == "checksum") return fakes::Refuse(cases::Refusal::BadChecksum);
        if (kind == "lost") {
            b.reader.ended = true;
            return Reply{false, {}};
        }
        return std::nullopt;
    };
    const std::string blocks = b.blocks(static_cast<std::size_t>(blocksSent));
    b.run();

    QCOMPARE(Only(b.trace, "error"),
             QStringList{QString("error 1 %1 [%2]").arg(reason, QString::fromStdString(blocks))});
    QVERIFY(Only(b.trace, "issued").isEmpty());
    QCOMPARE(b.text(Field::pnMsg), QString("Error!"));
    QCOMPARE(b.counters(), (QStringList{"0", "1", "1"}));
    QVERIFY(Only(b.trace, "warn").isEmpty());
}

// An error that cannot be recorded leaves the claim claimed: the operator
// hears of it, the card counts as the error it is.
void TestWriteLog::failureNotRecorded()
{
    Bench b(2, "0020040201", "0000000001");
    b.reader.cardAnswer.clear();
    b.log.errorCommits = false;
    b.run();

    QCOMPARE(Only(b.trace, "error").size(), 1);
    QCOMPARE(b.text(Field::pnMsg), QString("Error!"));
    QCOMPARE(b.counters(), (QStringList{"0", "1", "1"}));
    const QStringList warns = Only(b.trace, "warn");
    QCOMPARE(warns.size(), 1);
    QVERIFY2(warns[0].contains("stays claimed") && warns[0].contains("server gone"),
             qPrintable(warns[0]));
}

// Mode 3: every write is claimed as a copy and its outcome recorded.
void TestWriteLog::mode3Recorded_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("logged"); // the outcome's trace line
    QTest::addColumn<QString>("pnMsg");
    QTest::addColumn<QStringList>("counters");

    const QString all = QString::fromStdString(kSetBlocks);
    QTest::newRow("verified") << ""
                              << "issued 1 " + all + " [" + all + "] " +
                                     QString::fromStdString(fakes::kSerial)
                              << "Ok!" << QStringList{"1", "0", "1"};
    QTest::newRow("block 3 refused") << "refuse K01G3"
                                     << "error 1 block 3 refused [" + all.left(4 * 9 - 1) + "]"
                                     << "Error!" << QStringList{"0", "1", "1"};
    QTest::newRow("block 5 reads back otherwise")
        << "misread K01G5"
        << "error 1 read-back mismatch after 5 tries [" + all + "]"
        << "Error!" << QStringList{"0", "1", "1"};
    QTest::newRow("verified, not committed")
        << "commit"
        << "issued 1 " + all + " [" + all + "] " + QString::fromStdString(fakes::kSerial)
        << "Ledger Error !" << QStringList{"0", "1", "1"};
}

void TestWriteLog::mode3Recorded()
{
    QFETCH(QString, fault);
    QFETCH(QString, logged);
    QFETCH(QString, pnMsg);
    QFETCH(QStringList, counters);
    Mode3Bench b;
    b.log.issuedCommits = fault != "commit";
    const std::string at = fault.section(' ', 1).toStdString();
    b.reader.script = [&](const std::string &cmd) -> std::optional<Reply> {
        if (at.empty()) return std::nullopt;
        if (fault.startsWith("refuse") && cmd.rfind(at, 0) == 0)
            return fakes::Refuse(cases::Refusal::Refused);
        if (fault.startsWith("misread") && cmd == at) // the read of block 5
            return Reply{true, fakes::Frame("G5000FFFFFFFF")};
        return std::nullopt;
    };
    WriteAllBlocks(b.reader, b.desk, &b.log);

    QCOMPARE(Only(b.trace, "claim"), QStringList{"claim copy"});
    QVERIFY(b.trace.at(1) == "claim copy"); // after the button, before the card
    QCOMPARE(Only(b.trace, "issued") + Only(b.trace, "error"), QStringList{logged});
    QCOMPARE(QString::fromStdString(b.desk.Text(Field::pnMsg)), pnMsg);
    QCOMPARE(b.counters(), counters);
    QCOMPARE(Only(b.trace, "warn").size(), fault == "commit" ? 1 : 0);
    QVERIFY(b.desk.enabled[Button::btnWrite3]);
    QVERIFY(b.reader.polling);
}

// A log that cannot record refuses a Mode 3 write too; a copy is never
// refused for being taken, so there is no question to ask.
void TestWriteLog::mode3Refused()
{
    Mode3Bench b;
    b.log.claims.push_back(unavailable());
    WriteAllBlocks(b.reader, b.desk, &b.log);

    QVERIFY(b.reader.sent.empty());
    QCOMPARE(QString::fromStdString(b.desk.Text(Field::pnMsg)), QString("Ledger Error !"));
    QCOMPARE(Only(b.trace, "beep"), QStringList{"beep 300 300"});
    QCOMPARE(b.counters(), (QStringList{"0", "0", "0"}));
    QCOMPARE(Only(b.trace, "warn").size(), 1);
    QVERIFY(b.desk.enabled[Button::btnWrite3]);
    QVERIFY(b.reader.polling);
}

QTEST_GUILESS_MAIN(TestWriteLog)
#include "tst_writelog.moc"
