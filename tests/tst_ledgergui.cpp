// The window with the issued-card ledger, against the simulated reader and
// a real ledger: an SQLite file, or a schema on a private PostgreSQL
// server. A write is recorded, the Card ID resumes after a restart, the
// same ID is refused and may be written again as a replacement, two desks
// on one range never issue an ID twice, a ledger that cannot record refuses
// every write, and a claim left without an outcome is put to the operator.

#include "guirig.h"

#include "ledger/deskledger.h"
#include "ledger/ledger.h"
#include "sim/simcard.h"
#include "tests/ledgercsv.h"
#include "tests/pgserver.h"
#include "ui/ledgerquestions.h"
#include "ui/updown.h"

#include <QBuffer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

namespace {

// The export's columns.
enum Col { Id, Mode, Site, Data, State, Replaces, Blocks, ReadBack, Reason, Desk, Serial };

class ScriptedQuestions final : public LedgerQuestions
{
  public:
    bool replace = false;
    bool retry = true;
    bool setAside = false;
    // "replace: <text>", "retry: <text>", "set aside: <text>", "unusable: <text>"
    QStringList asked;

    bool Replace(QWidget *, const QString &text) override
    {
        asked << QStringLiteral("replace: ") + text;
        return replace;
    }
    bool RetryUncertain(QWidget *, const QString &text) override
    {
        asked << QStringLiteral("retry: ") + text;
        return retry;
    }
    bool SetAside(QWidget *, const QString &text) override
    {
        asked << QStringLiteral("set aside: ") + text;
        return setAside;
    }
    // "not the card: <text>", with " [step: <button>]" when a step is offered.
    bool step = false;
    bool NotTheCard(QWidget *, const QString &text, const QString &button) override
    {
        asked << QStringLiteral("not the card: ") + text +
                     (button.isEmpty() ? QString() : QStringLiteral(" [step: %1]").arg(button));
        return step;
    }
    void Unusable(QWidget *, const QString &text) override
    {
        asked << QStringLiteral("unusable: ") + text;
    }
};

QStringList Counters(const GuiRig &rig, int mode)
{
    const QString m = QString::number(mode);
    return {rig.Text("pnOk" + m), rig.Text("pnError" + m), rig.Text("pnTotal" + m)};
}

bool AnyBlockWrite(const QStringList &commands)
{
    for (const QString &c : commands)
        if (c.startsWith(QLatin1String("K01G")) && c.size() > 5) return true;
    return false;
}

// The card in the field, or none.
std::optional<sim::Blocks> CardInField(const GuiRig &rig)
{
    return rig.reader.Card();
}

// Lifts the card in the field just before the read-back of the next
// write, as an operator might; then nothing comes back on its own.
void LiftBeforeReadBack(GuiRig &rig)
{
    sim::SwapScript script;
    script.cards = 0;
    script.lifts[0] = sim::LiftPoint::BeforeReadBack();
    rig.reader.StartSwaps(script);
}

// The card that was lifted early, as it left the field.
std::optional<sim::Blocks> LiftedCard(const GuiRig &rig)
{
    for (const sim::CardSwap &swap : rig.reader.Swaps())
        if (swap.kind == sim::CardSwap::Kind::Removed && swap.liftedEarly) return swap.blocks;
    return std::nullopt;
}

QString Hex(std::uint32_t word)
{
    return QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0')).toUpper();
}

ledger::Choice FromCommandLine(const QString &target)
{
    return ledger::ChooseTarget(target, QString());
}

} // namespace

class TestLedgerGui : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void writeResumeRefuseReplace_data();
    void writeResumeRefuseReplace();
    void uncertainWriteIsAskedAbout_data();
    void uncertainWriteIsAskedAbout();
    void retryLooksAtTheCard_data();
    void retryLooksAtTheCard();
    void ownFailedWriteAfterAGoodCard_data();
    void ownFailedWriteAfterAGoodCard();
    void mode3RetryHasNoStep();
    void twoDesksOneRange_data();
    void twoDesksOneRange();
    void unusableLedgerRefusesWrites_data();
    void unusableLedgerRefusesWrites();
    void unresolvedClaimAtStart_data();
    void unresolvedClaimAtStart();
    void unreadableResumeRefusesWrites_data();
    void unreadableResumeRefusesWrites();

  private:
    void addBackends();
    QString NewTarget(bool postgres);
    // Every row of the ledger at target, header first.
    QList<QStringList> Rows(const QString &target);
    // One statement on the ledger at target, as an outside tool runs it.
    bool Raw(const QString &target, const QString &statement);

    pgtest::PgServer m_pg;
    QTemporaryDir m_dir;
    int m_serial = 0;
};

