// The batch station's command line: what each good line means, and for
// each bad one a single line that names the argument at fault.

#include "station/options.h"

#include <QTest>

using station::Command;
using station::Options;

namespace {

// The parse in one line, so that a table row can state it whole.
QString Describe(const Options &o)
{
    // Builds key=value parts in a fixed order rather than the order of the arguments, so rows that
    // give options in any order can share one expected string. Optional parts appear only when
    // set.
    QStringList parts;
    parts << QStringLiteral("port=%1").arg(o.port);
    // com= appears only for a COM name; for example COM16 gives com=16, while /dev/ttyUSB0 adds
    // nothing.
    if (o.isComPort()) parts << QStringLiteral("com=%1").arg(o.comNumber);
    // The line part shows the parsed baud and then the text as typed, for example 9600/9600,n,8,1.
    if (o.line) parts << QStringLiteral("line=%1/%2").arg(o.line->baud).arg(o.lineText);
    parts << QStringLiteral("mode=%1").arg(o.mode);
    // Only Modes 0 to 2 print an ID and a step. When resumesId is true, the ID prints as id=resume
    // in place of site and data.
    if (o.mode <= 2)
        parts << (o.resumesId() ? QStringLiteral("id=resume")
                                : QStringLiteral("id=%1:%2").arg(o.site, o.data))
              << QStringLiteral("step=%1").arg(o.step);
    if (o.count) parts << QStringLiteral("count=%1").arg(*o.count);
    // Off adds nothing. SQLite shows its path, and PostgreSQL shows only its database name, so no
    // other part of a URI reaches the expected text.
    switch (o.ledger.kind) {
    case ledger::Target::Kind::Off:
        break;
    case ledger::Target::Kind::Sqlite:
        parts << QStringLiteral("ledger=sqlite:%1").arg(o.ledger.path);
        break;
    case ledger::Target::Kind::Postgres:
        parts << QStringLiteral("ledger=pg:%1").arg(o.ledger.database);
        break;
    }
    if (!o.desk.isEmpty()) parts << QStringLiteral("desk=%1").arg(o.desk);
    if (!o.report.isEmpty()) parts << QStringLiteral("report=%1").arg(o.report);
    if (o.json) parts << QStringLiteral("json");
    if (o.quiet) parts << QStringLiteral("quiet");
    if (o.source == station::Mode3Source::Copy) parts << QStringLiteral("copy");
    // Blocks are joined with commas, so the one-argument and eight-argument forms give the same
    // text.
    if (o.source == station::Mode3Source::Blocks)
        parts << QStringLiteral("blocks=") + o.blocks.join(u',');
    return parts.join(u' ');
}

// Splits at spaces and drops empty pieces, so Args can never produce an argument that holds a
// space or is empty. Rows that need such an argument build the QStringList directly.
QStringList Args(const char *line)
{
    return QString::fromUtf8(line).split(u' ', Qt::SkipEmptyParts);
}

// The eight blocks mix cases: ffffffff is lower case and DEADBEEF upper. Describe shows them all
// in upper case.
const QStringList kEightBlocks =
    Args("00148040 ffffffff 00000001 DEADBEEF 00000000 00000001 00000002 00000003");

} // namespace

class TestStationOptions : public QObject
{
    Q_OBJECT

  private slots:
    void good_data();
    void good();
    void bad_data();
    void bad();
    void helpAndVersionWin_data();
    void helpAndVersionWin();
};

