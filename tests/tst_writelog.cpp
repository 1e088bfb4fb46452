// The write procedures with an issue log, against a scripted reader, a
// recording desk and a scripted log that all write into one trace: when the
// claim is made, what a refused claim leaves untouched, and what outcome is
// recorded for each way a write ends.

#include <QtTest>

#include <deque>

#include "cards/encoders.h"
#include "cards/issuelog.h"
#include "cards/mode3.h"
#include "cards/writecycle.h"
#include "tst_cardfakes.h"

using namespace cards;
using fakes::FakeDesk;
using fakes::FakeReader;
using fakes::Only;
using fakes::Reply;
using ClaimResult = IssueClaim::Result;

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
//   "claim 0 01 00000001", "claim 0 01 00000001 replaces 7",
//   "claim 0 0A 00000042 copy", "claim copy",
//   "issued 1 01 00000001 [blocks] 00012345", "error 1 <reason> [blocks]",
//   "uncertain 1 <reason> [blocks]"
class FakeLog final : public IssueLog
{
  public:
    explicit FakeLog(fakes::Trace &trace) : m_trace(trace) {}

    std::deque<IssueClaim> claims;
    bool issuedCommits = true;
    bool errorCommits = true;
    std::vector<ClaimRequest> requests;

    IssueClaim ClaimId(const ClaimRequest &r) override
    {
        requests.push_back(r);
        m_trace.push_back("claim " + std::to_string(r.mode) + " " + r.id.Text() +
                          (r.replaces ? " replaces " + std::to_string(*r.replaces) : "") +
                          (r.copy ? " copy" : ""));
        return next();
    }
    std::vector<std::vector<std::string>> copyBlocks;
    IssueClaim ClaimCopy(const std::string &, const std::vector<std::string> &blocks) override
    {
        copyBlocks.push_back(blocks);
        m_trace.push_back("claim copy");
        return next();
    }
    HolderLookup HolderOf(int, const CardId &) override { return {true, std::nullopt, {}}; }
    HolderLookup HolderOfReading(const CardId &) override { return {true, std::nullopt, {}}; }
    bool MarkIssued(std::int64_t id, const std::string &readBack,
                    const std::vector<std::string> &blocks, const std::string &serial,
                    std::string *why) override
    {
        m_trace.push_back("issued " + std::to_string(id) + " " + readBack + " [" + joined(blocks) +
                          "] " + serial);
        if (!issuedCommits) *why = "disk full";
        return issuedCommits;
    }
    bool MarkFailed(std::int64_t id, Failure failure, const std::string &reason,
                    const std::vector<std::string> &blocks, std::string *why) override
    {
        m_trace.push_back((failure == Failure::Uncertain ? "uncertain " : "error ") +
                          std::to_string(id) + " " + reason + " [" + joined(blocks) + "]");
        if (!errorCommits) *why = "server gone";
        return errorCommits;
    }

