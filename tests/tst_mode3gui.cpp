// The Mode 3 page against the simulated reader: reading the eight blocks,
// loading them into the set fields, writing and verifying them.

#include "guirig.h"

#include <QTest>

namespace {

// A card whose blocks tell apart which field got which block.
const sim::Blocks kCard = {0x00148C40, 0x11111111, 0x22222222, 0x33333333,
                           0x44444444, 0x55555555, 0x66666666, 0x77777777};
const QString kUntouched = QStringLiteral("--------");
const RecordingBeeper::Tone kShortBeep{1000, 100};

QString BlockText(int n)
{
    return QStringLiteral("%1")
        .arg(kCard[static_cast<std::size_t>(n)], 8, 16, QLatin1Char('0'))
        .toUpper();
}

QString ReadField(int n)
{
    return QStringLiteral("edR%1Site3").arg(n);
}

QString SetField(int n)
{
    return QStringLiteral("edS%1Site3").arg(n);
}

QStringList Fields(const GuiRig &rig, QString (*name)(int))
{
    QStringList out;
    for (int n = 0; n < 8; ++n)
        out << rig.Text(name(n));
    return out;
}

QStringList ReadCommands(int from, int to)
{
    QStringList out;
    for (int n = from; n <= to; ++n)
        out << QStringLiteral("K01G%1").arg(n);
    return out;
}

QStringList Counters(const GuiRig &rig)
{
    return {rig.Text("pnOk3"), rig.Text("pnError3"), rig.Text("pnTotal3")};
}

} // namespace

class TestMode3Gui : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void readAll_data();
    void readAll();
    void loadAfterPartialRead();
    void write_data();
    void write();
    void writeRejectedAtBlock3();
    void unreadBlocksFail_data();
    void unreadBlocksFail();
    void loadAndEditDuringWrite();

  private:
    std::unique_ptr<GuiRig> m_rig;
};

void TestMode3Gui::init()
{
    m_rig = std::make_unique<GuiRig>(3, kCard);
    QVERIFY(m_rig->Connect());
    QCOMPARE(m_rig->Text("pnMode"), QStringLiteral("3 : Normal All Block Mode"));
    m_rig->reader.ClearLog();
    m_rig->beeper.clear();
}

void TestMode3Gui::cleanup()
{
    m_rig.reset();
}

void TestMode3Gui::readAll_data()
{
    QTest::addColumn<int>("silentBlock"); // -1: every block answers
    QTest::addColumn<int>("oddBlock");    // answers with another length; -1: none
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("flash");

    QTest::newRow("every block answers") << -1 << -1 << "Connect Ok." << true;
    QTest::newRow("no answer at all") << 0 << -1 << "Connect Ok." << false;
    QTest::newRow("block 1 silent") << 1 << -1 << "Error!" << true;
    QTest::newRow("stops at block 4") << 4 << -1 << "Connect Ok." << true;
    QTest::newRow("block 2 of another length") << -1 << 2 << "Connect Ok." << true;
}

void TestMode3Gui::readAll()
{
    QFETCH(int, silentBlock);
    QFETCH(int, oddBlock);
    QFETCH(QString, message);
    QFETCH(bool, flash);

    GuiRig &rig = *m_rig;
    if (silentBlock >= 0)
        rig.reader.AddFault(sim::Fault::Silent,
                            sim::Match::Exact("K01G" + std::to_string(silentBlock)));
    if (oddBlock >= 0)
        rig.reader.SetScriptedAnswer(sim::Match::Exact("K01G" + std::to_string(oddBlock)),
                                     GuiRig::Answer("K01G" + std::to_string(oddBlock) + "X"));
    for (int n = 0; n < 8; ++n)
        rig.SetText(ReadField(n), kUntouched);

    rig.Click("Button1");

    QCOMPARE(rig.Commands(), ReadCommands(0, silentBlock >= 0 ? silentBlock : 7));
    QStringList expected;
    for (int n = 0; n < 8; ++n) {
        const bool filled = (silentBlock < 0 || n < silentBlock) && n != oddBlock;
        expected << (filled ? BlockText(n) : kUntouched);
    }
    QCOMPARE(Fields(rig, ReadField), expected);
    QCOMPARE(rig.Text("pnMsg"), message);
    QCOMPARE(rig.Fill("shCard"), flash ? kYellowFill : kWhiteFill);
    QCOMPARE(rig.beeper.tones(), Tones{kShortBeep});
    QVERIFY(rig.Get("Button1")->isEnabled());
    QVERIFY(!rig.window->writeBusy());
    QVERIFY(!rig.Timer("tmrRead")->isActive());
}

