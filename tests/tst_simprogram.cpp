// orvel-reader-sim, the program: its options, its messages, its logs, and
// what its help and its man page say.

#include "tst_simline.h"

#include "sim/readersim.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace simline;

// Each slot starts the simulator program as a child process from the path built in as
// ORVEL_READER_SIM_EXE, then checks its exit code, its two output streams, the serial line it
// serves or the files it writes. Each slot ending in _data adds rows for the slot of the same name
// without that ending, and QtTest runs that slot once per row.
class TestSim : public QObject
{
    Q_OBJECT

  private slots:
    void executableAnswersThroughItsLink();
    void executableTakesMode1Format();
    void executableRejectsBadOptions();
    void linkFailureNamesItsCause_data();
    void linkFailureNamesItsCause();
    void executableTellsItsVersion();
    void executableSwapsCards();
    void executableTakesSwapOptions_data();
    void executableTakesSwapOptions();
    void executableRejectsBadSwapOptions_data();
    void executableRejectsBadSwapOptions();
    void usageErrorsAreOneLine_data();
    void usageErrorsAreOneLine();
    void helpVersionAndManPageAgree();
    void executableWritesTheCardsLog();
    void executableInjectsFaults_data();
    void executableInjectsFaults();
};

// Checks three things: the first line the simulator prints is the device path, the --link path
// points at that device, and a client going through the link gets back the serial, firmware and
// card given on the command line.
void TestSim::executableAnswersThroughItsLink()
{
    // The link is made inside a temporary folder, so each run starts with no file at that path and
    // the folder is removed at the end.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("COM1");

    QProcess proc;
    proc.start(QStringLiteral(ORVEL_READER_SIM_EXE),
               {"--link", link, "--card", "mode0:01:00000001", "--serial", "0000ABCD", "--firmware",
                "02.10-07"});
    QVERIFY(proc.waitForStarted(3000));
    // The device path is read only after this first output arrives, so the link is opened only
    // once the program has said where it is.
    QVERIFY(proc.waitForReadyRead(3000));
    const QString path = QString::fromLocal8Bit(proc.readLine()).trimmed();
    QVERIFY(path.startsWith("/dev/"));
    // The link must resolve to exactly the printed path, so the printed device and the link name
    // the same line.
    QCOMPARE(QFileInfo(link).symLinkTarget(), path);

    {
        // The inner block ends the client before the process is terminated, so the link is still
        // open only while the exchanges run.
        LineClient line(link.toStdString());
        QVERIFY(line.isOpen());
        const QByteArray id = line.exchange("K01B");
        QCOMPARE(id.size(), 16);
        // The identity answer must carry the --serial value 0000ABCD, and the answer to K01V must
        // carry the --firmware value 02.10-07.
        QCOMPARE(field(id, 6, 8), QByteArray("0000ABCD"));
        QCOMPARE(field(line.exchange("K01V"), 6, 8), QByteArray("02.10-07"));
        const QByteArray card = line.exchange("K01F");
        // For the mode0 card given as "mode0:01:00000001", the read answer is 19 bytes long and
        // holds the two parts 01 and 00000001 as separate fields.
        QCOMPARE(card.size(), 19);
        QCOMPARE(field(card, 7, 2), QByteArray("01"));
        QCOMPARE(field(card, 9, 8), QByteArray("00000001"));
    }

    // terminate() sends SIGTERM. A normal exit with code 0 shows the program ends on that signal
    // itself rather than being killed.
    proc.terminate();
    QVERIFY(proc.waitForFinished(3000));
    QCOMPARE(proc.exitStatus(), QProcess::NormalExit);
    QCOMPARE(proc.exitCode(), 0);
    // The program removes the link on that exit, so no symlink may remain at the path.
    QVERIFY(!QFileInfo(link).isSymLink());
}