void TestLedgerGui::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString why;
    QVERIFY2(m_pg.Start(&why), qPrintable(why));
    QVERIFY2(!m_pg.CreateDatabase(QStringLiteral("ledgers"), &why).isEmpty(), qPrintable(why));
}

void TestLedgerGui::addBackends()
{
    QTest::addColumn<bool>("postgres");
    QTest::newRow("SQLite") << false;
    QTest::newRow("PostgreSQL") << true;
}

// A new ledger, made as --create-ledger makes one.
QString TestLedgerGui::NewTarget(bool postgres)
{
    ++m_serial;
    QString target = m_dir.filePath(QStringLiteral("ledger%1.db").arg(m_serial));
    QString why;
    if (postgres) {
        const QString schema = QStringLiteral("g%1").arg(m_serial);
        if (!m_pg.Exec(QStringLiteral("ledgers"), QStringLiteral("CREATE SCHEMA ") + schema, &why))
            qFatal("%s", qPrintable(why));
        target = m_pg.Uri(QStringLiteral("ledgers")) + QStringLiteral("&options=-csearch_path%3D") +
                 schema;
    }
    if (!ledger::Ledger::Create(*ledger::ParseTarget(target, &why), &why))
        qFatal("%s", qPrintable(why));
    return target;
}

QList<QStringList> TestLedgerGui::Rows(const QString &target)
{
    QString why;
    const auto parsed = ledger::ParseTarget(target, &why);
    if (!parsed) qFatal("%s", qPrintable(why));
    const auto l = ledger::Ledger::Open(*parsed, QStringLiteral("test"));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!l->ExportCsv(buffer, &why)) qWarning("export: %s", qPrintable(why));
    return ledgertest::ParseCsv(QString::fromUtf8(buffer.data())).value_or(QList<QStringList>{});
}

