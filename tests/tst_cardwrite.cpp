// "3. &Write Card" on the pages of Modes 0 to 2 against the simulated
// reader: the commands on the line, the card the reader ends up holding,
// the counters, the Card ID's step, and clicks that land mid-cycle.

#include "guirig.h"

#include "cards/writecycle.h"
#include "sim/simcard.h"
#include "ui/updown.h"

#include <QTabBar>
#include <QTabWidget>
#include <QTest>

namespace {

// One Mode 0 cycle for site "01", data "00000001", read back at the first try.
const QStringList kMode0Cycle = {"K01G000148C40", "K01G1FF806000", "K01G200000060", "K01F",
                                 "K01HA",         "K01HB",         "K01F"};

// Each click lands at a quarter of the control's height, in its upper part, and raises the step by
// one. Three clicks make pnInc0 read "3".
void StepUp(GuiRig &rig, const QString &spinner, int clicks)
{
    auto *updown = rig.Get<UpDown>(spinner);
    for (int i = 0; i < clicks; ++i)
        QTest::mouseClick(updown, Qt::LeftButton, {},
                          QPoint(updown->width() / 2, updown->height() / 4));
}

// Builds a per-page control name: the prefix "pnOk" with mode 1 gives "pnOk1".
QString Field(const char *prefix, int mode)
{
    return QLatin1String(prefix) + QString::number(mode);
}

// The order is OK, Error, Total, as the tests compare them.
QStringList Counters(const GuiRig &rig, int mode)
{
    return {rig.Text(Field("pnOk", mode)), rig.Text(Field("pnError", mode)),
            rig.Text(Field("pnTotal", mode))};
}

// The block writes of a Card ID in mode, as the encoders make them.
QStringList BlockWrites(int mode, const std::string &site, const std::string &data)
{
    QStringList out;
    // Blocks are built with the default Mode 1 format, so this matches only pages whose store
    // keeps the defaults.
    const auto blocks = cards::WriteValuesForMode(mode).buildBlocks(site, data, {});
    for (std::size_t n = 0; n < blocks.size(); ++n)
        out << QString::fromStdString(cards::WriteBlockCommand(int(n), blocks[n]));
    return out;
}

// Gives an empty pair when the reader holds no card or its blocks do not decode in the given mode.
std::pair<QString, QString> CardReads(const GuiRig &rig, int mode)
{
    const auto card = rig.reader.Card();
    if (!card) return {};
    const auto id = sim::DecodeCard(*card, mode);
    if (!id) return {};
    return {QString::fromStdString(id->first), QString::fromStdString(id->second)};
}

} // namespace

class TestCardWrite : public QObject
{
    Q_OBJECT

  private slots:
    void firstReadBackMatches();
    void writeAndVerify_data();
    void writeAndVerify();
    void blockWriteRejected_data();
    void blockWriteRejected();
    void readBackFails_data();
    void readBackFails();
    void loadDuringCycle_data();
    void loadDuringCycle();
    void mode1Format_data();
    void mode1Format();
    void secondPressDuringCycle();
    void writeClickDuringPoll();
    void clickDuringPageChange_data();
    void clickDuringPageChange();
    void escape_data();
    void escape();
    void disconnectDuringCycle();
};