// The Mode 1 format given on the command line makes the card of --card,
// whichever option comes first, and decides which cards read.
void TestSim::executableTakesMode1Format()
{
    QProcess proc;
    // check1 is given in hex (0x5a), check2 in decimal (165) and marker1 in name=value form, so
    // one run covers all three ways a number can be written.
    proc.start(QStringLiteral(ORVEL_READER_SIM_EXE),
               {"--mode", "1", "--card", "mode1:00000001:12345678", "--mode1-check1", "0x5a",
                "--mode1-check2", "165", "--mode1-marker1=1"});
    QVERIFY(proc.waitForStarted(3000));
    QVERIFY(proc.waitForReadyRead(3000));
    // No --link is given here, so the client opens the printed device path directly.
    const QString path = QString::fromLocal8Bit(proc.readLine()).trimmed();
    {
        LineClient line(path.toStdString());
        QVERIFY(line.isOpen());
        const QByteArray card = line.exchange("K01F");
        // A Mode 1 card answers at 25 bytes. Its 16-character field is the two numbers of --card
        // joined: 00000001 followed by 12345678.
        QCOMPARE(card.size(), 25);
        QCOMPARE(field(card, 7, 16), QByteArray("0000000112345678"));
        // Page 1 as worked out by hand for this format (tst_encoders).
        QCOMPARE(field(line.exchange("K01G1"), 7, 8), QByteArray("FFEEE000"));
        // The same ID in the default format is no card for this reader.
        for (const char *write :
             {"K01G1FF9B6000", "K01G20000007E", "K01G3FFE2E329", "K01G492A63E3E"})
            QCOMPARE(line.exchange(write).size(), 8);
        QVERIFY(line.exchange("K01F").size() != 25);
    }
    // Same clean SIGTERM exit as the first test.
    proc.terminate();
    QVERIFY(proc.waitForFinished(3000));
    QCOMPARE(proc.exitCode(), 0);
}

// Each argument list must make the program exit non-zero within 3 s. A program that went on to
// serve a line would fail the wait.
void TestSim::executableRejectsBadOptions()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString plainFile = dir.filePath("not-a-link");
    QFile file(plainFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    // Each case breaks one rule. The card type has one digit, the mode is outside 0..3, a value is
    // missing, the option is unknown, or the link path is a regular file. A check value of 256 or
    // 0x100 is one past 255, 0x1G is no hex, and a marker is 2 or has no value.
    const QList<QStringList> cases = {
        {"--card", "mode0:1:00000001"},
        {"--mode", "4"},
        {"--delay"},
        {"--frobnicate"},
        {"--link", plainFile},
        {"--mode1-check1", "256"},
        {"--mode1-check2", "0x1G"},
        {"--mode1-check2", "0x100"},
        {"--mode1-marker1", "2"},
        {"--mode1-marker1"},
        {"--firmware"},
    };
    for (const QStringList &args : cases) {
        QProcess proc;
        proc.start(QStringLiteral(ORVEL_READER_SIM_EXE), args);
        // The argument list is the failure message, so a failing case names itself.
        QVERIFY2(proc.waitForFinished(3000), qPrintable(args.join(' ')));
        QVERIFY2(proc.exitCode() != 0, qPrintable(args.join(' ')));
    }
    QVERIFY(QFileInfo(plainFile).isFile()); // never replaced by a link
}

// A link that cannot be made says why: the file that stands there, or the
// folder that does not.
void TestSim::linkFailureNamesItsCause_data()
{
    QTest::addColumn<QString>("link"); // below the case's folder
    QTest::addColumn<QString>("why");  // %DIR%: the case's folder
    // Only the file case puts its reason straight after the path, in parentheses; the two folder
    // cases add ": " and a folder path.
    QTest::newRow("file in the way") << QStringLiteral("plain")
                                     << QStringLiteral(" (an existing file that is no symlink is "
                                                       "never replaced)");
    QTest::newRow("missing folder")
        << QStringLiteral("missing/COM1") << QStringLiteral(": no such folder %DIR%/missing");
    QTest::newRow("file as folder")
        << QStringLiteral("plain/COM1") << QStringLiteral(": %DIR%/plain is not a folder");
}

