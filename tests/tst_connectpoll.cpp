// The connect's identification, the page change and the card poll as
// procedures: a scripted reader, a recording desk, no window. The same
// cases run against the real window in tst_connect and tst_polling.

#include <QtTest>

#include "cards/connect.h"
#include "cards/poll.h"
#include "tests/cardcases.h"
#include "tst_cardfakes.h"

using namespace cards;
using fakes::Only;
using fakes::Reply;

namespace {

// The fake reader and the fake desk write into one shared trace, so their calls appear interleaved
// in the order the procedure made them. text() and sent() convert the fakes' std::string data for
// Qt comparisons.
struct Bench
{
    fakes::Trace trace;
    fakes::FakeReader reader{trace};
    fakes::FakeDesk desk{trace};

    QString text(Field field) const { return QString::fromStdString(desk.Text(field)); }
    QStringList sent() const { return fakes::List(reader.sent); }
};

// Same helper as in tst_connect: one command repeated times times, or an empty list for 0.
QStringList Repeat(const QString &command, int times)
{
    QStringList out;
    for (int i = 0; i < times; ++i)
        out << command;
    return out;
}

} // namespace

// Calls the connect, page-change and poll procedures directly against the fakes. No window exists,
// so QTEST_GUILESS_MAIN is enough.
class TestConnectPoll : public QObject
{
    Q_OBJECT

  private slots:
    void identifySequence();
    void identify_data();
    void identify();
    void versionAndMode_data();
    void versionAndMode();
    void modeDigit_data();
    void modeDigit();
    void openingFails_data();
    void openingFails();
    void changeMode_data();
    void changeMode();
    void pollSequence();
    void poll_data();
    void poll();
    void silentPoll();
    void connectionEndsDuringPoll();
};

void TestConnectPoll::identifySequence()
{
    Bench b;
    // The mode digit "2" makes the identification select page 2.
    b.reader.modeDigit = "2";
    const Identification id = IdentifyReader(b.reader, b.desk);
    QVERIFY(id.Connected());
    QCOMPARE(id.serial, fakes::kSerial);
    QCOMPARE(id.version, fakes::kVersion);
    QCOMPARE(id.mode, 2);

    // The port is opened three times. The first opening serves K01B and the settings save, and is
    // then closed. The second serves K01V between two 100 ms waits and then K01A, after which the
    // page, Ok message and yellow fill are set. The third opening is left open.
    const QStringList expected = {
        "pnMsg=Connect ....",
        "pnSerial=S/N : ________",
        "pnVersion=VER : __.__-__",
        "process",
        "open",
        "> K01B",
        "save settings",
        "close",
        "pnSerial=S/N : 00012345",
        "open",
        "sleep 100",
        "> K01V",
        "sleep 100",
        "pnVersion=VER : 01.00-01",
        "> K01A",
        "page 2",
        "pnMsg=Connect Ok.",
        "fill shComm yellow",
        "close",
        "open",
    };
    QCOMPARE(fakes::List(b.trace), expected);
    QVERIFY(b.reader.open);
}

void TestConnectPoll::identify_data()
{
    cases::AddRows(cases::kIdentify);
}

void TestConnectPoll::identify()
{
    QFETCH(int, row);
    const cases::IdentifyCase &c = cases::kIdentify[row];
    Bench b;
    // A copy that the script counts down; kNever is never counted down and keeps every K01B
    // silent.
    int silent = c.silentIdentifies;
    b.reader.script = [&](const std::string &cmd) -> std::optional<Reply> {
        // Reply{false, {}} means no answer, while nullopt lets the fake answer normally. With
        // silent 1, the first K01B is silent and the second is answered.
        if (cmd == "K01B" && (silent == cases::kNever || silent-- > 0)) return Reply{false, {}};
        return std::nullopt;
    };

    const Identification id = IdentifyReader(b.reader, b.desk);
    QCOMPARE(id.Connected(), c.connects);

    const int tries = c.silentIdentifies == cases::kNever ? 3 : c.silentIdentifies + 1;
    QStringList expected = Repeat("K01B", tries);
    if (c.connects)
        expected << "K01V"
                 << "K01A";
    QCOMPARE(b.sent(), expected);
    // The settings are kept once, when the reader named itself.
    QCOMPARE(Only(b.trace, "save").size(), c.connects ? 1 : 0);
    QCOMPARE(id.result, c.connects ? Identification::Result::Connected
                                   : Identification::Result::NoReaderAnswer);
    QCOMPARE(b.text(Field::pnMsg), c.connects ? "Connect Ok." : "Connect ....");
    QCOMPARE(b.text(Field::pnSerial), c.connects ? "S/N : 00012345" : "S/N : ________");
    QCOMPARE(b.text(Field::pnVersion), c.connects ? "VER : 01.00-01" : "VER : __.__-__");
    // A successful identification opens three times; a failed one stops after the first opening.
    QCOMPARE(b.reader.opens, c.connects ? 3 : 1);
    QCOMPARE(b.reader.open, c.connects);
}