void TestCardWrite::firstReadBackMatches()
{
    // The starting card has site 0x55 and data 0x12345678, and the poll shows its data in decimal.
    GuiRig rig(0, sim::MakeMode0Card(0x55, 0x12345678));
    QVERIFY(rig.Connect());
    // 0x12345678 is 305419896 in decimal. Seeing it proves the poll is running before the write.
    QTRY_COMPARE_WITH_TIMEOUT(rig.Text("edRDataDec0"), QStringLiteral("305419896"), 2000);
    StepUp(rig, "UpDown0", 3);
    QCOMPARE(rig.Text("pnInc0"), QStringLiteral("3"));
    rig.SetText("edWSite0", QStringLiteral("01"));
    rig.SetText("edWData0", QStringLiteral("00000001"));
    // Clearing the log and the beeper leaves only the write cycle's commands and tones to compare.
    rig.reader.ClearLog();
    rig.beeper.clear();

    rig.Click("btnWrite0");

    // Three block writes, then K01F, K01HA and K01HB, then a single K01F read-back, because the
    // card matched on the first try.
    QCOMPARE(rig.Commands(), kMode0Cycle);
    QCOMPARE(rig.Text("pnMsg"), QStringLiteral("Ok!"));
    QCOMPARE(Counters(rig, 0), QStringList({"1", "0", "1"}));
    QCOMPARE(rig.beeper.tones(), Tones{kHighBeep});
    QCOMPARE(rig.Fill("shCard"), kYellowFill);
    QCOMPARE(rig.Text("edWSite0"), QStringLiteral("01"));
    // Site stays as typed, and data advances by the step of 3, from 00000001 to 00000004.
    QCOMPARE(rig.Text("edWData0"), QStringLiteral("00000004"));
    QCOMPARE(CardReads(rig, 0), std::make_pair(QStringLiteral("01"), QStringLiteral("00000001")));
    QVERIFY(!rig.window->writeBusy());

    // The poll comes back and reads the new card, decimal fields included.
    QTRY_COMPARE_WITH_TIMEOUT(rig.Text("edRDataDec0"), QStringLiteral("1"), 2000);
    QCOMPARE(rig.Text("edRSiteDec0"), QStringLiteral("1"));
    QCOMPARE(rig.Text("edRSite0"), QStringLiteral("01"));
    QCOMPARE(rig.Text("edRData0"), QStringLiteral("00000001"));
}

void TestCardWrite::writeAndVerify_data()
{
    cases::AddRows(cases::kWrites);
}

void TestCardWrite::writeAndVerify()
{
    QFETCH(int, row);
    const cases::WriteCase &c = cases::kWrites[row];
    const int mode = c.mode;
    const QString site = QString::fromLatin1(c.site);
    const QString data = QString::fromLatin1(c.data);

    // An empty block set gives a blank card, so every ID in the table is written from scratch.
    GuiRig rig(mode, sim::Blocks{}); // a blank card
    QVERIFY(rig.Connect());
    QCOMPARE(rig.Get<QTabWidget>("pagMain")->currentIndex(), mode);
    StepUp(rig, Field("UpDown", mode), c.step);
    rig.SetText(Field("edWSite", mode), site);
    rig.SetText(Field("edWData", mode), data);
    rig.reader.ClearLog();

    rig.Click(Field("btnWrite", mode));

    QCOMPARE(Counters(rig, mode).join(' '), QStringLiteral("1 0 1")); // OK, Error, Total
    // Mode 0 writes three blocks and Modes 1 and 2 write five. Add four more commands: K01F,
    // K01HA, K01HB and one read-back K01F. A Mode 1 row therefore sends nine.
    const int blocks = mode == 0 ? 3 : 5;
    const QStringList sent = rig.Commands();
    QCOMPARE(sent.size(), blocks + 4);
    for (int n = 0; n < blocks; ++n) {
        const QString prefix = QStringLiteral("K01G%1").arg(n);
        // A block write is "K01G", the block digit and eight hex digits, 13 characters in all.
        // Those digits are upper case even when the ID was typed in lower case.
        QVERIFY2(sent[n].startsWith(prefix) && sent[n].size() == 13, qPrintable(sent[n]));
        QCOMPARE(sent[n].mid(5).toUpper(), sent[n].mid(5));
    }
    QCOMPARE(sent.mid(blocks), QStringList({"K01F", "K01HA", "K01HB", "K01F"}));

    QCOMPARE(CardReads(rig, mode), std::make_pair(site.toUpper(), data.toUpper()));
    QCOMPARE(rig.Text("pnMsg"), QStringLiteral("Ok!"));
    QCOMPARE(Counters(rig, mode), QStringList({"1", "0", "1"}));
    QCOMPARE(rig.Text(Field("edRSite", mode)), site.toUpper());
    QCOMPARE(rig.Text(Field("edRData", mode)), data.toUpper());
    // The write fields keep the site as typed, while data moves to the table's next value.
    QCOMPARE(rig.Text(Field("edWSite", mode)), site);
    QCOMPARE(rig.Text(Field("edWData", mode)), QString::fromLatin1(c.next));
}

