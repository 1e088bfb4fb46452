// The card poll against the simulated reader: ticks held off while a
// procedure owns the line, a silent reader, and what each answer fills.

#include "guirig.h"

#include <QTabWidget>
#include <QTest>

class TestPolling : public QObject
{
    Q_OBJECT

  private slots:
    void keepsOffWhileWriteBusy();
    void silentReader();
    void answers_data();
    void answers();
};

void TestPolling::keepsOffWhileWriteBusy()
{
    GuiRig rig;
    QVERIFY(rig.Connect());
    QVERIFY(rig.WaitForCommand(QStringLiteral("K01F")));
    QTest::qWait(100); // the poll under way ends

    {
        // A card procedure holds the line: WriteBusy.
        comms::ReaderLine::Lease procedure(rig.line, comms::ReaderLine::Owner::Procedure);
        QVERIFY(procedure);
        QVERIFY(rig.window->writeBusy());
        rig.SetText("edRData0", QStringLiteral("kept"));
        const QString message = rig.Text("pnMsg");
        // A tick comes and goes without touching the line or the window.
        QCOMPARE(rig.CommandsDuring(1000), QStringList());
        QVERIFY(rig.Timer("tmrRead")->isActive());
        QCOMPARE(rig.Text("pnMsg"), message);
        QCOMPARE(rig.Text("edRData0"), QStringLiteral("kept"));
    }
    QVERIFY(!rig.window->writeBusy());
    const int polls = rig.CountOf(QStringLiteral("K01F"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.CountOf(QStringLiteral("K01F")) > polls, 1500);
    QTRY_COMPARE(rig.Text("edRData0"), QStringLiteral("00000001"));
}

void TestPolling::silentReader()
{
    GuiRig rig;
    QVERIFY(rig.Connect());
    QTRY_COMPARE_WITH_TIMEOUT(rig.Text("edRDataDec0"), QStringLiteral("1"), 2000);
    const QStringList fields = {"edRSite0", "edRData0", "edRSiteDec0", "edRDataDec0"};
    QStringList before;
    for (const QString &f : fields)
        before << rig.Text(f);
    QCOMPARE(before, QStringList({"01", "00000001", "1", "1"}));
    rig.beeper.clear();

    rig.reader.AddFault(sim::Fault::Silent, sim::Match::Exact("K01F"));
    for (int tick = 0; tick < 2; ++tick) {
        rig.SetText("pnMsg", QString()); // so that each tick shows its own text
        const int polls = rig.CountOf(QStringLiteral("K01F"));
        QTRY_VERIFY_WITH_TIMEOUT(rig.CountOf(QStringLiteral("K01F")) > polls, 2000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.Text("pnMsg"), QStringLiteral("Error!"), 1000);
    }
    QStringList after;
    for (const QString &f : fields)
        after << rig.Text(f);
    QCOMPARE(after, before);
    QCOMPARE(rig.beeper.tones(), Tones{});
    // Silence is no lost line: the connection stays.
    QVERIFY(rig.window->connected());
}

void TestPolling::answers_data()
{
    cases::AddRows(cases::kPolls);
}

void TestPolling::answers()
{
    QFETCH(int, row);
    const cases::PollCase &c = cases::kPolls[row];

    GuiRig rig(c.page, std::nullopt);
    const std::string answer =
        c.mode < 0 ? GuiRig::Answer(c.content) : GuiRig::CardAnswer(c.mode, c.site, c.data);
    rig.reader.SetScriptedAnswer(sim::Match::Exact("K01F"), answer);
    QVERIFY(rig.Connect());
    QVERIFY(rig.WaitForCommand(QStringLiteral("K01F")));
    QTRY_COMPARE_WITH_TIMEOUT(rig.Text("pnMsg"), QStringLiteral("Ok."), 1000);
    QCOMPARE(rig.Get<QTabWidget>("pagMain")->currentIndex(), c.page);
    for (const char *f : c.fields) {
        const QString field = QString::fromLatin1(f);
        const QString name = field.section(QLatin1Char('='), 0, 0);
        QCOMPARE(name + QLatin1Char('=') + rig.Text(name), field);
    }
    QCOMPARE(rig.Fill("shCard"), c.flash ? kYellowFill : kWhiteFill);
}

QTEST_MAIN(TestPolling)
#include "tst_polling.moc"