// The version and the mode: "K01V" has two tries, "K01A" one; a "K01B"
// answer of another length names no reader.
void TestConnectPoll::versionAndMode_data()
{
    QTest::addColumn<QString>("failing");
    QTest::addColumn<int>("times");
    QTest::addColumn<bool>("connects");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QString>("version");

    QTest::newRow("version on the second try")
        << "K01V" << 1 << true << QStringList{"K01B", "K01V", "K01V", "K01A"} << "VER : 01.00-01";
    QTest::newRow("no version") << "K01V" << 2 << false << QStringList{"K01B", "K01V", "K01V"}
                                << "VER : __.__-__";
    QTest::newRow("no mode") << "K01A" << 1 << false << QStringList{"K01B", "K01V", "K01A"}
                             << "VER : 01.00-01";
    // times -1 marks the case where every K01B is answered, but with a frame of another length.
    QTest::newRow("identity of another length")
        << "K01B" << -1 << false << QStringList{"K01B", "K01B", "K01B"} << "VER : __.__-__";
}

void TestConnectPoll::versionAndMode()
{
    QFETCH(QString, failing);
    QFETCH(int, times);
    QFETCH(bool, connects);
    QFETCH(QStringList, sent);
    QFETCH(QString, version);
    Bench b;
    b.reader.script = [&](const std::string &cmd) -> std::optional<Reply> {
        if (cmd != failing.toStdString()) return std::nullopt;
        // Every K01B gets this frame, so three identify tries are used up and no reader is named.
        if (times < 0) return Reply{true, fakes::Frame("K01B000123456")};
        // Counts down the silent answers for the failing command; once they are used up, the fake
        // answers normally.
        if (times-- > 0) return Reply{false, {}};
        return std::nullopt;
    };

    const Identification id = IdentifyReader(b.reader, b.desk);
    QCOMPARE(id.Connected(), connects);
    QCOMPARE(b.sent(), sent);
    QCOMPARE(b.text(Field::pnVersion), version);
    // 100 ms before each "K01V" and after the one that answered.
    const bool versionShown = version != QStringLiteral("VER : __.__-__");
    // "version on the second try" sends K01V twice and shows the version, giving 3 waits; "no
    // version" sends it twice but shows nothing, giving 2.
    QCOMPARE(Only(b.trace, "sleep 100").size(), int(sent.count("K01V")) + (versionShown ? 1 : 0));
    QCOMPARE(b.text(Field::pnMsg), connects ? "Connect Ok." : "Connect ....");
    QCOMPARE(Only(b.trace, "fill").size(), connects ? 1 : 0);
    QCOMPARE(id.result, failing == "K01B" ? Identification::Result::NoReaderAnswer
                        : connects        ? Identification::Result::Connected
                                          : Identification::Result::NoModeAnswer);
    // The port stays open only when the identification succeeded.
    QVERIFY(!b.reader.open || connects);
}

void TestConnectPoll::modeDigit_data()
{
    cases::AddRows(cases::kModeDigits);
}

// The page shown after the identification, and the page change that ends
// the connect: the mode command, and the poll except on the Mode 3 page.
void TestConnectPoll::modeDigit()
{
    QFETCH(int, row);
    const cases::ModeDigitCase &c = cases::kModeDigits[row];
    Bench b;
    // A scripted digit overrides the one derived from the reader's mode.
    b.reader.modeDigit = c.reported ? c.reported : std::to_string(c.readerMode);
    // A digit with no mode sets no page, so c.page must then equal the desk's starting page.
    const bool named = ModeOfDigit(b.reader.modeDigit).has_value();
    b.desk.page = c.startPage;

    QVERIFY(IdentifyReader(b.reader, b.desk).Connected());
    QCOMPARE(b.desk.page, c.page);
    QCOMPARE(Only(b.trace, "page").size(), named ? 1 : 0);

    // Cleared so the page change's trace starts empty.
    b.trace.clear();
    ChangeMode(b.reader, b.desk, b.desk.page);
    QCOMPARE(b.sent().last(), QStringLiteral("K01A%1").arg(c.page));
    QCOMPARE(b.text(Field::pnMode), QString::fromLatin1(ModeText(c.page).data()));
    QCOMPARE(b.reader.polling, c.polls);
}

void TestConnectPoll::openingFails_data()
{
    cases::AddRows(cases::kOpenings);
}

void TestConnectPoll::openingFails()
{
    QFETCH(int, row);
    const cases::OpeningCase &c = cases::kOpenings[row];
    Bench b;
    // The zero-based index of the first opening that fails. With failing 2, the first opening
    // works, the second fails, and opens counts 2.
    b.reader.failOpenFrom = c.failing - 1;

    const Identification id = IdentifyReader(b.reader, b.desk);
    QCOMPARE(id.result, Identification::Result::PortNotOpened);

    QStringList commands;
    for (const char *command : c.commands)
        commands << command;
    QCOMPARE(b.sent(), commands);
    QCOMPARE(b.reader.opens, c.failing);
    QVERIFY(!b.reader.open);
    QCOMPARE(b.text(Field::pnSerial), c.failing >= 2 ? "S/N : 00012345" : "S/N : ________");
    QCOMPARE(b.text(Field::pnVersion), c.failing >= 3 ? "VER : 01.00-01" : "VER : __.__-__");
    // "Connect Ok." is shown before the third opening, so a failure there leaves it in place.
    QCOMPARE(b.text(Field::pnMsg), c.failing >= 3 ? "Connect Ok." : "Connect ....");
}

