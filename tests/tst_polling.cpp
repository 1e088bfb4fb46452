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
    QTest::addColumn<int>("readerMode");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("fields"); // "name=text" after the poll
    QTest::addColumn<bool>("flash");

    const auto answer = [](int mode, const char *site, const char *data) {
        return QByteArray::fromStdString(GuiRig::CardAnswer(mode, site, data));
    };
    QTest::newRow("Mode 0 ID while Mode 1 is shown")
        << 1 << answer(0, "AB", "12345678")
        << QStringList{"edRSite0=AB",           "edRData0=12345678", "edRSiteDec0=171",
                       "edRDataDec0=305419896", "edRSite1=00000000", "edRSiteDec1=0"}
        << true;
    QTest::newRow("site FF, data FFFFFFFF")
        << 0 << answer(0, "FF", "FFFFFFFF")
        << QStringList{"edRSite0=FF", "edRData0=FFFFFFFF", "edRSiteDec0=255", "edRDataDec0=-1"}
        << true;
    QTest::newRow("Mode 1 at the sign boundary")
        << 1 << answer(1, "7FFFFFFF", "80000000")
        << QStringList{"edRSite1=7FFFFFFF", "edRData1=80000000", "edRSiteDec1=2147483647",
                       "edRDataDec1=-2147483648"}
        << true;
    QTest::newRow("Mode 2 fills only its hex fields")
        << 2 << answer(2, "0123456789", "ABCDEF0123")
        << QStringList{"edRSite2=0123456789", "edRData2=ABCDEF0123", "edRSite0=00",
                       "edRSiteDec0=0",       "edRSite1=00000000",   "edRSiteDec1=0"}
        << true;
    QTest::newRow("no hex digits keep the decimal field")
        << 0 << answer(0, "G1", "0000000A")
        << QStringList{"edRSite0=G1", "edRSiteDec0=0", "edRData0=0000000A", "edRDataDec0=10"}
        << true;
    QTest::newRow("a length that carries no ID")
        << 0 << QByteArray::fromStdString(GuiRig::Answer("K01F0ABCD"))
        << QStringList{"edRSite0=00", "edRData0=00000000", "edRSiteDec0=0"} << false;
}

void TestPolling::answers()
{
    QFETCH(int, readerMode);
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, fields);
    QFETCH(bool, flash);

    GuiRig rig(readerMode, std::nullopt);
    rig.reader.SetScriptedAnswer(sim::Match::Exact("K01F"), answer.toStdString());
    QVERIFY(rig.Connect());
    QVERIFY(rig.WaitForCommand(QStringLiteral("K01F")));
    QTRY_COMPARE_WITH_TIMEOUT(rig.Text("pnMsg"), QStringLiteral("Ok."), 1000);
    QCOMPARE(rig.Get<QTabWidget>("pagMain")->currentIndex(), readerMode);
    for (const QString &f : fields) {
        const QString name = f.section(QLatin1Char('='), 0, 0);
        QCOMPARE(name + QLatin1Char('=') + rig.Text(name), f);
    }
    QCOMPARE(rig.Fill("shCard"), flash ? kYellowFill : kWhiteFill);
}

QTEST_MAIN(TestPolling)
#include "tst_polling.moc"