void TestMode3Gui::loadAfterPartialRead()
{
    GuiRig &rig = *m_rig;
    rig.reader.AddFault(sim::Fault::Silent, sim::Match::Exact("K01G4"), 1);
    for (int n = 0; n < 8; ++n)
        rig.SetText(ReadField(n), kUntouched);
    rig.Click("Button1");
    QCOMPARE(rig.Commands(), ReadCommands(0, 4));
    // The operator types a longer text into a read field, which has no limit.
    rig.SetText(ReadField(3), QStringLiteral("ABCDEF0123"));
    rig.reader.ClearLog();
    rig.beeper.clear();

    rig.Click("btnLoad3");

    QCOMPARE(rig.Commands(), QStringList());
    // Blocks 4 to 7 were not read: their read fields' old texts are copied.
    QCOMPARE(Fields(rig, SetField),
             QStringList({BlockText(0), BlockText(1), BlockText(2), "ABCDEF0123", kUntouched,
                          kUntouched, kUntouched, kUntouched}));
    QCOMPARE(Fields(rig, ReadField), QStringList(8, QStringLiteral("00000000")));
    QCOMPARE(rig.beeper.tones(), Tones{kShortBeep});

    // The long text writes its first 8 characters and then fails the
    // comparison with the 8 characters read back.
    rig.Click("btnWrite3");
    const QStringList sent = rig.Commands();
    QCOMPARE(sent.value(3), QStringLiteral("K01G3ABCDEF01"));
    QCOMPARE(sent.value(4), QStringLiteral("K01G400000000"));
    QCOMPARE(sent.size(), 8 + 5 * 8);
    QCOMPARE(rig.Text("pnMsg"), QStringLiteral("Error!"));
    QCOMPARE(Counters(rig), QStringList({"0", "1", "1"}));
}

void TestMode3Gui::write_data()
{
    QTest::addColumn<int>("block"); // the set field changed; -1: as the page starts
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("written"); // that block's write command
    QTest::addColumn<bool>("ok");

    QTest::newRow("as the page starts") << -1 << QString() << QString() << true;
    QTest::newRow("lower-case digits") << 1 << "fffbdef7"
                                       << "K01G1FFFBDEF7" << true;
    QTest::newRow("short text") << 5 << "ABC"
                                << "K01G5ABC00000" << false;
    QTest::newRow("no hex digits") << 6 << "zz"
                                   << "K01G600000000" << false;
}

void TestMode3Gui::write()
{
    QFETCH(int, block);
    QFETCH(QString, text);
    QFETCH(QString, written);
    QFETCH(bool, ok);

    GuiRig &rig = *m_rig;
    if (block >= 0) rig.SetText(SetField(block), text);
    const QStringList set = Fields(rig, SetField);

    rig.Click("btnWrite3");

    // The page starts out holding a whole Mode 0 card.
    const QStringList writes = {"K01G000148C40", "K01G1FFFBDEF7", "K01G2BDEF7BC0", "K01G300000000",
                                "K01G400000000", "K01G500000000", "K01G600000000", "K01G700000000"};
    QStringList expected = writes;
    if (block >= 0) expected[block] = written;
    for (int attempt = 0; attempt < (ok ? 1 : 5); ++attempt)
        expected += ReadCommands(0, 7);
    QCOMPARE(rig.Commands(), expected);
    QCOMPARE(rig.Text("pnMsg"), ok ? QStringLiteral("Ok!") : QStringLiteral("Error!"));
    QCOMPARE(Counters(rig), ok ? QStringList({"1", "0", "1"}) : QStringList({"0", "1", "1"}));
    QCOMPARE(rig.beeper.tones(), Tones{ok ? kHighBeep : kLowBeep});
    QCOMPARE(Fields(rig, SetField), set);
    QCOMPARE(rig.Fill("shCard"), kWhiteFill); // no flash for a write
    if (ok) {
        QStringList read;
        for (const QString &w : writes)
            read << w.mid(5);
        QCOMPARE(Fields(rig, ReadField), read);
        const auto id = sim::DecodeCard(*rig.reader.Card(), 0);
        QVERIFY(id);
        QCOMPARE(id->first + id->second, std::string("FFFFFFFFFF"));
    }
    QVERIFY(rig.Get("btnWrite3")->isEnabled());
    QVERIFY(!rig.window->writeBusy());

    // From now on the poll runs on this page too.
    QVERIFY(rig.WaitForCommand(QStringLiteral("K01F"), 1500));
}