bool TestLedgerGui::Raw(const QString &target, const QString &statement)
{
    QString why;
    bool ok = false;
    if (target.contains(QLatin1String("://"))) {
        ok = m_pg.Exec(QStringLiteral("ledgers"), statement, &why, nullptr,
                       target.section(QStringLiteral("search_path%3D"), 1));
    } else {
        {
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
            db.setDatabaseName(target);
            QSqlQuery q(db);
            ok = db.open() && q.exec(statement);
            why = q.lastError().text();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    }
    if (!ok) qWarning("%s: %s", qPrintable(statement), qPrintable(why));
    return ok;
}

void TestLedgerGui::writeResumeRefuseReplace_data()
{
    addBackends();
}

void TestLedgerGui::writeResumeRefuseReplace()
{
    QFETCH(bool, postgres);
    const QString target = NewTarget(postgres);
    ScriptedQuestions questions;
    auto rig = std::make_unique<GuiRig>(0, sim::Blocks{});
    auto desk = ledger::DeskLedger::Open(FromCommandLine(target), QStringLiteral("desk A"));
    QVERIFY2(desk && desk->usable(), qPrintable(desk ? desk->reason() : QString()));
    rig->window->UseLedger(*desk, questions);
    QVERIFY(rig->Connect());
    rig->SetText("edWSite0", "01");
    rig->SetText("edWData0", "00000001");

    rig->Click("btnWrite0");
    QCOMPARE(rig->Text("pnMsg"), QStringLiteral("Ok!"));
    QCOMPARE(Counters(*rig, 0), (QStringList{"1", "0", "1"}));
    auto rows = Rows(target);
    QCOMPARE(rows.size(), 2);
    const QStringList issued = rows[1];
    QCOMPARE(issued[Mode], QStringLiteral("0"));
    QCOMPARE(issued[Site] + issued[Data], QStringLiteral("0100000001"));
    QCOMPARE(issued[State], QStringLiteral("issued"));
    QCOMPARE(issued[ReadBack], QStringLiteral("01 00000001"));
    QCOMPARE(issued[Blocks], QStringLiteral("00148C40 FF806000 00000060"));
    QCOMPARE(issued[Desk], QStringLiteral("desk A"));
    // The number the panel shows after "S/N : ", without the label.
    QCOMPARE(QStringLiteral("S/N : ") + issued[Serial], rig->Text("pnSerial"));
    QVERIFY(!issued[Serial].isEmpty());

    // A restart: a new program, with a hold of its own on the ledger.
    rig.reset();
    desk = ledger::DeskLedger::Open(FromCommandLine(target), QStringLiteral("desk A"));
    rig = std::make_unique<GuiRig>(0, sim::Blocks{});
    rig->window->UseLedger(*desk, questions);
    QCOMPARE(rig->Text("edWSite0"), QStringLiteral("01"));
    QCOMPARE(rig->Text("edWData0"), QStringLiteral("00000002"));
    QVERIFY(questions.asked.isEmpty());

    // The same ID again: nothing goes to the card, and the answer is no.
    QVERIFY(rig->Connect());
    rig->SetText("edWData0", "00000001");
    rig->reader.ClearLog();
    rig->beeper.clear();
    rig->Click("btnWrite0");
    QVERIFY2(!AnyBlockWrite(rig->Commands()), qPrintable(rig->Commands().join(' ')));
    QCOMPARE(rig->Text("pnMsg"), QStringLiteral("ID issued before !"));
    QCOMPARE(rig->beeper.tones(), Tones{kLowBeep});
    QCOMPARE(Counters(*rig, 0), (QStringList{"0", "0", "0"}));
    QCOMPARE(rig->Text("edWData0"), QStringLiteral("00000001"));
    QCOMPARE(questions.asked.size(), 1);
    QVERIFY2(questions.asked[0].contains(QLatin1String("desk A")), qPrintable(questions.asked[0]));
    QCOMPARE(Rows(target).size(), 2);

    // Yes: a replacement card, a row of its own naming the one it replaces.
    questions.replace = true;
    rig->Click("btnWrite0");
    QCOMPARE(rig->Text("pnMsg"), QStringLiteral("Ok!"));
    QCOMPARE(Counters(*rig, 0), (QStringList{"1", "0", "1"}));
    rows = Rows(target);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[2][State], QStringLiteral("issued"));
    QCOMPARE(rows[2][Replaces], issued[Id]);
    QCOMPARE(rows[2][Site] + rows[2][Data], QStringLiteral("0100000001"));
    QCOMPARE(rows[1][State], QStringLiteral("issued"));
}

// A write that failed after its ID blocks went out holds its ID: the row is
// uncertain, and the next write of that ID asks first. No writes nothing;
// Yes (the same card still on the reader) writes a row replacing it.
void TestLedgerGui::uncertainWriteIsAskedAbout_data()
{
    addBackends();
}

void TestLedgerGui::uncertainWriteIsAskedAbout()
{
    QFETCH(bool, postgres);
    const QString target = NewTarget(postgres);
    ScriptedQuestions questions;
    GuiRig rig(0, sim::Blocks{});
    auto desk = ledger::DeskLedger::Open(FromCommandLine(target), QStringLiteral("desk A"));
    QVERIFY2(desk && desk->usable(), qPrintable(desk ? desk->reason() : QString()));
    rig.window->UseLedger(*desk, questions);
    QVERIFY(rig.Connect());
    rig.SetText("edWSite0", "01");
    rig.SetText("edWData0", "00000005");

    // Every read of the card answers "no card": the blocks went out, the
    // read-back never came.
    rig.reader.AddFault(sim::Fault::NoCard, sim::Match::Exact("K01F"));
    rig.Click("btnWrite0");
    rig.reader.ClearFaults();
    QCOMPARE(rig.Text("pnMsg"), QStringLiteral("Error!"));
    QCOMPARE(rig.Text("edWData0"), QStringLiteral("00000005"));
    auto rows = Rows(target);
    QCOMPARE(rows.size(), 2);
    const QStringList uncertain = rows[1];
    QCOMPARE(uncertain[State], QStringLiteral("uncertain"));
    QVERIFY(!uncertain[Reason].isEmpty());
    QVERIFY(questions.asked.isEmpty());

    questions.retry = false;
    rig.reader.ClearLog();
    rig.Click("btnWrite0");
    QVERIFY2(!AnyBlockWrite(rig.Commands()), qPrintable(rig.Commands().join(' ')));
    QCOMPARE(questions.asked.size(), 1);
    QVERIFY2(questions.asked[0].startsWith(QLatin1String("retry: ")) &&
                 questions.asked[0].contains(QLatin1String("01 00000005")) &&
                 questions.asked[0].contains(QLatin1String("the card of the failed write")),
             qPrintable(questions.asked[0]));
    QCOMPARE(Rows(target).size(), 2);

    questions.retry = true;
    rig.Click("btnWrite0");
    QCOMPARE(rig.Text("pnMsg"), QStringLiteral("Ok!"));
    rows = Rows(target);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[2][State], QStringLiteral("issued"));
    QCOMPARE(rows[2][Replaces], uncertain[Id]);
    QCOMPARE(rows[2][Site] + rows[2][Data], QStringLiteral("0100000005"));
    QCOMPARE(rows[1][State], QStringLiteral("uncertain"));
}