void TestCardWrite::blockWriteRejected_data()
{
    cases::AddRows(cases::kBlockWrites);
}

void TestCardWrite::blockWriteRejected()
{
    QFETCH(int, row);
    const cases::BlockWriteCase &c = cases::kBlockWrites[row];
    const int mode = c.mode;

    GuiRig rig(mode);
    QVERIFY(rig.Connect());
    StepUp(rig, Field("UpDown", mode), 1);
    rig.SetText(Field("edWSite", mode), QString::fromLatin1(cases::SiteOf(mode)));
    rig.SetText(Field("edWData", mode), QString::fromLatin1(cases::DataOf(mode)));
    // The fault hits only the first command beginning with "K01G" and the refused block's digit.
    rig.reader.AddFault(GuiRig::FaultFor(c.refusal),
                        sim::Match::Prefix("K01G" + std::to_string(c.block)), 1);
    const auto cardBefore = rig.reader.Card();
    rig.reader.ClearLog();
    rig.beeper.clear();

    rig.Click(Field("btnWrite", mode));

    // Nothing behind the refused block: no later block, no trailing
    // command, no read-back.
    QCOMPARE(rig.Commands(),
             BlockWrites(mode, cases::SiteOf(mode), cases::DataOf(mode)).mid(0, c.block + 1));
    QCOMPARE(rig.Text("pnMsg"), QStringLiteral("Error!"));
    QCOMPARE(Counters(rig, mode), QStringList({"0", "1", "1"}));
    QCOMPARE(rig.beeper.tones(), Tones{kLowBeep});
    QCOMPARE(rig.Text(Field("edWSite", mode)), QString::fromLatin1(cases::SiteOf(mode)));
    QCOMPARE(rig.Text(Field("edWData", mode)), QString::fromLatin1(cases::DataOf(mode)));
    // A block that was not taken leaves the card as it was.
    if (c.block == 0 &&
        (c.refusal == cases::Refusal::Refused || c.refusal == cases::Refusal::Silent))
        QCOMPARE(rig.reader.Card(), cardBefore);
    QVERIFY(!rig.window->writeBusy());
    // The poll resumes after the failed cycle.
    QVERIFY(rig.WaitForCommand(QStringLiteral("K01F"))); // the poll is back
}

void TestCardWrite::readBackFails_data()
{
    cases::AddRows(cases::kReadBacks);
}