  private:
    IssueClaim next()
    {
        if (claims.empty()) {
            IssueClaim c;
            c.result = ClaimResult::Claimed;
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

// A block write went out ("K01G<n><8 digits>").
bool AnyBlockWritten(const std::vector<std::string> &sent)
{
    for (const std::string &command : sent)
        if (command.rfind("K01G", 0) == 0 && command.size() > 5) return true;
    return false;
}

IssueClaim taken(std::int64_t id, const std::string &state = "issued", bool own = false)
{
    IssueClaim c;
    c.result = ClaimResult::Taken;
    c.holder = {id, state, "desk-b", "2026-12-01T08:00:00.000Z", "2026-12-01T08:00:01.000Z", own};
    return c;
}

IssueClaim unavailable()
{
    IssueClaim c;
    c.result = ClaimResult::Unavailable;
    c.reason = "ledger /x/l.db: unable to open database file";
    return c;
}

struct Bench
{
    fakes::Trace trace;
    FakeReader reader{trace};
    FakeDesk desk{trace};
    FakeLog log{trace};
    FailedWrites failed;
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
    WriteOutcome outcome;
    void run()
    {
        WriteRequest request;
        request.id = {desk.Text(values->page.cardSite), desk.Text(values->page.cardData)};
        request.log = &log;
        request.failed = &failed;
        outcome = RunWriteCycle(reader, desk, *values, request);
    }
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
    WriteOutcome outcome;
    void run()
    {
        WriteRequest request;
        request.log = &log;
        outcome = WriteAllBlocks(reader, desk, SetTextsOf(desk), request);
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
    void retryOfUncertain_data();
    void retryOfUncertain();
    void claimsAreExact_data();
    void claimsAreExact();
    void mode3ClaimedByWhatItCarries_data();
    void mode3ClaimedByWhatItCarries();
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
        "issued 1 " + (site + ' ' + data).toStdString() + " [" + blocks + "] " + fakes::kSerial;
    QCOMPARE(Only(b.trace, "issued"), QStringList{QString::fromStdString(issued)});
    QVERIFY(b.indexOf("issued") < b.indexOf("beep 1000 300"));
    QVERIFY(b.indexOf("issued") < b.indexOf("pnMsg=Ok!"));
    QCOMPARE(b.text(Field::pnMsg), QString("Ok!"));
    QCOMPARE(b.counters(), (QStringList{"1", "0", "1"}));
    QCOMPARE(b.text(b.values->page.cardData), next);
    QVERIFY(b.outcome.Verified());
    QCOMPARE(b.outcome.row.id, 1);
    QCOMPARE(QString::fromStdString(b.outcome.row.state), QString("issued"));
    QVERIFY(b.reader.polling);
}

// A claim that is refused sends nothing to the card and counts nothing.
// Rows: the claims the log answers in turn, the desk's answer to the
// replace question, the message left, the outcome's result and reason.
void TestWriteLog::refusedBeforeTheCard_data()
{
    QTest::addColumn<QString>("claims"); // t: taken by row 7, u: unavailable
    QTest::addColumn<bool>("replace");
    QTest::addColumn<QStringList>("logCalls");
    QTest::addColumn<QString>("pnMsg");
    QTest::addColumn<int>("lowBeeps");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("reason"); // a part of the outcome's reason

    const QString claim = "claim 0 01 00000001";
    const int refused = int(cards::Result::Refused);
    const int ledgerError = int(cards::Result::LedgerError);
    QTest::newRow("taken, replace declined")
        << "t" << false << QStringList{claim} << "ID issued before !" << 1 << refused
        << "ID issued before: issued at desk desk-b (row 7";
    QTest::newRow("unavailable") << "u" << false << QStringList{claim} << "Ledger Error !" << 1
                                 << ledgerError << "unable to open database file";
    QTest::newRow("taken, replacement unavailable")
        << "tu" << true << QStringList{claim, claim + " replaces 7"} << "Ledger Error !" << 2
        << ledgerError << "unable to open database file";
    QTest::newRow("taken, replaced meanwhile")
        << "tt" << true << QStringList{claim, claim + " replaces 7"} << "ID issued before !" << 2
        << refused << "replaced meanwhile at desk desk-b";
}

void TestWriteLog::refusedBeforeTheCard()
{
    QFETCH(QString, claims);
    QFETCH(bool, replace);
    QFETCH(QStringList, logCalls);
    QFETCH(QString, pnMsg);
    QFETCH(int, lowBeeps);
    QFETCH(int, result);
    QFETCH(QString, reason);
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
    QCOMPARE(int(b.outcome.result), result);
    QVERIFY2(QString::fromStdString(b.outcome.reason.text).contains(reason),
             b.outcome.reason.text.c_str());
    QVERIFY(b.outcome.sent.empty());
    QVERIFY(!b.outcome.MayCarryId());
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
    QCOMPARE(b.outcome.result, cards::Result::LedgerError);
    const QString line = QString::fromStdString(OutcomeLine(b.outcome));
    QVERIFY2(line.contains("set the card aside") && line.contains("01 00000001") &&
                 line.contains("disk full") && line.contains("row 1 claimed"),
             qPrintable(line));
    QVERIFY(b.outcome.MayCarryId());
    QVERIFY(b.reader.polling);
}

// Each way a write fails is recorded with its reason and the blocks that
// went to the card; the card counts as today. The reader has no error
// codes, so once a block that carries the ID was sent (block 1 on), even a
// "refused" one, the card may hold the ID: the row is uncertain and the ID
// stays held. Only a write that stopped at block 0 frees it.
void TestWriteLog::failureRecordedWithReason_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("blocksSent");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("recorded");
    QTest::addColumn<int>("result");

    const int failed = int(cards::Result::Failed);
    const int lost = int(cards::Result::LineLost);
    const int stopped = int(cards::Result::Stopped);
    QTest::newRow("block 0 refused") << "refuse K01G0" << 1 << "block 0 refused"
                                     << "error" << failed;
    QTest::newRow("block 0 silent") << "silence K01G0" << 1 << "no answer to the write of block 0"
                                    << "error" << failed;
    QTest::newRow("block 1 refused") << "refuse K01G1" << 2 << "block 1 refused"
                                     << "uncertain" << failed;
    QTest::newRow("block 2 bad checksum")
        << "checksum K01G2" << 3 << "no answer to the write of block 2"
        << "uncertain" << failed;
    QTest::newRow("card holds another ID")
        << "other card" << 3 << "read-back mismatch after 5 tries"
        << "uncertain" << failed;
    QTest::newRow("no card read back")
        << "no card" << 3 << "no answer to the read-back after 5 tries"
        << "uncertain" << failed;
    QTest::newRow("line lost at block 0") << "lost K01G0" << 1 << "reader line lost mid-cycle"
                                          << "error" << lost;
    QTest::newRow("line lost at block 1") << "lost K01G1" << 2 << "reader line lost mid-cycle"
                                          << "uncertain" << lost;
    QTest::newRow("line lost in the read-back") << "lost K01HB" << 3 << "reader line lost mid-cycle"
                                                << "uncertain" << lost;
    QTest::newRow("disconnected at block 2") << "ended K01G2" << 3 << "connection ended mid-cycle"
                                             << "uncertain" << stopped;
}

void TestWriteLog::failureRecordedWithReason()
{
    QFETCH(QString, fault);
    QFETCH(int, blocksSent);
    QFETCH(QString, reason);
    QFETCH(QString, recorded);
    QFETCH(int, result);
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
        if (kind == "lost" || kind == "ended") {
            b.reader.ended = true;
            b.reader.lost = kind == "lost";
            return Reply{false, {}};
        }
        return std::nullopt;
    };
    const std::string blocks = b.blocks(static_cast<std::size_t>(blocksSent));
    b.run();

    QCOMPARE(
        Only(b.trace, "error") + Only(b.trace, "uncertain"),
        QStringList{QString("%1 1 %2 [%3]").arg(recorded, reason, QString::fromStdString(blocks))});
    QVERIFY(Only(b.trace, "issued").isEmpty());
    QCOMPARE(b.text(Field::pnMsg), QString("Error!"));
    QCOMPARE(b.counters(), (QStringList{"0", "1", "1"}));
    QCOMPARE(int(b.outcome.result), result);
    QCOMPARE(QString::fromStdString(b.outcome.reason.text), reason);
    QCOMPARE(QString::fromStdString(b.outcome.row.state), recorded);
    QCOMPARE(b.outcome.MayCarryId(), recorded == "uncertain");
    QCOMPARE(int(b.outcome.sent.size()), blocksSent);
}

// An error that cannot be recorded leaves the claim claimed: the operator
// hears of it, the card counts as the error it is.
void TestWriteLog::failureNotRecorded()
{
    Bench b(2, "0020040201", "0000000001");
    b.reader.cardAnswer.clear();
    b.log.errorCommits = false;
    b.run();

    QCOMPARE(Only(b.trace, "uncertain").size(), 1);
    QCOMPARE(b.text(Field::pnMsg), QString("Error!"));
    QCOMPARE(b.counters(), (QStringList{"0", "1", "1"}));
    QCOMPARE(QString::fromStdString(b.outcome.row.state), QString("claimed"));
    const QString line = QString::fromStdString(OutcomeLine(b.outcome));
    QVERIFY2(line.contains("row 1 claimed, not recorded: server gone"), qPrintable(line));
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
    QTest::newRow("block 0 refused") << "refuse K01G0"
                                     << "error 1 block 0 refused [00000000]"
                                     << "Error!" << QStringList{"0", "1", "1"};
    QTest::newRow("block 3 refused") << "refuse K01G3"
                                     << "uncertain 1 block 3 refused [" + all.left(4 * 9 - 1) + "]"
                                     << "Error!" << QStringList{"0", "1", "1"};
    QTest::newRow("block 5 reads back otherwise")
        << "misread K01G5"
        << "uncertain 1 read-back mismatch after 5 tries [" + all + "]"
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
    b.run();

    QCOMPARE(Only(b.trace, "claim"), QStringList{"claim copy"});
    QVERIFY(b.trace.at(1) == "claim copy"); // after the button, before the card
    QCOMPARE(Only(b.trace, "issued") + Only(b.trace, "error") + Only(b.trace, "uncertain"),
             QStringList{logged});
    QCOMPARE(QString::fromStdString(b.desk.Text(Field::pnMsg)), pnMsg);
    QCOMPARE(b.counters(), counters);
    QCOMPARE(b.outcome.reason.code == ReasonCode::NotRecorded, fault == "commit");
    QVERIFY(b.desk.enabled[Button::btnWrite3]);
    QVERIFY(b.reader.polling);
}

// A log that cannot record refuses a Mode 3 write too; a copy is never
// refused for being taken, so there is no question to ask.
void TestWriteLog::mode3Refused()
{
    Mode3Bench b;
    b.log.claims.push_back(unavailable());
    b.run();

    QVERIFY(b.reader.sent.empty());
    QCOMPARE(QString::fromStdString(b.desk.Text(Field::pnMsg)), QString("Ledger Error !"));
    QCOMPARE(Only(b.trace, "beep"), QStringList{"beep 300 300"});
    QCOMPARE(b.counters(), (QStringList{"0", "0", "0"}));
    QCOMPARE(b.outcome.result, cards::Result::LedgerError);
    QCOMPARE(b.outcome.reason.code, ReasonCode::LedgerUnavailable);
    QVERIFY(b.desk.enabled[Button::btnWrite3]);
    QVERIFY(b.reader.polling);
}

// An ID held uncertain by this program's own failed write: the card in the
// field is looked at, and only when it is the card of that write is the
// operator asked to write it again (default yes); a yes writes a row that
// replaces the uncertain one. On another card nothing is written, even
// when the desk answers yes. Held uncertain by an earlier run or another
// desk, it is an ID issued before like any other.
void TestWriteLog::retryOfUncertain_data()
{
    QTest::addColumn<bool>("own");     // the ledger takes the row for this program's
    QTest::addColumn<bool>("kept");    // the face kept the failed write of row 9
    QTest::addColumn<bool>("itsCard"); // the card of the failed write lies on the reader
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("written");

    const QString itsCard = "ask retry 01 00000001 9 the card of";
    QTest::newRow("own failed write, its card, yes")
        << true << true << true << true << itsCard << true;
    QTest::newRow("own failed write, its card, no")
        << true << true << true << false << itsCard << false;
    QTest::newRow("own failed write, another card, yes")
        << true << true << false << true
        << "ask retry 01 00000001 9 another card, holding mode 0 01 00000002: block 2 reads"
        << false;
    QTest::newRow("own failed write, nothing kept of it, yes")
        << true << false << true << true
        << "ask retry 01 00000001 9 another card, holding mode 0 01 00000001: this program kept "
           "no record"
        << false;
    QTest::newRow("kept from its own outcome, the ledger says another session")
        << false << true << true << true << itsCard << true;
    QTest::newRow("another program's, replace declined")
        << false << false << true << false << "ask replace 9 uncertain desk-b" << false;
    QTest::newRow("another program's, replaced")
        << false << false << true << true << "ask replace 9 uncertain desk-b" << true;
}

void TestWriteLog::retryOfUncertain()
{
    QFETCH(bool, own);
    QFETCH(bool, kept);
    QFETCH(bool, itsCard);
    QFETCH(bool, yes);
    QFETCH(QString, asked);
    QFETCH(bool, written);
    Bench b(0, "01", "00000001");
    b.log.claims.push_back(taken(9, "uncertain", own));
    // The failed write of row 9 put all three blocks on its card.
    const auto sent = BuildMode0Blocks("01", "00000001");
    FailedWrite failed{0, {"01", "00000001"}, {}};
    for (int n = 0; n < 3; ++n)
        failed.sent.push_back({n, sent[static_cast<std::size_t>(n)], true});
    if (kept) b.failed[9] = failed;
    const auto onReader = itsCard ? sent : BuildMode0Blocks("01", "00000002");
    b.reader.blocks.fill("00000000");
    std::copy(onReader.begin(), onReader.end(), b.reader.blocks.begin());
    b.desk.retry = yes;
    b.desk.replace = yes;
    b.run();

    const QStringList questions = Only(b.trace, "ask");
    QCOMPARE(questions.size(), 1);
    QVERIFY2(questions[0].startsWith(asked), qPrintable(questions[0]));
    QCOMPARE(AnyBlockWritten(b.reader.sent), written);
    QCOMPARE(Only(b.trace, "claim").size(), written ? 2 : 1);
    if (written) QCOMPARE(Only(b.trace, "claim").last(), QString("claim 0 01 00000001 replaces 9"));
    // The retry of one's own write is no surprise: no "ID issued before !".
    QCOMPARE(Only(b.trace, "pnMsg=ID issued before !").size(), own || kept ? 0 : 1);
    QCOMPARE(b.outcome.Verified(), written);
    const QStringList counted{"1", "0", "1"};
    const QStringList none{"0", "0", "0"};
    QCOMPARE(b.counters(), written ? counted : none);
}

// With a ledger an ID is claimed only in its exact form: ASCII hex digits of
// the mode's widths, case folded in ASCII alone. A text whose bytes differ
// from what the blocks encode is refused before anything is sent.
void TestWriteLog::claimsAreExact_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("site");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("claimed"); // empty: refused

    QTest::newRow("lower case folded")
        << 0 << QByteArray("0a") << QByteArray("0000002b") << "claim 0 0A 0000002B";
    QTest::newRow("ligature ff") << 0 << QByteArray("\xEF\xAC\x80") << QByteArray("00000001") << "";
    QTest::newRow("fullwidth digit")
        << 0 << QByteArray("0\xEF\xBC\x91") << QByteArray("00000001") << "";
    QTest::newRow("short data") << 1 << QByteArray("12345678") << QByteArray("1234567") << "";
    QTest::newRow("trailing space")
        << 2 << QByteArray("0020040201") << QByteArray("000000001 ") << "";
    QTest::newRow("Mode 2 exact") << 2 << QByteArray("0020040201") << QByteArray("ABCDEF0001")
                                  << "claim 2 0020040201 ABCDEF0001";
}

void TestWriteLog::claimsAreExact()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, site);
    QFETCH(QByteArray, data);
    QFETCH(QString, claimed);
    Bench b(mode, site.toStdString(), data.toStdString());
    b.run();

    if (claimed.isEmpty()) {
        QVERIFY(Only(b.trace, "claim").isEmpty());
        QVERIFY(b.reader.sent.empty());
        QCOMPARE(b.outcome.reason.code, ReasonCode::IdNotExact);
        QCOMPARE(b.text(Field::pnMsg), QString("Ledger Error !"));
        QCOMPARE(b.counters(), (QStringList{"0", "0", "0"}));
    } else {
        QCOMPARE(Only(b.trace, "claim"), QStringList{claimed});
    }
}