// Each row gets a fresh folder that already holds the regular file "plain". So "plain" is the file
// in the way, and "plain/COM1" asks for a link below a file.
void TestSim::linkFailureNamesItsCause()
{
    QFETCH(QString, link);
    QFETCH(QString, why);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile plain(dir.filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QProcess proc;
    proc.start(QStringLiteral(ORVEL_READER_SIM_EXE),
               {QStringLiteral("--link"), dir.filePath(link)});
    QVERIFY(proc.waitForFinished(5000));
    // Code 1 marks a link that cannot be made. Usage errors exit with 2 in the tests below.
    QCOMPARE(proc.exitCode(), 1);
    // The whole of standard error is compared. For "missing/COM1" in folder D, the expected line
    // is "orvel-reader-sim: cannot make the link D/missing/COM1: no such folder D/missing".
    QCOMPARE(QString::fromLocal8Bit(proc.readAllStandardError()),
             QStringLiteral("orvel-reader-sim: cannot make the link %1%2\n")
                 .arg(dir.filePath(link), why.replace(QStringLiteral("%DIR%"), dir.path())));
    // Whatever the case, the file "plain" must still be a regular file afterwards.
    QVERIFY(QFileInfo(plain.fileName()).isFile());
}

// --version is the program's, as with every tool; the reader's firmware
// version has an option of its own.
void TestSim::executableTellsItsVersion()
{
    QProcess proc;
    proc.start(QStringLiteral(ORVEL_READER_SIM_EXE), {"--version"});
    QVERIFY(proc.waitForFinished(3000));
    QCOMPARE(proc.exitCode(), 0);
    // The version line is the program name, the text in parentheses and the build's ORVEL_VERSION,
    // with one newline and nothing on standard error.
    QCOMPARE(proc.readAllStandardOutput(),
             QByteArray("orvel-reader-sim (ORVEL Card Write) " ORVEL_VERSION "\n"));
    QCOMPARE(proc.readAllStandardError(), QByteArray());
}

// With --cards 1 and --used-chance 1, the only card placed is the --used-card card. --seed fixes
// the random draws, and --verbose sends the program's log to standard error.
void TestSim::executableSwapsCards()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("COM1");

    QProcess proc;
    proc.start(QStringLiteral(ORVEL_READER_SIM_EXE),
               {"--link", link, "--swap", "100", "--hold", "50", "--cards", "1", "--used-chance",
                "1", "--used-card", "mode0:12:3456789A", "--seed", "5", "--verbose"});
    QVERIFY(proc.waitForStarted(3000));
    QVERIFY(proc.waitForReadyRead(3000));
    QVERIFY(QString::fromLocal8Bit(proc.readLine()).trimmed().startsWith("/dev/"));

    {
        LineClient line(link.toStdString());
        QVERIFY(line.isOpen());
        // The first probeUntil must succeed within 3 s before the read. The card read then joins
        // its type 12 and ID 3456789A into 123456789A.
        QVERIFY(probeUntil(line, true, 3000));
        const QByteArray card = line.exchange("K01F");
        QCOMPARE(card.size(), 19);
        QCOMPARE(field(card, 7, 2) + field(card, 9, 8), QByteArray("123456789A"));
        // After the second probeUntil, 300 ms pass, three times the 100 given to --swap. The K01G0
        // answer still must not be 17 bytes, because --cards 1 allows no second card.
        QVERIFY(probeUntil(line, false, 3000));
        QTest::qWait(300);
        QVERIFY(line.exchange("K01G0").size() != 17); // one card only
    }

    proc.terminate();
    QVERIFY(proc.waitForFinished(3000));
    QCOMPARE(proc.exitCode(), 0);
    // Standard error is read only after exit, so it holds the whole verbose log. Card 1 must be
    // reported placed as used and taken away unwritten, since the test writes nothing to it.
    const QByteArray log = proc.readAllStandardError();
    QVERIFY2(log.contains("card 1 placed, used: 00148C40"), log.constData());
    QVERIFY2(log.contains("card 1 taken away, not written:"), log.constData());
}