void TestCardWrite::readBackFails()
{
    QFETCH(int, row);
    const cases::ReadBackCase &c = cases::kReadBacks[row];
    const int mode = c.mode;

    GuiRig rig(mode);
    QVERIFY(rig.Connect());
    StepUp(rig, Field("UpDown", mode), 1);
    rig.SetText(Field("edWSite", mode), QString::fromLatin1(cases::SiteOf(mode)));
    rig.SetText(Field("edWData", mode), QString::fromLatin1(cases::DataOf(mode)));
    // A negative answerMode makes every read-back unanswered. Otherwise the card answers with
    // another ID each time.
    if (c.answerMode < 0)
        rig.reader.AddFault(sim::Fault::Silent, sim::Match::Exact("K01F"));
    else
        rig.reader.SetScriptedAnswer(sim::Match::Exact("K01F"),
                                     GuiRig::CardAnswer(c.answerMode, c.site, c.data));
    // Dashes are preset in the read fields, so the test can tell whether a failure shows what the
    // card answered.
    rig.SetText(Field("edRSite", mode), QStringLiteral("--"));
    rig.SetText(Field("edRData", mode), QStringLiteral("--------"));
    rig.reader.ClearLog();
    rig.beeper.clear();
    QStringList notes;
    rig.window->SetNoteReport([&notes](const QString &line) { notes << line; });

    rig.Click(Field("btnWrite", mode));

    // The failure's one wording, for standard error (and the journal).
    QCOMPARE(notes, QStringList{QStringLiteral("Mode %1 %2 %3: %4")
                                    .arg(mode)
                                    .arg(QString::fromLatin1(cases::SiteOf(mode)),
                                         QString::fromLatin1(cases::DataOf(mode)),
                                         c.shown ? "read-back mismatch after 5 tries"
                                                 : "no answer to the read-back after 5 tries")});
    // The trailing commands and five read-back tries.
    const QStringList sent = BlockWrites(mode, cases::SiteOf(mode), cases::DataOf(mode)) +
                             QStringList({"K01F", "K01HA", "K01HB"}) +
                             QStringList(5, QStringLiteral("K01F"));
    QCOMPARE(rig.Commands(), sent);
    QCOMPARE(rig.Text("pnMsg"), QStringLiteral("Error!"));
    QCOMPARE(Counters(rig, mode), QStringList({"0", "1", "1"}));
    QCOMPARE(rig.beeper.tones(), Tones{kLowBeep});
    // Data does not advance on a failed cycle.
    QCOMPARE(rig.Text(Field("edWData", mode)), QString::fromLatin1(cases::DataOf(mode)));
    const QStringList shown = {QString::fromLatin1(c.site), QString::fromLatin1(c.data)};
    QCOMPARE(QStringList({rig.Text(Field("edRSite", mode)), rig.Text(Field("edRData", mode))}),
             c.shown ? shown : QStringList({"--", "--------"}));
}

// A load pressed while a cycle runs does nothing, and the cycle is judged
// against the Card ID whose blocks it wrote. In the read-back rows the card
// answers with the ID that the load would have brought in.
void TestCardWrite::loadDuringCycle_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("inReadBack"); // else in the pause before the writes

    QTest::newRow("Load ID Code before the writes") << "btnLoad0" << false;
    QTest::newRow("Load Read ID before the writes") << "btnRead0" << false;
    QTest::newRow("Load ID Code between read-back tries, another card") << "btnLoad0" << true;
    QTest::newRow("Load Read ID between read-back tries, another card") << "btnRead0" << true;
}

void TestCardWrite::loadDuringCycle()
{
    QFETCH(QString, button);
    QFETCH(bool, inReadBack);

    GuiRig rig;
    QVERIFY(rig.Connect());
    StepUp(rig, "UpDown0", 1);
    rig.SetText("edWSite0", QStringLiteral("01"));
    rig.SetText("edWData0", QStringLiteral("00000001"));
    // This is the ID that Load ID Code would bring in. The read fields are set to the same ID
    // inside the click, for Load Read ID.
    rig.SetText("edSSite0", QStringLiteral("02"));
    rig.SetText("edSData0", QStringLiteral("00000099"));
    if (inReadBack)
        rig.reader.SetScriptedAnswer(sim::Match::Exact("K01F"),
                                     GuiRig::CardAnswer(0, "02", "00000099"));
    // Each answer waits 30 ms, which leaves the Once hook room to click while the cycle is
    // mid-exchange.
    rig.reader.SetAnswerDelay(30); // long enough to click into
    rig.reader.ClearLog();
    rig.beeper.clear();

    rig.Once(
        [&] {
            if (rig.window->lineOwner() != TfrmMain::LineOwner::Procedure) return false;
            // The trailing "K01F", then the first try has answered.
            return inReadBack ? rig.link.InExchange() && rig.CountOf("K01F") >= 3
                              : rig.reader.Requests().empty();
        },
        [&] {
            rig.SetText("edRSite0", QStringLiteral("02"));
            rig.SetText("edRData0", QStringLiteral("00000099"));
            rig.Click(button);
        });
    rig.Click("btnWrite0");

    QVERIFY(rig.OnceFired());
    // In the read-back rows the card keeps answering the other ID, so all five tries fail against
    // the written ID. Before the writes, one try matches.
    const int tries = inReadBack ? 5 : 1;
    // OK, Error, Total
    QCOMPARE(Counters(rig, 0).join(' '),
             inReadBack ? QStringLiteral("0 1 1") : QStringLiteral("1 0 1"));
    QCOMPARE(rig.Text("pnMsg"), inReadBack ? QStringLiteral("Error!") : QStringLiteral("Ok!"));
    // The first six commands of the cycle, then one K01F per read-back try.
    QCOMPARE(rig.Commands(), kMode0Cycle.mid(0, 6) + QStringList(tries, QStringLiteral("K01F")));
    QCOMPARE(rig.beeper.tones(), Tones{inReadBack ? kLowBeep : kHighBeep});
    QCOMPARE(rig.Text("edWSite0"), QStringLiteral("01"));
    // With a step of 1, data goes from 00000001 to 00000002 only when the cycle succeeded.
    QCOMPARE(rig.Text("edWData0"),
             inReadBack ? QStringLiteral("00000001") : QStringLiteral("00000002"));
}