// Each row pairs a command line with the Describe text of its parse.
void TestStationOptions::good_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expected");
    const auto row = [](const char *name, const QStringList &args, const char *expected) {
        QTest::newRow(name) << args << QString::fromUtf8(expected);
    };
    // clang-format off
    row("Mode 0, COM name in lower case, hex in lower case",
        Args("--port com3 --mode 0 --site 0a --data 0000002a"),
        "port=com3 com=3 mode=0 id=0A:0000002A step=1");
    // The --opt=value form is accepted wherever a separate value is, for any option mixed with the
    // other form.
    row("Mode 1 on a device, = forms, line, step and count",
        Args("--port=/dev/ttyUSB0 --line=9600,n,8,1 --mode=1 --site 12345678 --data=abcdef01 --step 100 --count 20"),
        "port=/dev/ttyUSB0 line=9600/9600,n,8,1 mode=1 id=12345678:ABCDEF01 step=100 count=20");
    row("Mode 2, 10 + 10 digits, the largest step, options in any order",
        Args("--step 65535 --data 00FFFFFFFF --site 0102030405 --mode 2 --port COM16"),
        "port=COM16 com=16 mode=2 id=0102030405:00FFFFFFFF step=65535");
    // A relative SQLite file shows as ./cards.sqlite. With no --site or --data given, the ID is
    // resumed.
    row("the ledger resumes site and data",
        Args("--port COM1 --mode 0 --ledger cards.sqlite --desk Front-1"),
        "port=COM1 com=1 mode=0 id=resume step=1 ledger=sqlite:./cards.sqlite desk=Front-1");
    // Whether the store names one is known only when the run starts.
    row("without --ledger the store's may resume them",
        Args("--port COM1 --mode 0"),
        "port=COM1 com=1 mode=0 id=resume step=1");
    row("a ledger may still be given the first ID",
        Args("--port COM1 --mode 1 --ledger postgresql:///badges --site 00000001 --data 00000000"),
        "port=COM1 com=1 mode=1 id=00000001:00000000 step=1 ledger=pg:badges");
    // Data holds 2^32 values, so a step of 32768 comes back to the first ID after 2^32 / 32768 =
    // 131072 IDs. That count is accepted, while the bad table refuses 131073.
    row("a count as long as the step's round of IDs",
        Args("--port COM1 --mode 0 --site 01 --data 00000000 --step 32768 --count 131072"),
        "port=COM1 com=1 mode=0 id=01:00000000 step=32768 count=131072");
    row("report, JSON and quiet together",
        Args("--port COM2 --mode 0 --site FF --data FFFFFFFF --report out.csv --json --quiet"),
        "port=COM2 com=2 mode=0 id=FF:FFFFFFFF step=1 report=out.csv json quiet");
    // Mode 3 prints neither an ID nor a step.
    row("Mode 3 copies a master card",
        Args("--port COM1 --mode 3 --copy --count 5"),
        "port=COM1 com=1 mode=3 count=5 copy");
    // --quiet after the eight blocks ends them; it is parsed as a flag rather than taken as a
    // ninth block.
    row("Mode 3 blocks as eight arguments, either case",
        QStringList{"--port", "COM1", "--mode", "3", "--blocks"} + kEightBlocks + QStringList{"--quiet"},
        "port=COM1 com=1 mode=3 quiet blocks=00148040,FFFFFFFF,00000001,DEADBEEF,00000000,00000001,00000002,00000003");
    // A single argument holding spaces is split into the eight blocks.
    row("Mode 3 blocks as one argument, as a report's blocks column holds them",
        QStringList{"--port", "COM1", "--mode", "3", "--blocks", "00148040 FFFFFFFF 00000001 DEADBEEF 00000000 00000001 00000002 00000003"},
        "port=COM1 com=1 mode=3 blocks=00148040,FFFFFFFF,00000001,DEADBEEF,00000000,00000001,00000002,00000003");
    // clang-format on
}

// A good line must parse to Command::Run. Otherwise the usage error becomes the failure message.
void TestStationOptions::good()
{
    QFETCH(QStringList, args);
    QFETCH(QString, expected);
    const Options o = station::ParseOptions(args);
    QVERIFY2(o.command == Command::Run, qPrintable(o.usageError));
    QCOMPARE(Describe(o), expected);
}