// Each row is a valid set of options. Edges are taken on purpose: --swap 600000 (600001 is refused
// below), seed 4294967295 (4294967296 is refused), and chances 0, 1, .5 and 1.0.
void TestSim::executableTakesSwapOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no hold, no limit") << QStringList{"--swap", "1500"};
    QTest::newRow("zero times, zero cards")
        << QStringList{"--swap", "0", "--hold", "0", "--cards", "0"};
    QTest::newRow("chances 0 and 1")
        << QStringList{"--swap", "0", "--refuse-chance", "0", "--used-chance", "1"};
    QTest::newRow("chances with a point")
        << QStringList{"--swap", "0", "--refuse-chance", ".5", "--used-chance", "1.0"};
    QTest::newRow("highest seed, two used cards")
        << QStringList{"--swap",      "0",     "--seed",      "4294967295",
                       "--used-card", "blank", "--used-card", "mode2:0020040201:0000000001"};
    QTest::newRow("name=value, swap given last")
        << QStringList{"--hold=10", "--cards=3", "--swap=600000"};
    QTest::newRow("lifts, drawn and given") << QStringList{
        "--swap", "0", "--lift-chance", "0.2", "--lift", "0:read-back", "--lift", "12:7"};
    QTest::newRow("used cards of raw blocks and of mode 1")
        << QStringList{"--swap",
                       "0",
                       "--used-card",
                       "blocks:00000000,FFFFFFFF,00000000,ffffffff,00000000,00000000,00000000,"
                       "00000000",
                       "--used-card",
                       "mode1:00000001:12345678"};
    // --seed is taken here without --swap because fault chances are given. With only --card beside
    // it, the bad-options list shows it refused.
    QTest::newRow("faults with a seed, no operator")
        << QStringList{"--no-card-chance", "0.05", "--silent-chance", "0.01",
                       "--silent-ms",      "2500", "--seed",          "9"};
}

void TestSim::executableTakesSwapOptions()
{
    QFETCH(QStringList, args);
    QProcess proc;
    proc.start(QStringLiteral(ORVEL_READER_SIM_EXE), args);
    QVERIFY(proc.waitForStarted(3000));
    // If no path line comes, the program's error text becomes the failure message.
    QVERIFY2(proc.waitForReadyRead(3000), proc.readAllStandardError().constData());
    QVERIFY(QString::fromLocal8Bit(proc.readLine()).startsWith("/dev/"));
    proc.terminate();
    QVERIFY(proc.waitForFinished(3000));
    QCOMPARE(proc.exitCode(), 0);
}