// The window's own write failed after its blocks went out (the card lifted
// before the read-back): before it offers to write the ID again it reads
// the card on the reader. The card of that write put back: the retry, yes
// by default, writes it. A blank card: nothing is written (the default),
// or the step button writes the next ID on it. No card: nothing written.
void TestLedgerGui::retryLooksAtTheCard_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<QString>("field"); // after the lift: "same", "blank", "none"
    QTest::addColumn<bool>("step");     // the operator takes the step button

    QTest::newRow("SQLite, the same card back") << false << "same" << false;
    QTest::newRow("SQLite, a blank card, Enter") << false << "blank" << false;
    QTest::newRow("SQLite, a blank card, step") << false << "blank" << true;
    QTest::newRow("SQLite, no card") << false << "none" << false;
    QTest::newRow("PostgreSQL, the same card back") << true << "same" << false;
    QTest::newRow("PostgreSQL, a blank card, Enter") << true << "blank" << false;
}

void TestLedgerGui::retryLooksAtTheCard()
{
    QFETCH(bool, postgres);
    QFETCH(QString, field);
    QFETCH(bool, step);
    const QString target = NewTarget(postgres);
    ScriptedQuestions questions;
    questions.step = step;
    GuiRig rig(0, sim::Blocks{});
    auto desk = ledger::DeskLedger::Open(FromCommandLine(target), QStringLiteral("desk A"));
    QVERIFY2(desk && desk->usable(), qPrintable(desk ? desk->reason() : QString()));
    rig.window->UseLedger(*desk, questions);
    QVERIFY(rig.Connect());
    rig.Get<UpDown>("UpDown0")->setPosition(1);
    rig.SetText("edWSite0", "01");
    rig.SetText("edWData0", "00000005");

    LiftBeforeReadBack(rig);
    rig.Click("btnWrite0");
    rig.reader.StopSwaps();
    QCOMPARE(rig.Text("pnMsg"), QStringLiteral("Error!"));
    const auto lifted = LiftedCard(rig);
    QVERIFY(lifted);
    QCOMPARE(*lifted, sim::MakeMode0Card(0x01, 0x00000005));
    QVERIFY(!CardInField(rig));
    const QString uncertainRow = Rows(target)[1][Id];
    QCOMPARE(Rows(target)[1][State], QStringLiteral("uncertain"));

    if (field == "same")
        rig.reader.SetCard(*lifted);
    else if (field == "blank")
        rig.reader.PutBlankCard();
    rig.reader.ClearLog();
    rig.Click("btnWrite0");

    QVERIFY(!questions.asked.isEmpty());
    const QString &asked = questions.asked[0];
    QVERIFY2(asked.contains(QLatin1String("01 00000005")) &&
                 asked.contains(QStringLiteral("ledger row %1").arg(uncertainRow)),
             qPrintable(asked));
    auto rows = Rows(target);
    if (field == "same") {
        QCOMPARE(questions.asked.size(), 1);
        QVERIFY2(asked.startsWith(QLatin1String("retry: ")) &&
                     asked.contains(QLatin1String("the card of the failed write")),
                 qPrintable(asked));
        QCOMPARE(rig.Text("pnMsg"), QStringLiteral("Ok!"));
        QCOMPARE(CardInField(rig), std::optional(sim::MakeMode0Card(0x01, 0x00000005)));
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[2][State], QStringLiteral("issued"));
        QCOMPARE(rows[2][Replaces], uncertainRow);
        return;
    }
    // Judged by the simulator's card first: what lies on the reader now.
    if (!step) {
        QCOMPARE(CardInField(rig),
                 field == "blank" ? std::optional(sim::Blocks{}) : std::optional<sim::Blocks>());
        QVERIFY2(!AnyBlockWrite(rig.Commands()), qPrintable(rig.Commands().join(' ')));
    } else {
        // Stepped: the next ID, claimed and written as a click writes it.
        QCOMPARE(CardInField(rig), std::optional(sim::MakeMode0Card(0x01, 0x00000006)));
    }
    QCOMPARE(questions.asked.size(), 1);
    QVERIFY2(asked.startsWith(QLatin1String("not the card: ")) &&
                 asked.contains(QLatin1String("set the card of the failed write aside")) &&
                 asked.contains(field == "blank"
                                    ? QLatin1String("a blank card")
                                    : QLatin1String("What lies on the reader: no card.")),
             qPrintable(asked));
    // The step is offered on a blank card only.
    QCOMPARE(asked.contains(QLatin1String("[step: Write 01 00000006]")), field == "blank");
    if (!step) {
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rig.Text("edWData0"), QStringLiteral("00000005"));
        return;
    }
    QCOMPARE(rig.Text("pnMsg"), QStringLiteral("Ok!"));
    QCOMPARE(rig.Text("edWData0"), QStringLiteral("00000007"));
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[1][State], QStringLiteral("uncertain"));
    QCOMPARE(rows[2][Site] + rows[2][Data], QStringLiteral("0100000006"));
    QCOMPARE(rows[2][State], QStringLiteral("issued"));
}