// named must begin the message, directly followed by a colon, and fragment must appear somewhere
// in it.
void TestStationOptions::bad_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("named");    // the message starts with it
    QTest::addColumn<QString>("fragment"); // and says this
    const auto row = [](const char *name, const QStringList &args, const char *named,
                        const char *fragment) {
        QTest::newRow(name) << args << QString::fromUtf8(named) << QString::fromUtf8(fragment);
    };
    // These prefixes are shared so that most rows differ from a good line in one argument only.
    const QStringList m0 = Args("--port COM1 --mode 0");
    const QStringList m3 = Args("--port COM1 --mode 3");
    const QStringList id0 = Args("--site 01 --data 00000001");
    // clang-format off
    row("nothing at all", {}, "--port", "missing");
    row("unknown option", m0 + id0 + Args("--speed 9600"), "'--speed'", "unknown option");
    row("-V is no option", Args("-V"), "'-V'", "unknown option");
    // The misspelled option's value holds a password. The message names only '--ledgr', and bad()
    // checks that s3cret never appears.
    row("unknown option with a value that may be a password", m0 + id0 + Args("--ledgr=postgresql://desk:s3cret@db/badges"), "'--ledgr'", "unknown option");
    row("positional argument", Args("COM3 --mode 0") + id0, "'COM3'", "unexpected argument");
    row("a ledger URI where no option takes it", m0 + id0 + Args("postgresql://desk:s3cret@db/badges"), "'postgresql://...'", "unexpected argument");
    // A keyword/value text is quoted only up to its first word, followed by '...'.
    row("a keyword/value text where no option takes it", m0 + id0 + QStringList{"dbname=cards password=s3cret"}, "'dbname=cards ...'", "unexpected argument");
    row("a ledger URI as the blocks", m3 + Args("--blocks postgresql://desk:s3cret@db/badges 1 2 3 4 5 6 7"), "--blocks", "block 0 'postgresql://...'");
    row("option given twice", m0 + id0 + Args("--mode 1"), "--mode", "given twice");
    // Repeating an option is an error even when both values agree.
    row("option given twice with the same value", m0 + id0 + Args("--count 5 --count=5"), "--count", "given twice");
    row("flag given twice", m0 + id0 + Args("--json --json"), "--json", "given twice");
    row("value missing at the end", m0 + id0 + Args("--report"), "--report", "needs a value");
    // --json is not taken as the value of --report, so --report is left without one.
    row("value forgotten before the next option", m0 + id0 + Args("--report --json"), "--report", "needs a value");
    row("flag with a value", m0 + id0 + Args("--json=yes"), "--json", "takes no value");
    row("COM0", Args("--port COM0 --mode 0") + id0, "--port", "outside COM1..COM16");
    // COM17 is not a COM name at all, so the message falls through to the device path rule instead
    // of the range.
    row("COM17", Args("--port COM17 --mode 0") + id0, "--port", "device path");
    row("device without its path", Args("--port ttyUSB0 --mode 0") + id0, "--port", "absolute device path");
    row("line settings with a bad parity", m0 + id0 + Args("--line 19200,x,8,1"), "--line", "19200,x,8,1");
    row("line settings with three fields", m0 + id0 + Args("--line 19200,e,8"), "--line", "such as 19200,e,8,1");
    row("mode missing", Args("--port COM1") + id0, "--mode", "missing");
    row("mode 4", Args("--port COM1 --mode 4") + id0, "--mode", "'4' is no mode");
    row("mode with a leading zero", Args("--port COM1 --mode 00") + id0, "--mode", "no mode");
    row("Mode 0 site of 3 digits", m0 + Args("--site 0AB --data 00000001"), "--site", "not 2 hex digits; Mode 0 takes 2 + 8");
    row("Mode 0 site of 1 digit", m0 + Args("--site 1 --data 00000001"), "--site", "not 2 hex digits");
    row("Mode 0 data of 9 digits", m0 + Args("--site 01 --data 000000001"), "--data", "not 8 hex digits");
    row("not hex", m0 + Args("--site 0G --data 00000001"), "--site", "'0G'");
    // The fragment holds %3%1 literally, so a message that filled %-placeholders after inserting
    // the value would fail this row.
    row("a placeholder typed as a value stays as typed", m0 + Args("--site 01 --data %3%1"), "--data", "'%3%1' is not 8 hex digits; Mode 0 takes 2 + 8");
    row("a placeholder in a device path", Args("--port x%2 --mode 0") + id0, "--port", "'x%2' is neither a COM name (COM1..COM16)");
    row("hex with a prefix", m0 + Args("--site 01 --data 0x000001"), "--data", "not 8 hex digits");
    row("Mode 1 site of Mode 0", Args("--port COM1 --mode 1 --site 01 --data 00000001"), "--site", "Mode 1 takes 8 + 8");
    row("Mode 2 data of 8 digits", Args("--port COM1 --mode 2 --site 0102030405 --data 00000001"), "--data", "not 10 hex digits; Mode 2 takes 10 + 10");
    // When one of site and data is missing, the message names the missing one.
    row("site without data", m0 + Args("--site 01"), "--data", "go together");
    row("data without site", m0 + Args("--data 00000001 --ledger x.sqlite"), "--site", "go together");
    // With the ledger off there is nothing to resume from, so the ID must be given.
    row("no ID and the ledger turned off", m0 + Args("--ledger none"), "--site and --data", "missing");
    row("step 0", m0 + id0 + Args("--step 0"), "--step", "same ID again");
    row("step above the maximum", m0 + id0 + Args("--step 65536"), "--step", "from 1 to 65535");
    row("negative step", m0 + id0 + Args("--step -1"), "--step", "'-1' is not a whole number");
    row("step with a hex prefix", m0 + id0 + Args("--step 0x10"), "--step", "not a whole number");
    row("count 0", m0 + id0 + Args("--count 0"), "--count", "from 1 to");
    row("count that is no number", m0 + id0 + Args("--count many"), "--count", "'many'");
    // This is one past the 131072 accepted in good_data.
    row("count past the step's round of IDs", m0 + id0 + Args("--step 32768 --count 131073"), "--count", "come round to the first ID again after 131072");
    row("copy in Mode 0", m0 + id0 + Args("--copy"), "--copy", "only in Mode 3");
    row("blocks in Mode 1", Args("--port COM1 --mode 1 --site 00000001 --data 00000001 --blocks") + kEightBlocks, "--blocks", "only in Mode 3");
    row("site in Mode 3", m3 + Args("--copy --site 01"), "--site", "not in Mode 3");
    row("step in Mode 3", m3 + Args("--copy --step 2"), "--step", "not in Mode 3");
    // Mode 3 needs exactly one source, --copy or --blocks, and the message is named after --mode
    // 3.
    row("Mode 3 without a source", m3, "--mode 3", "--copy");
    row("Mode 3 with both sources", m3 + Args("--copy --blocks") + kEightBlocks, "--copy and --blocks", "one of them");
    row("seven blocks", m3 + Args("--blocks 0 1 2 3 4 5 6 --count 2"), "--blocks", "7 given");
    // --count directly after --blocks leaves zero blocks, which gives a message of its own.
    row("blocks forgotten before the next option", m3 + Args("--blocks --count 2"), "--blocks", "needs eight blocks");
    // The stray 00000008 after --count 2 is counted with the blocks, which makes 9.
    row("an argument of no option next to the blocks", m3 + Args("--blocks") + kEightBlocks + Args("--count 2 00000008"), "--blocks", "9 given");
    row("nine blocks in one argument", m3 + QStringList{"--blocks", "0 1 2 3 4 5 6 7 8"}, "--blocks", "9 given");
    // Blocks are numbered from 0, so the eighth block is block 7.
    row("a block of 9 digits", m3 + QStringList{"--blocks"} + kEightBlocks.mid(0, 7) + QStringList{"123456789"}, "--blocks", "block 7 '123456789'");
    row("a block that is no hex", m3 + Args("--blocks 00000000 00000001 00000002 0000XYZ0 00000004 00000005 00000006 00000007"), "--blocks", "block 3 '0000XYZ0'");
    row("blocks given twice", m3 + Args("--blocks 0 1 2 3 4 5 6 7 --blocks 0 1 2 3 4 5 6 7"), "--blocks", "given twice");
    row("ledger URI holding a password", m0 + id0 + Args("--ledger postgresql://desk:s3cret@db/badges"), "--ledger", "password file");
    // The fragment is empty, so only the leading --ledger: is checked.
    row("ledger of an unknown scheme", m0 + id0 + Args("--ledger mysql://host/db"), "--ledger", "");
    row("report to standard output", m0 + id0 + Args("--report -"), "--report", "needs a file name");
    row("empty desk", m0 + id0 + QStringList{"--desk", ""}, "--desk", "no desk name");
    // The line break is shown as '?' in the quoted value, which keeps the message on one line.
    row("desk with a line break", m0 + id0 + QStringList{"--desk", "a\nb"}, "--desk", "'a?b'");
    row("desk with a tab", m0 + id0 + QStringList{"--desk", "a\tb"}, "--desk", "no control characters");
    // clang-format on
}