// The "named" column is the option the first error line must begin with.
void TestSim::executableRejectsBadSwapOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("named");

    auto bad = [](const char *name, QStringList args, const char *option) {
        QTest::newRow(name) << args << QString(option);
    };
    // Limits these rows set: --swap is a whole number 0..600000, --hold takes no sign, chances are
    // plain decimals in 0..1 with no exponent, --cards is 0..1000000, and a --lift block is 0..7.
    bad("swap not a number", {"--swap", "1.5s"}, "--swap");
    bad("swap negative", {"--swap", "-1"}, "--swap");
    bad("swap too long", {"--swap", "600001"}, "--swap");
    bad("swap without a value", {"--swap"}, "--swap");
    bad("hold without swap", {"--hold", "100"}, "--hold");
    bad("seed without swap", {"--card", "blank", "--seed", "3"}, "--seed");
    bad("hold with a sign", {"--swap", "0", "--hold", "+5"}, "--hold");
    bad("chance above 1", {"--swap", "0", "--refuse-chance", "1.5"}, "--refuse-chance");
    bad("chance negative", {"--swap", "0", "--refuse-chance", "-0.1"}, "--refuse-chance");
    bad("chance nan", {"--swap", "0", "--used-chance", "nan"}, "--used-chance");
    bad("chance with an exponent", {"--swap", "0", "--used-chance", "1e-1"}, "--used-chance");
    bad("chance of a lone point", {"--swap", "0", "--used-chance", "."}, "--used-chance");
    // "none" is refused as a used card, though "blank" is taken in the valid rows, and a blocks
    // card needs eight values, not seven.
    bad("used card none", {"--swap", "0", "--used-card", "none"}, "--used-card");
    bad("used card too short", {"--swap", "0", "--used-card", "mode0:1:00000001"}, "--used-card");
    bad("seed too big", {"--swap", "0", "--seed", "4294967296"}, "--seed");
    bad("cards negative", {"--swap", "0", "--cards", "-1"}, "--cards");
    bad("cards too many", {"--swap", "0", "--cards", "1000001"}, "--cards");
    bad("lift of block 8", {"--swap", "0", "--lift", "1:8"}, "--lift");
    bad("lift without a block", {"--swap", "0", "--lift", "1"}, "--lift");
    bad("lift chance without swap", {"--lift-chance", "0.1"}, "--lift-chance");
    bad("used card of seven blocks",
        {"--swap", "0", "--used-card",
         "blocks:00000000,00000000,00000000,00000000,00000000,00000000,00000000"},
        "--used-card");
    // A silent spell must last more than 0 ms.
    bad("silent spell of no time", {"--silent-chance", "0.1", "--silent-ms", "0"}, "--silent-ms");
    bad("no-card chance above 1", {"--no-card-chance", "2"}, "--no-card-chance");
}

void TestSim::executableRejectsBadSwapOptions()
{
    QFETCH(QStringList, args);
    QFETCH(QString, named);
    QProcess proc;
    proc.start(QStringLiteral(ORVEL_READER_SIM_EXE), args);
    QVERIFY(proc.waitForFinished(3000));
    // Bad swap and fault values are usage errors: exit code 2 and nothing on standard output.
    QCOMPARE(proc.exitCode(), 2);
    QCOMPARE(proc.readAllStandardOutput(), QByteArray());
    const QList<QByteArray> lines = proc.readAllStandardError().split('\n');
    const QByteArray start = "orvel-reader-sim: " + named.toUtf8();
    const QByteArray first = lines.at(0);
    // Only the start of the first line is fixed. The character after the name must be a space or a
    // colon, so a line about --lift-chance does not pass for "--lift". The size check keeps that
    // index inside the line.
    QVERIFY2(first.startsWith(start) && first.size() > start.size() &&
                 (first[start.size()] == ' ' || first[start.size()] == ':'),
             first.constData());
}