// Mode 1 cards are written with the check constants of the store, and only a
// reader of the same format reads them back.
void TestCardWrite::mode1Format_data()
{
    QTest::addColumn<bool>("inStore");  // else the store keeps the defaults
    QTest::addColumn<bool>("inReader"); // else the reader keeps the defaults

    QTest::newRow("store and reader agree") << true << true;
    QTest::newRow("only the reader has it") << false << true;
    QTest::newRow("only the store has it") << true << false;
}

void TestCardWrite::mode1Format()
{
    QFETCH(bool, inStore);
    QFETCH(bool, inReader);
    // The settings text gives the store the same values as this format: check bytes 0x5a and 0xa5,
    // and marker 1.
    const cards::Mode1Format other{0x5A, 0xA5, true};
    const QByteArray settings = "\"Mode1Check1\"=dword:0000005a\n\"Mode1Check2\"=dword:000000a5\n"
                                "\"Mode1Marker1\"=dword:00000001\n";

    GuiRig rig(1, sim::Blocks{}, inStore ? settings : QByteArray());
    if (inReader) rig.reader.SetMode1Format(other);
    QVERIFY(rig.Connect());
    StepUp(rig, "UpDown1", 1);
    rig.SetText("edWSite1", QStringLiteral("00000001"));
    rig.SetText("edWData1", QStringLiteral("12345678"));
    rig.reader.ClearLog();

    rig.Click("btnWrite1");

    // The blocks worked out by hand for either format (tst_encoders).
    const QStringList blocks = inStore
                                   ? QStringList{"K01G000148C80", "K01G1FFEEE000", "K01G20000006E",
                                                 "K01G3FF976329", "K01G492A63E2E"}
                                   : QStringList{"K01G000148C80", "K01G1FF9B6000", "K01G20000007E",
                                                 "K01G3FFE2E329", "K01G492A63E3E"};
    // The blocks always follow the store, and the read-back matches only when the reader's format
    // agrees. A match takes two K01F commands (trailing plus one try); a mismatch takes one plus
    // five.
    const bool ok = inStore == inReader;
    QCOMPARE(rig.Commands().mid(0, 5), blocks);
    QCOMPARE(rig.CountOf(QStringLiteral("K01F")), ok ? 2 : 6);
    QCOMPARE(rig.Text("pnMsg"), ok ? QStringLiteral("Ok!") : QStringLiteral("Error!"));
    // Data advances by the step of 1 only on a matching read-back.
    QCOMPARE(rig.Text("edWData1"), ok ? QStringLiteral("12345679") : QStringLiteral("12345678"));
}