// A good card first, then a write of the window's own that failed: its
// uncertain row is its own, so the next click asks the retry question, not
// the replacement question. With the step at 0 the failed write was itself
// a replacement of the good card.
void TestLedgerGui::ownFailedWriteAfterAGoodCard_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<int>("step");
    QTest::newRow("SQLite, step 1") << false << 1;
    QTest::newRow("SQLite, step 0") << false << 0;
    QTest::newRow("PostgreSQL, step 1") << true << 1;
}

void TestLedgerGui::ownFailedWriteAfterAGoodCard()
{
    QFETCH(bool, postgres);
    QFETCH(int, step);
    const QString target = NewTarget(postgres);
    ScriptedQuestions questions;
    questions.replace = true;
    GuiRig rig(0, sim::Blocks{});
    auto desk = ledger::DeskLedger::Open(FromCommandLine(target), QStringLiteral("desk A"));
    rig.window->UseLedger(*desk, questions);
    QVERIFY(rig.Connect());
    rig.Get<UpDown>("UpDown0")->setPosition(step);
    rig.SetText("edWSite0", "01");
    rig.SetText("edWData0", "00000005");
    rig.Click("btnWrite0");
    QCOMPARE(rig.Text("pnMsg"), QStringLiteral("Ok!"));
    QCOMPARE(Rows(target).size(), 2);

    const std::uint32_t id = step == 0 ? 5 : 6;
    rig.reader.SetCard(sim::Blocks{});
    LiftBeforeReadBack(rig);
    rig.Click("btnWrite0");
    rig.reader.StopSwaps();
    QCOMPARE(rig.Text("pnMsg"), QStringLiteral("Error!"));
    const auto lifted = LiftedCard(rig);
    QCOMPARE(lifted, std::optional(sim::MakeMode0Card(0x01, id)));
    QCOMPARE(Rows(target).last()[State], QStringLiteral("uncertain"));
    QCOMPARE(questions.asked.size(), step == 0 ? 1 : 0); // the good card's replacement

    questions.asked.clear();
    rig.reader.SetCard(*lifted);
    rig.Click("btnWrite0");
    QCOMPARE(questions.asked.size(), 1);
    QVERIFY2(questions.asked[0].startsWith(QLatin1String("retry: ")),
             qPrintable(questions.asked[0]));
    QCOMPARE(rig.Text("pnMsg"), QStringLiteral("Ok!"));
    QCOMPARE(Rows(target).last()[State], QStringLiteral("issued"));
}