// The "says" column is the exact message between the program-name prefix and the fixed hint at its
// end.
void TestSim::usageErrorsAreOneLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("says"); // what follows "orvel-reader-sim: "

    // Worded as orvel-card-write and orvel-card-batch word them.
    QTest::newRow("unknown short option") << QStringList{"-V"} << "'-V': unknown option";
    QTest::newRow("unknown long option, with a value")
        << QStringList{"--card", "blank", "--frobnicate=3"} << "'--frobnicate': unknown option";
    // "-mode" is taken as --mode, so the error is about the value 4, not an unknown option.
    QTest::newRow("a long option with one dash")
        << QStringList{"-mode", "4"} << "--mode: '4' is not a number 0..3";
    QTest::newRow("missing value")
        << QStringList{"--mode", "1", "--delay"} << "--delay: needs milliseconds 0..60000";
    // "--verbose" is not swallowed as the link path; --link is reported as missing its value.
    QTest::newRow("value forgotten before the next option")
        << QStringList{"--link", "--verbose"} << "--link: needs a path";
    QTest::newRow("bad value") << QStringList{"--delay", "1.5"}
                               << "--delay: '1.5' is not milliseconds 0..60000";
    QTest::newRow("bad value, name=value")
        << QStringList{"--mode=4"} << "--mode: '4' is not a number 0..3";
    QTest::newRow("value given to a switch") << QStringList{"--pace=1"} << "--pace: takes no value";
    QTest::newRow("an argument that is no option")
        << QStringList{"COM1"} << "'COM1': unexpected argument";
    QTest::newRow("option given twice")
        << QStringList{"--mode", "1", "--mode=2"} << "--mode: given twice";
    QTest::newRow("switch given twice")
        << QStringList{"--verbose", "--verbose"} << "--verbose: given twice";
    QTest::newRow("serial number of 3 characters")
        << QStringList{"--serial", "123"}
        << "--serial: '123' is not 8 characters, such as 00012345";
    QTest::newRow("serial number of 9 characters")
        << QStringList{"--serial", "000123456"}
        << "--serial: '000123456' is not 8 characters, such as 00012345";
    QTest::newRow("serial number with a space")
        << QStringList{"--serial", "0001 345"}
        << "--serial: '0001 345' is not 8 characters, such as 00012345";
    // The carriage return in the value is shown as '?' in the message.
    QTest::newRow("serial number with a control byte")
        << QStringList{"--serial", "0001\r345"}
        << "--serial: '0001?345' is not 8 characters, such as 00012345";
    QTest::newRow("operator option without --swap")
        << QStringList{"--lift", "1:0"} << "--lift: needs --swap";
}

// The whole of standard error must be one line: prefix, message, hint and a newline, with exit
// code 2.
void TestSim::usageErrorsAreOneLine()
{
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    QProcess proc;
    proc.start(QStringLiteral(ORVEL_READER_SIM_EXE), args);
    QVERIFY(proc.waitForFinished(3000));
    QCOMPARE(proc.exitCode(), 2);
    QCOMPARE(proc.readAllStandardOutput(), QByteArray());
    QCOMPARE(QString::fromUtf8(proc.readAllStandardError()),
             "orvel-reader-sim: " + says + " (--help lists the options)\n");
}

// --help, --version and the man page tell the same options, signals and
// version.
void TestSim::helpVersionAndManPageAgree()
{
    QProcess help;
    help.start(QStringLiteral(ORVEL_READER_SIM_EXE), {"--help"});
    QVERIFY(help.waitForFinished(3000));
    QCOMPARE(help.exitCode(), 0);
    const QString helpText = QString::fromUtf8(help.readAllStandardOutput());
    // A long option with one dash, as the other two programs take it.
    QProcess oneDash;
    // "-help" must give the same text as "--help", byte for byte.
    oneDash.start(QStringLiteral(ORVEL_READER_SIM_EXE), {"-help"});
    QVERIFY(oneDash.waitForFinished(3000));
    QCOMPARE(oneDash.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(oneDash.readAllStandardOutput()), helpText);
    // Every help line fits in 80 columns; the failing line is printed.
    for (const QString &line : helpText.split('\n'))
        QVERIFY2(line.size() <= 80, qPrintable(line));
    QProcess version;
    version.start(QStringLiteral(ORVEL_READER_SIM_EXE), {"--version"});
    QVERIFY(version.waitForFinished(3000));
    const QString versionLine = QString::fromUtf8(version.readAllStandardOutput()).trimmed();
    QFile manFile(QStringLiteral(ORVEL_READER_SIM_MAN));
    QVERIFY(manFile.open(QIODevice::ReadOnly));
    const QString man = QString::fromUtf8(manFile.readAll());

    // Collects capture group 1 of each match. MultilineOption lets ^ match at every line start.
    // Duplicates are dropped and the list is sorted, so the order of the text does not matter.
    auto all = [](const QString &text, const QString &pattern) {
        QStringList found;
        auto matches =
            QRegularExpression(pattern, QRegularExpression::MultilineOption).globalMatch(text);
        while (matches.hasNext())
            found << matches.next().captured(1);
        found.removeDuplicates();
        found.sort();
        return found;
    };
    // An option is described where a line starts with it.
    const QStringList helpOptions = all(helpText, R"(^  (--[a-z0-9-]+))");
    // Man page lines start with ".B" or ".BI" and escaped dashes. The capture leaves the dashes
    // out, and the "^" replacement puts "--" back: ".BI \-\-link" gives "link", then "--link".
    const QStringList manOptions =
        all(man, R"(^\.BI? \\-\\-([a-z0-9-]+))").replaceInStrings(QRegularExpression("^"), "--");
    // More than 20 options must be found, so two lists that both came out empty cannot pass as
    // equal.
    QVERIFY2(helpOptions.size() > 20, qPrintable(helpOptions.join(' ')));
    QCOMPARE(manOptions, helpOptions);

    const QStringList helpSignals = all(helpText, R"(\b(SIG[A-Z]+))");
    // The help must name exactly these three signals, and the man page the same ones.
    QCOMPARE(helpSignals, (QStringList{"SIGHUP", "SIGINT", "SIGTERM"}));
    QCOMPARE(all(man, R"(\b(SIG[A-Z]+))"), helpSignals);

    // Takes the quoted argument after the section number 1 on the .TH line. value(0) yields an
    // empty string when there is no match, which fails the comparison.
    const QString footer = all(man, R"re(^\.TH \S+ 1 "[^"]*" "([^"]*)")re").value(0);
    QVERIFY(versionLine.startsWith("orvel-reader-sim ("));
    // The last word of the version line is the version. With version X, the footer must read
    // "orvel-reader-sim X".
    QCOMPARE(footer, "orvel-reader-sim " + versionLine.section(' ', -1));
}