void TestCardWrite::secondPressDuringCycle()
{
    GuiRig rig;
    QVERIFY(rig.Connect());
    rig.reader.SetAnswerDelay(50); // the cycle's exchanges wait long enough to be clicked into
    auto *tabs = rig.Get<QTabWidget>("pagMain")->tabBar();
    rig.reader.ClearLog();

    bool tabsLocked = false;
    // While the procedure holds the line mid-exchange, this records whether the tabs are disabled,
    // presses Write again and clicks the Mode 1 tab.
    rig.Once(
        [&] {
            return rig.window->lineOwner() == TfrmMain::LineOwner::Procedure &&
                   rig.link.InExchange();
        },
        [&] {
            tabsLocked = !tabs->isEnabled();
            rig.Click("btnWrite0");
            QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
        });
    rig.Click("btnWrite0");

    QVERIFY(rig.OnceFired());
    QVERIFY(tabsLocked);
    // Exactly one cycle went out: the second press and the tab click were both dropped, and the
    // page stayed on Mode 0.
    QCOMPARE(rig.Commands(), kMode0Cycle);
    QCOMPARE(Counters(rig, 0), QStringList({"1", "0", "1"}));
    QCOMPARE(rig.Get<QTabWidget>("pagMain")->currentIndex(), 0);
    QVERIFY(tabs->isEnabled());
    // Nor is the second press kept for later.
    const QStringList later = rig.CommandsDuring(1000);
    QVERIFY2(later.filter(QStringLiteral("K01G")).isEmpty(), qPrintable(later.join(' ')));
    // No command was sent while another still awaited its answer.
    QCOMPARE(rig.reader.OverlappingRequests(), 0);
}

void TestCardWrite::writeClickDuringPoll()
{
    GuiRig rig;
    QVERIFY(rig.Connect());
    // Each answer waits 150 ms, so the Write click lands inside a poll exchange.
    rig.reader.SetAnswerDelay(150); // the poll waits long enough to be clicked into
    rig.reader.ClearLog();

    QStringList sentBefore;
    rig.Once([&] { return rig.InPollExchange(); },
             [&] {
                 sentBefore = rig.Commands();
                 rig.Click("btnWrite0");
             });
    QTRY_COMPARE_WITH_TIMEOUT(rig.Text("pnTotal0"), QStringLiteral("1"), 6000);

    // The poll ends first, then the whole cycle, then the polls again.
    QCOMPARE(sentBefore.last(), QStringLiteral("K01F"));
    const QStringList sent = rig.Commands();
    QCOMPARE(sent.mid(sentBefore.size(), kMode0Cycle.size()), kMode0Cycle);
    QCOMPARE(rig.Text("pnOk0"), QStringLiteral("1"));
    QCOMPARE(rig.reader.OverlappingRequests(), 0);
}

// A Write or a Mode 3 button pressed while a page change holds the line
// (also the one that ends a connect) waits for it, as it waits for a poll,
// and then runs: nothing pressed on an open page is dropped.
void TestCardWrite::clickDuringPageChange_data()
{
    QTest::addColumn<int>("page"); // the page picked; -1: the connect's own page change
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("after"); // the mode command the click must follow
    QTest::addColumn<QString>("first"); // the first command the click sends
    QTest::newRow("Write on the Mode 1 page") << 1 << "btnWrite1"
                                              << "K01A1"
                                              << "K01G000148C80";
    QTest::newRow("Read Card on the Mode 3 page") << 3 << "Button1"
                                                  << "K01A3"
                                                  << "K01G0";
    QTest::newRow("Write during the connect's page change") << -1 << "btnWrite0"
                                                            << "K01A0"
                                                            << "K01G000148C40";
}

void TestCardWrite::clickDuringPageChange()
{
    QFETCH(int, page);
    QFETCH(QString, button);
    QFETCH(QString, after);
    QFETCH(QString, first);
    GuiRig rig(0);
    rig.reader.SetAnswerDelay(150); // the mode command waits long enough to be clicked into
    // True only while a page change or the connect holds the line and the last logged command is
    // the expected mode command, still unanswered.
    const auto inModeChange = [&] {
        if (!rig.link.InExchange()) return false;
        const TfrmMain::LineOwner owner = rig.window->lineOwner();
        if (owner != TfrmMain::LineOwner::PageChange && owner != TfrmMain::LineOwner::Connect)
            return false;
        const std::vector<sim::Request> log = rig.reader.Requests();
        return !log.empty() && QString::fromStdString(log.back().command) == after &&
               !log.back().answered;
    };
    bool clicked = false;
    const auto clickInto = [&] {
        rig.Once(inModeChange, [&] {
            rig.Click(button);
            clicked = true;
        });
    };
    // For the connect case the hook is armed before connecting, so the click lands in the
    // connect's own mode command.
    if (page < 0) {
        clickInto();
        QVERIFY(rig.Connect());
    } else {
        QVERIFY(rig.Connect());
        rig.reader.ClearLog();
        clickInto();
        // Picking the page sends its mode command, such as K01A1, which the click must land in.
        rig.Get<QTabWidget>("pagMain")->setCurrentIndex(page);
    }
    QTRY_VERIFY_WITH_TIMEOUT(clicked, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.Commands().contains(first), 5000);
    const QStringList sent = rig.Commands();
    // The click's first command must come after the mode command, so it waited rather than cut in.
    QVERIFY2(sent.indexOf(after) >= 0 && sent.indexOf(after) < sent.indexOf(first),
             qPrintable(sent.join(' ')));
    QCOMPARE(rig.reader.OverlappingRequests(), 0);
}