// A Mode 3 copy that carries an ID, lifted before its read-back, and a
// blank card on the reader at the next click: nothing is written, and no
// step is offered (Mode 3 has no Card ID to step).
void TestLedgerGui::mode3RetryHasNoStep()
{
    const QString target = NewTarget(false);
    ScriptedQuestions questions;
    questions.step = true;
    GuiRig rig(3, sim::Blocks{});
    auto desk = ledger::DeskLedger::Open(FromCommandLine(target), QStringLiteral("desk A"));
    rig.window->UseLedger(*desk, questions);
    QVERIFY(rig.Connect());
    rig.window->ShowPage(3);
    rig.Get<UpDown>("UpDown0")->setPosition(1);
    const sim::Blocks copy = sim::MakeMode0Card(0x01, 0x00000005);
    for (int n = 0; n < 8; ++n)
        rig.SetText(QStringLiteral("edS%1Site3").arg(n), Hex(copy[static_cast<std::size_t>(n)]));

    LiftBeforeReadBack(rig);
    rig.Click("btnWrite3");
    rig.reader.StopSwaps();
    QCOMPARE(rig.Text("pnMsg"), QStringLiteral("Error!"));
    QCOMPARE(LiftedCard(rig), std::optional(copy));
    QCOMPARE(Rows(target)[1][State], QStringLiteral("uncertain"));

    rig.reader.PutBlankCard();
    rig.reader.ClearLog();
    rig.Click("btnWrite3");
    QCOMPARE(questions.asked.size(), 1);
    QVERIFY2(questions.asked[0].startsWith(QLatin1String("not the card: ")) &&
                 questions.asked[0].contains(QLatin1String("a blank card")) &&
                 !questions.asked[0].contains(QLatin1String("[step:")),
             qPrintable(questions.asked[0]));
    QVERIFY2(!AnyBlockWrite(rig.Commands()), qPrintable(rig.Commands().join(' ')));
    QCOMPARE(CardInField(rig), std::optional(sim::Blocks{}));
    QCOMPARE(Rows(target).size(), 2);
}

// Two windows, each a desk with its own reader, issuing from one range:
// an ID one has issued is refused at the other, nothing is written twice.
void TestLedgerGui::twoDesksOneRange_data()
{
    addBackends();
}

void TestLedgerGui::twoDesksOneRange()
{
    QFETCH(bool, postgres);
    const QString target = NewTarget(postgres);
    ScriptedQuestions questions;
    GuiRig a(0, sim::Blocks{});
    GuiRig b(0, sim::Blocks{});
    auto deskA = ledger::DeskLedger::Open(FromCommandLine(target), QStringLiteral("A"));
    auto deskB = ledger::DeskLedger::Open(FromCommandLine(target), QStringLiteral("B"));
    QVERIFY(deskA && deskA->usable() && deskB && deskB->usable());
    a.window->UseLedger(*deskA, questions);
    b.window->UseLedger(*deskB, questions);
    QVERIFY(a.Connect());
    QVERIFY(b.Connect());
    for (GuiRig *rig : {&a, &b}) {
        rig->SetText("edWSite0", "07");
        rig->SetText("edWData0", "00000010");
    }

    // Turn by turn, each desk writes until it has issued three cards; a
    // refused ID is stepped past by hand, as the operator would (the step
    // spinners stand at 0, so a desk meets its own IDs too).
    int issuedA = 0, issuedB = 0, refused = 0;
    for (int turn = 0; turn < 40 && (issuedA < 3 || issuedB < 3); ++turn) {
        GuiRig &rig = turn % 2 ? b : a;
        int &issued = turn % 2 ? issuedB : issuedA;
        if (issued == 3) continue;
        rig.Click("btnWrite0");
        if (rig.Text("pnMsg") == QLatin1String("Ok!")) {
            ++issued;
        } else {
            QCOMPARE(rig.Text("pnMsg"), QStringLiteral("ID issued before !"));
            ++refused;
            const QString data = rig.Text("edWData0");
            rig.SetText("edWData0", QStringLiteral("%1").arg(data.toUInt(nullptr, 16) + 1, 8, 16,
                                                             QLatin1Char('0')));
        }
    }
    QCOMPARE(issuedA, 3);
    QCOMPARE(issuedB, 3);
    QVERIFY(refused > 0);

    const auto rows = Rows(target);
    QCOMPARE(rows.size(), 7);
    QSet<QString> ids;
    for (qsizetype i = 1; i < rows.size(); ++i) {
        QCOMPARE(rows[i][State], QStringLiteral("issued"));
        ids.insert(rows[i][Site] + rows[i][Data]);
    }
    QCOMPARE(ids.size(), 6);
}

