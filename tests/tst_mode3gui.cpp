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
    void writeRejected_data();
    void writeRejected();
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
    cases::AddRows(cases::kMode3Reads);
}

void TestMode3Gui::readAll()
{
    QFETCH(int, row);
    const cases::Mode3ReadCase &c = cases::kMode3Reads[row];

    GuiRig &rig = *m_rig;
    if (c.silentFrom < 8)
        rig.reader.AddFault(sim::Fault::Silent,
                            sim::Match::Exact("K01G" + std::to_string(c.silentFrom)));
    if (c.oddBlock >= 0)
        rig.reader.SetScriptedAnswer(sim::Match::Exact("K01G" + std::to_string(c.oddBlock)),
                                     GuiRig::Answer("K01G" + std::to_string(c.oddBlock) + "X"));
    for (int n = 0; n < 8; ++n)
        rig.SetText(ReadField(n), kUntouched);

    rig.Click("Button1");

    QCOMPARE(rig.Commands(), ReadCommands(0, std::min(c.silentFrom, 7)));
    QStringList expected;
    for (int n = 0; n < 8; ++n) {
        const bool filled = n < c.silentFrom && n != c.oddBlock;
        expected << (filled ? BlockText(n) : kUntouched);
    }
    QCOMPARE(Fields(rig, ReadField), expected);
    QCOMPARE(rig.Text("pnMsg"), c.error ? QStringLiteral("Error!") : QStringLiteral("Connect Ok."));
    QCOMPARE(rig.Fill("shCard"), c.flash ? kYellowFill : kWhiteFill);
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
    cases::AddRows(cases::kMode3Sets);
}

void TestMode3Gui::write()
{
    QFETCH(int, row);
    const cases::Mode3SetCase &c = cases::kMode3Sets[row];

    GuiRig &rig = *m_rig;
    if (c.block >= 0) rig.SetText(SetField(c.block), QString::fromLatin1(c.text));
    const QStringList set = Fields(rig, SetField);

    rig.Click("btnWrite3");

    // The page starts out holding a whole Mode 0 card.
    QStringList writes;
    for (int n = 0; n < 8; ++n)
        writes << QStringLiteral("K01G%1").arg(n) +
                      QString::fromLatin1(cases::kMode3SetAtStart[static_cast<std::size_t>(n)]);
    QStringList expected = writes;
    if (c.block >= 0)
        expected[c.block] = QStringLiteral("K01G%1").arg(c.block) + QString::fromLatin1(c.written);
    for (int attempt = 0; attempt < (c.ok ? 1 : 5); ++attempt)
        expected += ReadCommands(0, 7);
    QCOMPARE(rig.Commands(), expected);
    QCOMPARE(rig.Text("pnMsg"), c.ok ? QStringLiteral("Ok!") : QStringLiteral("Error!"));
    QCOMPARE(Counters(rig), c.ok ? QStringList({"1", "0", "1"}) : QStringList({"0", "1", "1"}));
    QCOMPARE(rig.beeper.tones(), Tones{c.ok ? kHighBeep : kLowBeep});
    QCOMPARE(Fields(rig, SetField), set);
    QCOMPARE(rig.Fill("shCard"), kWhiteFill); // no flash for a write
    if (c.ok) {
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

void TestMode3Gui::writeRejected_data()
{
    cases::AddRows(cases::kMode3Writes);
}

void TestMode3Gui::writeRejected()
{
    QFETCH(int, row);
    const cases::Mode3WriteCase &c = cases::kMode3Writes[row];
    GuiRig &rig = *m_rig;
    rig.reader.AddFault(GuiRig::FaultFor(c.refusal),
                        sim::Match::Prefix("K01G" + std::to_string(c.block)), 1);

    rig.Click("btnWrite3");

    QStringList writes;
    for (int n = 0; n <= c.block; ++n)
        writes << QStringLiteral("K01G%1").arg(n) +
                      QString::fromLatin1(cases::kMode3SetAtStart[static_cast<std::size_t>(n)]);
    QCOMPARE(rig.Commands(), writes);
    QCOMPARE(rig.Text("pnMsg"), QStringLiteral("Error!"));
    QCOMPARE(Counters(rig), QStringList({"0", "1", "1"}));
    QCOMPARE(rig.beeper.tones(), Tones{kLowBeep});
    if (c.refusal == cases::Refusal::Refused || c.refusal == cases::Refusal::Silent)
        QCOMPARE(rig.reader.Card()->at(static_cast<std::size_t>(c.block)),
                 kCard[static_cast<std::size_t>(c.block)]);
    QVERIFY(rig.Get("btnWrite3")->isEnabled());
    QVERIFY(!rig.window->writeBusy());
}

// A good copy leaves the read fields equal to the set fields. The next card
// takes every write but answers some block reads not at all or with another
// length: what the fields still show of the last card must not pass for it.
void TestMode3Gui::unreadBlocksFail_data()
{
    cases::AddRows(cases::kMode3Unread);
}

void TestMode3Gui::unreadBlocksFail()
{
    QFETCH(int, row);
    const cases::Mode3UnreadCase &c = cases::kMode3Unread[row];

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
    for (int n : c.blocks)
        rig.reader.AddFault(c.silent ? sim::Fault::Silent : sim::Fault::WrongLength,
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