void TestCardWrite::escape_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("writes");
    QTest::newRow("Mode 0 page") << 0 << true;
    QTest::newRow("Mode 1 page") << 1 << false;
}

void TestCardWrite::escape()
{
    QFETCH(int, mode);
    QFETCH(bool, writes);

    GuiRig rig(mode);
    QVERIFY(rig.Connect());
    // Focus moves to btnConnect so the Escape key is not taken by an edit field.
    rig.Get("btnConnect")->setFocus();
    rig.reader.ClearLog();

    QTest::keyClick(rig.window.get(), Qt::Key_Escape);

    const QStringList sent = rig.Commands();
    // Escape starts a write on the Mode 0 page but sends no block writes on the Mode 1 page, and
    // neither page's total moves.
    if (writes) {
        QCOMPARE(sent, kMode0Cycle);
        QCOMPARE(rig.Text("pnTotal0"), QStringLiteral("1"));
    } else {
        QVERIFY2(sent.filter(QStringLiteral("K01G")).isEmpty(), qPrintable(sent.join(' ')));
        QCOMPARE(rig.Text("pnTotal0"), QStringLiteral("0"));
        QCOMPARE(rig.Text("pnTotal1"), QStringLiteral("0"));
    }
}

void TestCardWrite::disconnectDuringCycle()
{
    GuiRig rig;
    QVERIFY(rig.Connect());
    rig.reader.SetAnswerDelay(100);
    rig.reader.ClearLog();

    QStringList sentBefore;
    // Fires once the procedure is mid-exchange with two requests logged, that is, during the
    // second block write, and then clicks Connect to disconnect.
    rig.Once(
        [&] {
            return rig.window->lineOwner() == TfrmMain::LineOwner::Procedure &&
                   rig.link.InExchange() && rig.reader.Requests().size() >= 2;
        },
        [&] {
            sentBefore = rig.Commands();
            rig.Click("btnConnect");
        });
    rig.Click("btnWrite0");

    QVERIFY(rig.OnceFired());
    // Only blocks 0 and 1 were written, and nothing at all followed the disconnect.
    QCOMPARE(sentBefore, kMode0Cycle.mid(0, 2));
    QCOMPARE(rig.window->state(), TfrmMain::State::Disconnected);
    QCOMPARE(rig.window->lineOwner(), TfrmMain::LineOwner::None);
    QCOMPARE(rig.Commands(), sentBefore);
    // For a second after the disconnect no command is sent, the poll timer is stopped, the link is
    // closed and the port is released.
    QCOMPARE(rig.CommandsDuring(1000), QStringList());
    QVERIFY(!rig.Timer("tmrRead")->isActive());
    QVERIFY(!rig.link.IsOpen());
    QVERIFY(rig.PortFree());
    QVERIFY(!rig.window->writeBusy());

    // With the delay removed, reconnecting works and the poll starts again.
    rig.reader.SetAnswerDelay(0);
    QVERIFY(rig.Connect());
    QVERIFY(rig.WaitForCommand(QStringLiteral("K01F")));
}

QTEST_MAIN(TestCardWrite)
#include "tst_cardwrite.moc"