// A ledger that cannot record: the window opens, connects and polls, every
// write is refused before the card, and the reason is shown at start.
void TestLedgerGui::unusableLedgerRefusesWrites_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reason"); // a piece of what the operator is shown

    QTest::newRow("a folder") << "folder"
                              << "folder";
    QTest::newRow("not a database") << "junk.db"
                                    << "junk.db";
    QTest::newRow("missing folder") << "nowhere/ledger.db"
                                    << "nowhere";
    QTest::newRow("server down") << "postgresql://ledger@%2Fnonexistent-socket/ledgers"
                                 << "nonexistent-socket";
    QTest::newRow("password in the store") << "store:postgresql://ledger:secret@localhost/l"
                                           << "password";
}

void TestLedgerGui::unusableLedgerRefusesWrites()
{
    QFETCH(QString, target);
    QFETCH(QString, reason);
    QDir(m_dir.path()).mkpath(QStringLiteral("folder"));
    QFile junk(m_dir.filePath(QStringLiteral("junk.db")));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    const bool fromStore = target.startsWith(QLatin1String("store:"));
    const QString text = fromStore                               ? target.mid(6)
                         : target.contains(QLatin1String("://")) ? target
                                                                 : m_dir.filePath(target);

    ScriptedQuestions questions;
    GuiRig rig(0, GuiRig::DefaultCard());
    auto desk = ledger::DeskLedger::Open(fromStore ? ledger::ChooseTarget(std::nullopt, text)
                                                   : FromCommandLine(text),
                                         QStringLiteral("desk A"));
    QVERIFY(desk);
    QVERIFY(!desk->usable());
    rig.window->UseLedger(*desk, questions);
    rig.window->ReviewLedger();
    QCOMPARE(questions.asked.size(), 1);
    QVERIFY2(questions.asked[0].startsWith(QLatin1String("unusable: ")) &&
                 questions.asked[0].contains(reason),
             qPrintable(questions.asked[0]));

    QVERIFY(rig.Connect());
    // The poll reads the card in the field.
    QTRY_COMPARE_WITH_TIMEOUT(rig.Text("edRData0"), QStringLiteral("00000001"), 3000);
    for (const char *button : {"btnWrite0", "btnWrite3"}) {
        const int mode = button == QLatin1String("btnWrite0") ? 0 : 3;
        rig.window->ShowPage(mode);
        rig.reader.ClearLog();
        rig.beeper.clear();
        rig.Click(button);
        QVERIFY2(!AnyBlockWrite(rig.Commands()), qPrintable(rig.Commands().join(' ')));
        QCOMPARE(rig.Text("pnMsg"), QStringLiteral("Ledger Error !"));
        QCOMPARE(rig.beeper.tones(), Tones{kLowBeep});
        QCOMPARE(Counters(rig, mode), (QStringList{"0", "0", "0"}));
    }
    QCOMPARE(rig.reader.Card(), std::optional<sim::Blocks>(GuiRig::DefaultCard()));
}

// A claim of this desk left without an outcome is put to the operator at
// start; another desk's claim is not this desk's to resolve.
void TestLedgerGui::unresolvedClaimAtStart_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<bool>("setAside");
    QTest::addColumn<QString>("state");
    QTest::newRow("SQLite, set aside") << false << true << "uncertain";
    QTest::newRow("SQLite, kept reserved") << false << false << "claimed";
    QTest::newRow("PostgreSQL, set aside") << true << true << "uncertain";
}