// Every bad line must give UsageError and a single-line message that never holds the password used
// in the rows. The exit status for usage errors is fixed at 2.
void TestStationOptions::bad()
{
    QFETCH(QStringList, args);
    QFETCH(QString, named);
    QFETCH(QString, fragment);
    const Options o = station::ParseOptions(args);
    QCOMPARE(o.command, Command::UsageError);
    QVERIFY2(o.usageError.startsWith(named + u':'), qPrintable(o.usageError));
    QVERIFY2(o.usageError.contains(fragment), qPrintable(o.usageError));
    QVERIFY2(!o.usageError.contains(u'\n'), qPrintable(o.usageError));
    QVERIFY2(!o.usageError.contains(QStringLiteral("s3cret")), qPrintable(o.usageError));
    QCOMPARE(station::kUsageStatus, 2);
}

// --help needs nothing else and beats the errors that only the whole line
// shows; an error met on the way to it still counts.
void TestStationOptions::helpAndVersionWin_data()
{
    QTest::addColumn<QStringList>("args");
    // Only the resulting command is compared, not the rest of the parse.
    QTest::addColumn<Command>("command");
    // clang-format off
    QTest::newRow("help alone") << Args("--help") << Command::Help;
    QTest::newRow("-h") << Args("-h") << Command::Help;
    QTest::newRow("-help, a long option with one dash") << Args("-help") << Command::Help;
    // Help given twice is itself an error, met before help can win.
    QTest::newRow("help given twice") << Args("-h --help") << Command::UsageError;
    QTest::newRow("help over a missing port and a bad site") << Args("--mode 0 --site ZZ --help") << Command::Help;
    QTest::newRow("version over a missing mode") << Args("--port COM1 --version") << Command::Version;
    // An unknown option stays an error whether it comes before help or after it.
    QTest::newRow("unknown option before help") << Args("--speed --help") << Command::UsageError;
    QTest::newRow("unknown option after help") << Args("--help -V") << Command::UsageError;
    // --report finds --help where its value should be, and that error counts on the way to help.
    QTest::newRow("a value forgotten before help") << Args("--report --help") << Command::UsageError;
    // clang-format on
}

void TestStationOptions::helpAndVersionWin()
{
    QFETCH(QStringList, args);
    QFETCH(Command, command);
    QCOMPARE(station::ParseOptions(args).command, command);
}

QTEST_GUILESS_MAIN(TestStationOptions)
#include "tst_stationoptions.moc"