void TestMode3Gui::writeRejectedAtBlock3()
{
    GuiRig &rig = *m_rig;
    rig.reader.AddFault(sim::Fault::RejectWrite, sim::Match::Prefix("K01G3"), 1);

    rig.Click("btnWrite3");

    QCOMPARE(rig.Commands(),
             QStringList({"K01G000148C40", "K01G1FFFBDEF7", "K01G2BDEF7BC0", "K01G300000000"}));
    QCOMPARE(rig.Text("pnMsg"), QStringLiteral("Error!"));
    QCOMPARE(Counters(rig), QStringList({"0", "1", "1"}));
    QCOMPARE(rig.beeper.tones(), Tones{kLowBeep});
    QCOMPARE(rig.reader.Card()->at(3), kCard[3]);
    QVERIFY(rig.Get("btnWrite3")->isEnabled());
    QVERIFY(!rig.window->writeBusy());
}

// A good copy leaves the read fields equal to the set fields. The next card
// takes every write but answers some block reads not at all or with another
// length: what the fields still show of the last card must not pass for it.
void TestMode3Gui::unreadBlocksFail_data()
{
    QTest::addColumn<QList<int>>("blocks"); // whose reads fail
    QTest::addColumn<bool>("silent");       // else answered with another length

    const QList<int> all = {0, 1, 2, 3, 4, 5, 6, 7};
    QTest::newRow("no block read answers") << all << true;
    QTest::newRow("every block read of another length") << all << false;
    QTest::newRow("only block 5 of another length") << QList<int>{5} << false;
    QTest::newRow("only block 7 silent") << QList<int>{7} << true;
}

void TestMode3Gui::unreadBlocksFail()
{
    QFETCH(QList<int>, blocks);
    QFETCH(bool, silent);

    GuiRig &rig = *m_rig;
    rig.Click("Button1");
    rig.Click("btnLoad3");
    rig.Click("btnWrite3");
    QCOMPARE(rig.Text("pnMsg"), QStringLiteral("Ok!"));
    QCOMPARE(Counters(rig), QStringList({"1", "0", "1"}));
    QStringList card;
    for (int n = 0; n < 8; ++n)
        card << BlockText(n);
    QCOMPARE(Fields(rig, ReadField), card);
    QCOMPARE(Fields(rig, SetField), card);

    rig.reader.SetCard(sim::Blocks{}); // the next card, blank
    for (int n : blocks)
        rig.reader.AddFault(silent ? sim::Fault::Silent : sim::Fault::WrongLength,
                            sim::Match::Exact("K01G" + std::to_string(n)));
    rig.reader.ClearLog();
    rig.beeper.clear();

    rig.Click("btnWrite3");

    QCOMPARE(Counters(rig).join(' '), QStringLiteral("1 1 2")); // OK, Error, Total
    QCOMPARE(rig.Text("pnMsg"), QStringLiteral("Error!"));
    QCOMPARE(*rig.reader.Card(), kCard); // every write went through
    QCOMPARE(rig.CountOf(QStringLiteral("K01G0")), 5);
    QCOMPARE(rig.beeper.tones(), Tones{kLowBeep});
    // The operator still sees the last good read.
    QCOMPARE(Fields(rig, ReadField), card);
}

// "2.&Load Card" pressed and a set field edited while a write waits for the
// reader: the load is dropped, and the write is judged against the set texts
// it started with.
void TestMode3Gui::loadAndEditDuringWrite()
{
    GuiRig &rig = *m_rig;
    rig.reader.SetAnswerDelay(30); // long enough to click into
    for (int n = 0; n < 8; ++n)
        rig.SetText(ReadField(n), kUntouched);
    const QStringList set = Fields(rig, SetField);
    rig.Once(
        [&] {
            return rig.window->lineOwner() == TfrmMain::LineOwner::Procedure &&
                   rig.link.InExchange() && rig.reader.Requests().size() > 8;
        },
        [&] {
            rig.Click("btnLoad3");
            rig.SetText(SetField(4), QStringLiteral("DEADBEEF"));
        });

    rig.Click("btnWrite3");

    QVERIFY(rig.OnceFired());
    QCOMPARE(Counters(rig).join(' '), QStringLiteral("1 0 1")); // OK, Error, Total
    QCOMPARE(rig.Text("pnMsg"), QStringLiteral("Ok!"));
    QCOMPARE(rig.Commands().size(), 8 + 8);
    QCOMPARE(rig.beeper.tones(), Tones{kHighBeep});
    QCOMPARE(Fields(rig, ReadField), set);
    QStringList edited = set;
    edited[4] = QStringLiteral("DEADBEEF");
    QCOMPARE(Fields(rig, SetField), edited);
    QCOMPARE(rig.reader.Card()->at(4), 0u);
}

QTEST_MAIN(TestMode3Gui)
#include "tst_mode3gui.moc"