void TestLedgerGui::unresolvedClaimAtStart()
{
    QFETCH(bool, postgres);
    QFETCH(bool, setAside);
    QFETCH(QString, state);
    const QString target = NewTarget(postgres);
    {
        // Earlier runs killed mid-write, at this desk and at another.
        auto here = ledger::DeskLedger::Open(FromCommandLine(target), QStringLiteral("desk A"));
        auto there = ledger::DeskLedger::Open(FromCommandLine(target), QStringLiteral("desk B"));
        QCOMPARE(here->log()
                     .ClaimId({1, {"12345678", "0000000A"}, std::nullopt, false, {}, {}, {}})
                     .result,
                 cards::IssueClaim::Result::Claimed);
        QCOMPARE(there->log()
                     .ClaimId({1, {"12345678", "0000000B"}, std::nullopt, false, {}, {}, {}})
                     .result,
                 cards::IssueClaim::Result::Claimed);
    }
    ScriptedQuestions questions;
    questions.setAside = setAside;
    GuiRig rig(1, sim::Blocks{});
    auto desk = ledger::DeskLedger::Open(FromCommandLine(target), QStringLiteral("desk A"));
    rig.window->UseLedger(*desk, questions);
    rig.window->ReviewLedger();

    QCOMPARE(questions.asked.size(), 1);
    // The question says the ID stays held and the card is settled later.
    QVERIFY2(questions.asked[0].startsWith(QLatin1String("set aside: ")) &&
                 questions.asked[0].contains(QLatin1String("12345678 0000000A")) &&
                 questions.asked[0].contains(QLatin1String("the ID stays held")) &&
                 questions.asked[0].contains(QLatin1String("settled later by reading it")),
             qPrintable(questions.asked[0]));
    const auto rows = Rows(target);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[1][State], state);
    QCOMPARE(rows[2][State], QStringLiteral("claimed"));

    // Either way the claim still holds its ID: no answer frees it.
    QVERIFY(rig.Connect());
    rig.window->ShowPage(1);
    rig.SetText("edWSite1", "12345678");
    rig.SetText("edWData1", "0000000A");
    rig.Click("btnWrite1");
    QCOMPARE(rig.Text("pnMsg"), QStringLiteral("ID issued before !"));
}

// Where each mode resumes cannot be read at start: the fields would show
// the default ID, which the ledger may hold, so every write is refused, and
// the reason is said at start and on the note report (standard error).
void TestLedgerGui::unreadableResumeRefusesWrites_data()
{
    addBackends();
}

void TestLedgerGui::unreadableResumeRefusesWrites()
{
    QFETCH(bool, postgres);
    const QString target = NewTarget(postgres);
    auto desk = ledger::DeskLedger::Open(FromCommandLine(target), QStringLiteral("desk A"));
    QVERIFY2(desk->usable(), qPrintable(desk->reason()));
    QVERIFY(Raw(target, QStringLiteral("ALTER TABLE cards RENAME TO cards_away")));

    ScriptedQuestions questions;
    GuiRig rig(0, sim::Blocks{});
    QStringList notes;
    rig.window->SetNoteReport([&notes](const QString &line) { notes << line; });
    rig.window->UseLedger(*desk, questions);
    QCOMPARE(notes.size(), 1);
    QVERIFY2(notes[0].contains(QLatin1String("cannot be read")) &&
                 notes[0].contains(QLatin1String("cards")),
             qPrintable(notes[0]));
    rig.window->ReviewLedger();
    QCOMPARE(questions.asked.size(), 1);
    QVERIFY2(questions.asked[0].startsWith(QLatin1String("unusable: ")) &&
                 questions.asked[0].contains(notes[0]),
             qPrintable(questions.asked[0]));

    QVERIFY(Raw(target, QStringLiteral("ALTER TABLE cards_away RENAME TO cards")));
    QVERIFY(rig.Connect());
    rig.reader.ClearLog();
    rig.Click("btnWrite0");
    QVERIFY2(!AnyBlockWrite(rig.Commands()), qPrintable(rig.Commands().join(' ')));
    QCOMPARE(rig.Text("pnMsg"), QStringLiteral("Ledger Error !"));
    QCOMPARE(Counters(rig, 0), (QStringList{"0", "0", "0"}));
}

QTEST_MAIN(TestLedgerGui)
#include "tst_ledgergui.moc"