// A Mode 3 write is claimed by what its blocks carry: blocks that decode to
// an ID of Mode 0, 1 or 2 are claimed as that ID, written as a copy, so a
// copy of an issued card is refused; other blocks are a copy as before.
void TestWriteLog::mode3ClaimedByWhatItCarries_data()
{
    QTest::addColumn<QStringList>("blocks");
    QTest::addColumn<QString>("claim");
    QTest::addColumn<bool>("held");

    const auto list = [](const auto &array) {
        QStringList out;
        for (const auto &b : array)
            out << QString::fromStdString(b);
        while (out.size() < kMode3Blocks)
            out << "00000000";
        return out;
    };
    const QStringList mode0 = list(BuildMode0Blocks("0A", "00000042"));
    const QStringList mode1 = list(BuildMode1Blocks("12345678", "9ABCDEF0"));
    const QStringList mode2 = list(BuildMode2Blocks("0020040201", "ABCDEF0001"));
    QStringList lower = mode0;
    lower[1] = lower[1].toLower();
    QStringList parity = mode0;
    parity[2] =
        QString("%1").arg(parity[2].toUInt(nullptr, 16) ^ 0x100, 8, 16, QChar('0')).toUpper();
    const QStringList otherFormat =
        list(BuildMode1Blocks("12345678", "9ABCDEF0", {0x11, 0x22, true}));

    QTest::newRow("Mode 0 card") << mode0 << "claim 0 0A 00000042 copy" << false;
    QTest::newRow("Mode 0 card, held") << mode0 << "claim 0 0A 00000042 copy" << true;
    QTest::newRow("Mode 0 card typed in lower case")
        << lower << "claim 0 0A 00000042 copy" << false;
    QTest::newRow("Mode 1 card") << mode1 << "claim 1 12345678 9ABCDEF0 copy" << false;
    QTest::newRow("Mode 2 card") << mode2 << "claim 2 0020040201 ABCDEF0001 copy" << false;
    QTest::newRow("a parity bit off") << parity << "claim copy" << false;
    // A reader in Mode 0 reads page 1 whatever block 0 says.
    QTest::newRow("Mode 1 of other check bytes")
        << otherFormat << "claim 0 99 12345678 copy" << false;
    QStringList underMode1 = mode0;
    underMode1[0] = "00148C80";
    QTest::newRow("Mode 0 frame under Mode 1's word")
        << underMode1 << "claim 0 0A 00000042 copy" << false;
    QTest::newRow("raw blocks") << QStringList{"00000000", "00000001", "00000002", "00000003",
                                               "00000004", "00000005", "00000006", "00000007"}
                                << "claim copy" << false;
}

void TestWriteLog::mode3ClaimedByWhatItCarries()
{
    QFETCH(QStringList, blocks);
    QFETCH(QString, claim);
    QFETCH(bool, held);
    Mode3Bench b;
    for (int n = 0; n < kMode3Blocks; ++n)
        b.desk.texts[Mode3SetField(n)] = blocks[n].toStdString();
    if (held) b.log.claims.push_back(taken(7));
    b.run();

    QCOMPARE(Only(b.trace, "claim"), QStringList{claim});
    if (held) {
        QVERIFY(b.reader.sent.empty());
        QCOMPARE(QString::fromStdString(b.desk.Text(Field::pnMsg)), QString("ID issued before !"));
        QCOMPARE(Only(b.trace, "ask replace"), QStringList{"ask replace 7 issued desk-b"});
        QCOMPARE(b.outcome.result, cards::Result::Refused);
        QCOMPARE(b.counters(), (QStringList{"0", "0", "0"}));
        return;
    }
    QVERIFY(b.outcome.Verified());
    QVERIFY(b.outcome.copy);
    QCOMPARE(b.outcome.idMode >= 0, claim != "claim copy");
}

QTEST_GUILESS_MAIN(TestWriteLog)
#include "tst_writelog.moc"