// A card lifted after its first block and a used card still in the field,
// as the cards log and the verbose log tell them.
void TestSim::executableWritesTheCardsLog()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("COM1");
    const QString logPath = dir.filePath("cards.log");
    QProcess proc;
    // --lift 1:0 lifts card 1 after block 0. With --used-chance 1, both cards are used cards: card
    // 1 the eight raw blocks, card 2 the Mode 1 card, encoded with check1 0x5a.
    proc.start(QStringLiteral(ORVEL_READER_SIM_EXE),
               {"--link", link, "--swap", "50", "--cards", "2", "--lift", "1:0", "--used-chance",
                "1", "--used-card",
                "blocks:00000001,00000002,00000003,00000004,00000005,"
                "00000006,00000007,00000008",
                "--used-card", "mode1:00000001:12345678", "--mode1-check1", "0x5a", "--cards-log",
                logPath, "--verbose"});
    QVERIFY(proc.waitForStarted(3000));
    QVERIFY(proc.waitForReadyRead(3000));
    {
        LineClient line(link.toStdString());
        QVERIFY(probeUntil(line, true, 3000));
        // The block 0 write is answered at 8 bytes and is the one write card 1 takes.
        QCOMPARE(line.exchange(writeCommand(0, 0x00148C40)).size(), 8);
        // The block 1 write gets no 8-byte answer, because the card was taken away after block 0.
        // The next probeUntil then waits for card 2.
        QVERIFY(line.exchange(writeCommand(1, 0xFF806000)).size() != 8); // lifted
        QVERIFY(probeUntil(line, true, 3000));
    }
    proc.terminate();
    QVERIFY(proc.waitForFinished(3000));
    QCOMPARE(proc.exitCode(), 0);

    QFile logFile(logPath);
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    // trimmed() drops the last newline, so the log holds exactly two lines, one per card.
    const QList<QByteArray> lines = logFile.readAll().trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    // Turns "key=value" words into a map. Everything after the first '=' is the value. A missing
    // key reads as an empty string, so an absent field fails its comparison.
    auto fields = [](const QByteArray &line) {
        QMap<QString, QString> f;
        for (const QString &part : QString::fromUtf8(line).split(' '))
            if (part.contains('=')) f[part.section('=', 0, 0)] = part.section('=', 1);
        return f;
    };
    const auto lifted = fields(lines[0]);
    QCOMPARE(lifted["card"], "1");
    QCOMPARE(lifted["state"], "removed");
    QCOMPARE(lifted["placed"],
             "00000001,00000002,00000003,00000004,00000005,00000006,00000007,00000008");
    // The blocks differ from the placed ones only in block 0, the block written before the lift.
    QCOMPARE(lifted["blocks"],
             "00148C40,00000002,00000003,00000004,00000005,00000006,00000007,00000008");
    QCOMPARE(lifted["writes"], "1");
    QCOMPARE(lifted["used"], "1");
    // "-" stands for a field with no value.
    QCOMPARE(lifted["refuses"], "-");
    QCOMPARE(lifted["lift"], "after-block-0");
    QCOMPARE(lifted["lifted-early"], "1");

    // The expected blocks come from sim::MakeMode1Card with the same check1, 0x5A, as the command
    // line, so the log is compared with the library's own encoding.
    cards::Mode1Format format;
    format.check1 = 0x5A;
    QStringList mode1Blocks;
    for (const std::uint32_t b : sim::MakeMode1Card(1, 0x12345678, format))
        mode1Blocks << QString::fromLatin1(hex8(b));
    const auto inField = fields(lines[1]);
    QCOMPARE(inField["card"], "2");
    QCOMPARE(inField["state"], "in-field");
    QCOMPARE(inField["placed"], mode1Blocks.join(','));
    // Card 2 is never written, so its blocks equal what was placed.
    QCOMPARE(inField["blocks"], inField["placed"]);
    QCOMPARE(inField["lift"], "-");
    QCOMPARE(inField["lifted-early"], "0");

    const QByteArray verbose = proc.readAllStandardError();
    QVERIFY2(verbose.contains("card 1 placed, used: 00000001 ") &&
                 verbose.contains("(to be lifted after block 0)") &&
                 verbose.contains("card 1 taken away after block 0, written: 00148C40"),
             verbose.constData());
}