void TestConnectPoll::changeMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("ended"); // the connection ended before
    QTest::newRow("Mode 1") << 1 << false;
    QTest::newRow("Mode 3, no poll") << 3 << false;
    QTest::newRow("connection ended") << 2 << true;
}

void TestConnectPoll::changeMode()
{
    QFETCH(int, mode);
    QFETCH(bool, ended);
    Bench b;
    b.reader.ended = ended;
    ChangeMode(b.reader, b.desk, mode);

    const QString command = QStringLiteral("K01A%1").arg(mode);
    // The order is fixed: the poll is stopped, then 200 ms pass, then pnMode is set, and only then
    // is the mode command sent. An ended reader refuses the command.
    QStringList expected = {"poll stop", "sleep 200",
                            "pnMode=" + QString::fromLatin1(ModeText(mode).data()),
                            (ended ? "refused " : "> ") + command};
    // Whether the poll runs then is the line's to say (a connection that
    // ended gets none).
    if (mode != 3) expected << "poll start";
    QCOMPARE(fakes::List(b.trace), expected);
}

void TestConnectPoll::pollSequence()
{
    Bench b;
    // The trace shows the answer's site and data both in hex and in decimal: FF as 255 and
    // 00000010 as 16.
    b.reader.cardAnswer = fakes::Frame("K01F0FF00000010");
    PollCard(b.reader, b.desk);
    const QStringList expected = {
        "poll stop",         "> K01F",          "pnMsg=Ok.",      "edRSite0=FF",
        "edRData0=00000010", "edRSiteDec0=255", "edRDataDec0=16", "flash reset",
        "process",           "sleep 20",        "process",        "poll start",
    };
    QCOMPARE(fakes::List(b.trace), expected);
}

void TestConnectPoll::poll_data()
{
    cases::AddRows(cases::kPolls);
}

void TestConnectPoll::poll()
{
    QFETCH(int, row);
    const cases::PollCase &c = cases::kPolls[row];
    Bench b;
    // The read fields start with known texts so each case can check which of them the answer
    // replaced.
    for (const auto &[name, text] : cases::kReadFieldsAtStart)
        b.desk.texts[fakes::FieldNamed(name)] = text;
    // Negative mode means c.content is sent as the whole raw answer; otherwise the answer is built
    // from mode, site and data.
    b.reader.cardAnswer = c.mode < 0
                              ? fakes::Frame(c.content)
                              : fakes::Frame("K01F" + std::to_string(c.mode) + c.site + c.data);

    PollCard(b.reader, b.desk);

    QCOMPARE(b.text(Field::pnMsg), QStringLiteral("Ok."));
    for (const char *f : c.fields) {
        const QString field = QString::fromLatin1(f);
        const QString name = field.section(u'=', 0, 0);
        // Rebuilds "name=text" from the desk, so a mismatch reports the field by name.
        QCOMPARE(name + u'=' + b.text(fakes::FieldNamed(name.toStdString())), field);
    }
    QCOMPARE(Only(b.trace, "flash").size(), c.flash ? 1 : 0);
    QCOMPARE(b.sent(), QStringList{"K01F"});
}

// No answer: "Error!", the read fields keep their texts, no flash and no
// sound; the poll goes on.
void TestConnectPoll::silentPoll()
{
    Bench b;
    // A preset text that a silent poll must leave untouched.
    b.desk.texts[Field::edRData0] = "00000001";
    PollCard(b.reader, b.desk);
    QCOMPARE(b.text(Field::pnMsg), QStringLiteral("Error!"));
    QCOMPARE(b.text(Field::edRData0), QStringLiteral("00000001"));
    QVERIFY(Only(b.trace, "flash").isEmpty());
    QVERIFY(Only(b.trace, "beep").isEmpty());
    // The poll is restarted as the last step.
    QCOMPARE(b.trace.back(), std::string("poll start"));
}

// A disconnect handled while the poll waits: the message stays what the
// disconnect left, and nothing more is shown.
void TestConnectPoll::connectionEndsDuringPoll()
{
    Bench b;
    b.reader.cardAnswer = fakes::CardAnswer("01", "00000001");
    b.desk.texts[Field::pnMsg] = "Connect Ok.";
    // The reader is marked ended during the K01F exchange, with no answer. The trace shows nothing
    // between the request and the restart, and the preset message survives.
    b.reader.script = [&](const std::string &) -> std::optional<Reply> {
        b.reader.ended = true;
        return Reply{false, {}};
    };
    PollCard(b.reader, b.desk);
    QCOMPARE(fakes::List(b.trace), (QStringList{"poll stop", "> K01F", "poll start"}));
    QCOMPARE(b.text(Field::pnMsg), QStringLiteral("Connect Ok."));
}

QTEST_GUILESS_MAIN(TestConnectPoll)
#include "tst_connectpoll.moc"