void TestSim::executableInjectsFaults_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("probeLength"); // 0: no answer
    QTest::addColumn<int>("readLength");

    // With a no-card chance of 1, every probe gets the 10-byte answer, while the read still gives
    // the 19-byte mode0 card answer.
    QTest::newRow("every probe a blip") << QStringList{"--no-card-chance", "1"} << 10 << 19;
    // A silent chance of 1 with a 600000 ms spell makes the reader say nothing from the first
    // request on, so both lengths are 0.
    QTest::newRow("silent from the first request")
        << QStringList{"--silent-chance", "1", "--silent-ms", "600000", "--seed", "4"} << 0 << 0;
}

void TestSim::executableInjectsFaults()
{
    QFETCH(QStringList, args);
    QFETCH(int, probeLength);
    QFETCH(int, readLength);
    QProcess proc;
    // Every row serves the same mode0 card, placed before the row's own options.
    proc.start(QStringLiteral(ORVEL_READER_SIM_EXE),
               QStringList{"--card", "mode0:12:3456789A"} + args);
    QVERIFY(proc.waitForStarted(3000));
    QVERIFY2(proc.waitForReadyRead(3000), proc.readAllStandardError().constData());
    const std::string path = QString::fromLocal8Bit(proc.readLine()).trimmed().toStdString();
    {
        LineClient line(path);
        // Each exchange waits only 200 ms, so a silent reader shows up as length 0, as the rows
        // expect.
        QCOMPARE(int(line.exchange("K01G0", 200).size()), probeLength);
        QCOMPARE(int(line.exchange("K01F", 200).size()), readLength);
    }
    proc.terminate();
    QVERIFY(proc.waitForFinished(3000));
    QCOMPARE(proc.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestSim)
#include "tst_simprogram.moc"
