// orvel-card-batch as the operator runs it: a process with the settings
// store's port map, the simulated reader swapping cards, Ctrl+C in the
// middle of a write, and command lines it refuses.

#include "ledger/ledger.h"
#include "sim/readersim.h"
#include "sim/simcard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <grp.h>
#include <pty.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

struct Ran
{
    // A status of -1 means the run timed out and was killed, or it ended by a signal rather than
    // an exit.
    int status = -1;
    QString out, err;
};

class Program
{
  public:
    // The settings store's path is passed through an environment variable added to the test's own
    // environment, so each run reads only the file the test wrote.
    explicit Program(const QString &store)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORVEL_CARD_WRITE_STORE"), store);
        m_process.setProcessEnvironment(env);
    }
    void start(const QStringList &args)
    {
        // The program's path is fixed at build time by a macro.
        m_process.start(QStringLiteral(ORVEL_CARD_BATCH_EXE), args);
        QVERIFY(m_process.waitForStarted());
    }
    qint64 pid() const { return m_process.processId(); }
    // On timeout the process is killed and reaped, and the default Ran comes back: status -1 with
    // empty output, which fails any status check.
    Ran wait(int ms)
    {
        Ran ran;
        if (!m_process.waitForFinished(ms)) {
            m_process.kill();
            m_process.waitForFinished();
            return ran;
        }
        // A crash or a death by signal gives -1 instead of an exit code.
        ran.status = m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
        ran.out = QString::fromUtf8(m_process.readAllStandardOutput());
        ran.err = QString::fromUtf8(m_process.readAllStandardError());
        return ran;
    }

  private:
    QProcess m_process;
};

} // namespace

class TestStationProgram : public QObject
{
    Q_OBJECT

  private slots:
    void interruptFinishesTheCard();
    void badArguments_data();
    void badArguments();
    void storeLineSettings_data();
    void storeLineSettings();
    void missingLedger();
    void permissionDenied_data();
    void permissionDenied();
    void ledgerLine_data();
    void ledgerLine();
    void reportNeverTheLedger_data();
    void reportNeverTheLedger();
};

void TestStationProgram::interruptFinishesTheCard()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    sim::ReaderSim reader;
    const QString store = dir.filePath(QStringLiteral("settings.reg"));
    {
        QFile file(store);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The store is a registry export with CR LF lines: a BaudRate text, and a Ports key that
        // maps COM3 to the simulated reader's device.
        file.write("[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite]\r\n"
                   "\"BaudRate\"=\"19200,n,8,1\"\r\n"
                   "[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite\\Ports]\r\n"
                   "\"COM3\"=\"" +
                   QByteArray::fromStdString(reader.DevicePath()) + "\"\r\n");
    }
    QFile storeFile(store);
    QVERIFY(storeFile.open(QIODevice::ReadOnly));
    // The bytes and the modification time are kept so the test can show at the end that the run
    // never wrote the store.
    const QByteArray storeBefore = storeFile.readAll();
    storeFile.close();
    const QDateTime storeTime = QFileInfo(store).lastModified();

    Program program(store);
    // The observer callback reads and updates these, hence the atomics.
    std::atomic<qint64> pid{0};
    std::atomic<int> block1Writes{0};
    // Counts reader commands of 13 characters that start with K01G1. On the second such command it
    // sends SIGINT, so the signal arrives in the middle of the second card's write. The pid > 0
    // check keeps it from firing before the pid is known.
    reader.SetObserver([&](const sim::Request &request, const std::string &) {
        if (request.command.size() == 13 && request.command.starts_with("K01G1") &&
            ++block1Writes == 2 && pid > 0)
            ::kill(static_cast<pid_t>(pid.load()), SIGINT);
    });
    sim::SwapScript script;
    script.swap = 500ms; // past the beep's wait, which no sound device shortens
    script.hold = 200ms;
    reader.StartSwaps(script);
    const QString report = dir.filePath(QStringLiteral("run.csv"));
    // "com3" in lower case finds the store's COM3 entry, and the site "0a" comes out as "0A".
    program.start({QStringLiteral("--port"), QStringLiteral("com3"), QStringLiteral("--mode"),
                   QStringLiteral("0"), QStringLiteral("--site"), QStringLiteral("0a"),
                   QStringLiteral("--data"), QStringLiteral("00000001"), QStringLiteral("--desk"),
                   QStringLiteral("east"), QStringLiteral("--report"), report});
    // The pid is stored only after the start; until then the observer sends nothing.
    pid = program.pid();
    const Ran ran = program.wait(60000);

    // 130 is 128 plus SIGINT's number 2.
    QCOMPARE(ran.status, 130);
    const QStringList lines = ran.out.split(u'\n', Qt::SkipEmptyParts);
    // Two card lines and the summary mean no third card was started.
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].endsWith(QStringLiteral(" ok 0A 00000001 0000000001 000,00001")),
             qPrintable(lines[0]));
    QVERIFY2(lines[1].endsWith(QStringLiteral(" ok 0A 00000002 0000000002 000,00002")),
             qPrintable(lines[1]));
    QVERIFY2(lines[2].startsWith(QStringLiteral("Summary: 2 OK, 0 failed, 0 skipped (2 cards)")),
             qPrintable(lines[2]));
    QVERIFY2(lines[2].contains(QStringLiteral("SIGINT")), qPrintable(lines[2]));
    // The next ID follows the last card that was finished.
    QVERIFY2(lines[2].endsWith(QStringLiteral("next ID 0A 00000003")), qPrintable(lines[2]));
    // The card in the field when the signal came was finished.
    const auto onCard = sim::DecodeCard(*reader.Card(), 0);
    QVERIFY(onCard);
    QCOMPARE(onCard->second, std::string("00000002"));

    QFile csv(report);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = csv.readAll().split('\n');
    QCOMPARE(rows.size(), 4); // header, two cards, nothing after the last CR LF
    QVERIFY(rows[0].startsWith("id,mode,site,data,state,"));
    // The second card's row is "issued", with an empty replaces field.
    QVERIFY2(rows[2].startsWith("0,0,0A,00000002,issued,,00148C40 "), rows[2].constData());
    // The desk comes from --desk.
    QVERIFY2(rows[2].contains(",east,00012345,"), rows[2].constData());

    // The station reads the store and never writes it.
    QVERIFY(storeFile.open(QIODevice::ReadOnly));
    // Both the same bytes and the same modification time.
    QCOMPARE(storeFile.readAll(), storeBefore);
    QCOMPARE(QFileInfo(store).lastModified(), storeTime);
}

void TestStationProgram::badArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("named");

    // A port is given so that the named mistake is the only one left.
    const QStringList base{QStringLiteral("--port"), QStringLiteral("/dev/null")};
    QTest::newRow("Mode 0 site of one digit")
        << base + QStringList{"--mode", "0", "--site", "1", "--data", "00000001"} << "--site";
    QTest::newRow("step 0 would repeat one ID")
        << base +
               QStringList{"--mode", "1", "--site", "00000001", "--data", "00000001", "--step", "0"}
        << "--step";
    QTest::newRow("Mode 3 block of seven digits")
        << base +
               QStringList{"--mode", "3", "--blocks", "0000000", "1", "2", "3", "4", "5", "6", "7"}
        << "--blocks";
    // The unknown option is the one named in the message.
    QTest::newRow("unknown option") << base + QStringList{"--mode", "0", "--colour"} << "--colour";
    QTest::newRow("no port") << QStringList{"--mode", "0", "--site", "01", "--data", "00000001"}
                             << "--port";
    // With no arguments at all, --port is the one reported missing.
    QTest::newRow("nothing at all") << QStringList() << "--port: missing";
    // The option is quoted in the message.
    QTest::newRow("-V") << QStringList{"-V"} << "'-V': unknown option";
}

void TestStationProgram::badArguments()
{
    QFETCH(QStringList, args);
    QFETCH(QString, named);

    QTemporaryDir dir;
    // The store file is never created.
    Program program(dir.filePath(QStringLiteral("none.reg")));
    program.start(args);
    const Ran ran = program.wait(10000);
    // Usage errors exit with 2, print nothing on stdout, and write exactly one stderr line: the
    // program's prefix, the named option, and the --help hint at the end.
    QCOMPARE(ran.status, 2);
    QCOMPARE(ran.out, QString());
    QCOMPARE(ran.err.count(u'\n'), 1);
    QVERIFY2(ran.err.startsWith(QStringLiteral("orvel-card-batch: ")), qPrintable(ran.err));
    QVERIFY2(ran.err.contains(named), qPrintable(ran.err));
    QVERIFY2(ran.err.endsWith(QStringLiteral(" (--help lists the options)\n")),
             qPrintable(ran.err));
}

// The store's BaudRate, read by the window's rules: a text that does not
// parse or a value of the wrong type is named in the window's words, unless
// --line makes the store's value irrelevant.
void TestStationProgram::storeLineSettings_data()
{
    // The value follows "BaudRate"= exactly as it would appear in the file.
    QTest::addColumn<QByteArray>("value"); // the BaudRate line's value
    QTest::addColumn<bool>("lineGiven");
    QTest::addColumn<QString>("note"); // after "orvel-card-batch: settings store PATH, line 2: "
    // A parity letter that does not parse leaves the port's line state untouched.
    QTest::newRow("parity x") << QByteArray("\"19200,x,8,1\"") << false
                              << "BaudRate \"19200,x,8,1\" is not line settings such as "
                                 "\"19200,e,8,1\" (baud, parity n, e, o, m or s, data bits 5 to "
                                 "8, stop bits 1, 1.5 or 2); the port keeps the line state it has";
    // A dword value has the wrong type, so the default line settings are used in its place.
    QTest::newRow("an integer") << QByteArray("dword:00004b00") << false
                                << "the value BaudRate is not a text such as \"19200,e,8,1\"; "
                                   "19200,e,8,1 is used instead";
    // With --line given, the store's value draws no note, even when it is bad.
    QTest::newRow("parity x, but --line given")
        << QByteArray("\"19200,x,8,1\"") << true << QString();
    QTest::newRow("a good text") << QByteArray("\"9600,n,8,1\"") << false << QString();
}

void TestStationProgram::storeLineSettings()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, lineGiven);
    QFETCH(QString, note);
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("settings.reg"));
    {
        QFile file(store);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite]\n\"BaudRate\"=" + value +
                   "\n");
    }
    Program program(store);
    // The device does not exist, so the run ends with status 1 after the settings have been read.
    QStringList args{"--port", "/dev/orvel-absent", "--mode", "0", "--site", "01",
                     "--data", "00000001"};
    if (lineGiven)
        args << "--line"
             << "9600,n,8,1";
    program.start(args);
    const Ran ran = program.wait(30000);
    QCOMPARE(ran.status, 1); // the device is absent
    // The ledger's line comes first, whatever the store says.
    const QStringList all = ran.err.split(u'\n', Qt::SkipEmptyParts);
    // With no ledger named anywhere, the first line says cards are not recorded and names the
    // store.
    QCOMPARE(all.value(0), QStringLiteral("orvel-card-batch: no ledger: cards are not recorded "
                                          "(neither --ledger nor the settings store %1 names "
                                          "one)")
                               .arg(store));
    // Only the later lines that mention the settings store are compared, so messages about the
    // absent device do not matter.
    const QStringList lines = all.mid(1).filter(QStringLiteral("settings store"));
    if (note.isEmpty())
        QCOMPARE(lines, QStringList());
    else
        QCOMPARE(
            lines,
            QStringList{QStringLiteral("orvel-card-batch: settings store %1, line 2: ").arg(store) +
                        note});
}

// A ledger that does not exist is never made: the run ends before the
// reader is touched, with one line naming the target and the command that
// creates one, and no file appears.
void TestStationProgram::missingLedger()
{
    QTemporaryDir dir;
    // This path does not exist when the run starts.
    const QString ledger = dir.filePath(QStringLiteral("ledger.db"));
    Program program(dir.filePath(QStringLiteral("settings.reg")));
    program.start({"--port", "/dev/orvel-absent", "--mode", "0", "--site", "01", "--data",
                   "00000001", "--ledger", ledger});
    const Ran ran = program.wait(30000);
    QCOMPARE(ran.status, 1);
    const QStringList lines = ran.err.split(u'\n', Qt::SkipEmptyParts);
    // Exactly two lines: where the ledger comes from, then why it cannot be used.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QStringLiteral("orvel-card-batch: ledger %1 (from --ledger)").arg(ledger));
    QVERIFY2(lines[1].contains(QStringLiteral("ledger %1: does not exist; create one with: "
                                              "orvel-card-write --ledger %1 --create-ledger")
                                   .arg(ledger)),
             qPrintable(lines[1]));
    // The run must not have created the ledger file.
    QVERIFY(!QFile::exists(ledger));
}

// A device the user may not open: the group to join to one outside it; to
// one already in it, the device's owner, group and mode.
void TestStationProgram::permissionDenied_data()
{
    QTest::addColumn<bool>("inGroup");
    QTest::addColumn<QString>("why"); // after "permission denied on DEV"; %DEV%
    QTest::newRow("outside the group")
        << false
        << QStringLiteral(": the user must be in the group that owns it (dialout); join it with "
                          "'sudo adduser $USER dialout', then log in again");
    QTest::newRow("in the group")
        << true
        << QStringLiteral(" (owner root, group dialout, mode 0600), though this user is in the "
                          "group dialout: the device's mode or an access rule keeps the group "
                          "out");
}

void TestStationProgram::permissionDenied()
{
    QFETCH(bool, inGroup);
    QFETCH(QString, why);
    // setpriv must be run as root to switch to another user.
    if (::geteuid() != 0) QSKIP("needs root, to run the station as nobody");
    const passwd *nobody = ::getpwnam("nobody");
    const group *dialout = ::getgrnam("dialout");
    if (!nobody || !dialout) QSKIP("no user nobody or group dialout");
    int master = -1, slave = -1;
    char name[64] = {};
    // openpty makes a fresh terminal device whose owner and mode the test can set; name receives
    // its path.
    QVERIFY(::openpty(&master, &slave, name, nullptr, nullptr) == 0);
    const QString device = QString::fromLatin1(name);
    // Owner root, group dialout, mode 0600: only root may open it, so both cases are denied, and
    // the message then depends on whether the user is in dialout.
    QVERIFY(::chown(name, 0, dialout->gr_gid) == 0);
    QVERIFY(::chmod(name, 0600) == 0);

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // This store cannot exist, so no settings are read.
    env.insert(QStringLiteral("ORVEL_CARD_WRITE_STORE"),
               QStringLiteral("/nonexistent/settings.reg"));
    p.setProcessEnvironment(env);
    // The program runs as nobody with nobody's group, and with either dialout as its only
    // supplementary group or no supplementary groups at all.
    QStringList args{QStringLiteral("--reuid=nobody"),
                     QStringLiteral("--regid=%1").arg(nobody->pw_gid)};
    args << (inGroup ? QStringLiteral("--groups=%1").arg(dialout->gr_gid)
                     : QStringLiteral("--clear-groups"));
    args << QStringLiteral("--") << QStringLiteral(ORVEL_CARD_BATCH_EXE) << QStringLiteral("--port")
         << device << QStringLiteral("--mode") << QStringLiteral("0") << QStringLiteral("--site")
         << QStringLiteral("0A") << QStringLiteral("--data") << QStringLiteral("00000001");
    p.start(QStringLiteral("setpriv"), args);
    QVERIFY(p.waitForFinished(30000));
    ::close(slave);
    ::close(master);
    QCOMPARE(p.exitCode(), 1);
    // Only the "did not open" line is compared; the ledger line before it is ignored.
    const QStringList lines = QString::fromLocal8Bit(p.readAllStandardError())
                                  .split(u'\n')
                                  .filter(QStringLiteral("did not open"));
    QCOMPARE(lines, QStringList{QStringLiteral("orvel-card-batch: %1 did not open: permission "
                                               "denied on %1")
                                    .arg(device) +
                                why});
}

// The first line of every run says which ledger the cards are recorded in,
// and what chose it, or that there is none; a ledger that cannot be used
// ends the run on the next line, before the reader is touched. No line
// holds a password, whatever was typed.
void TestStationProgram::ledgerLine_data()
{
    // The value follows "Ledger"= in the store's file, quotes included.
    QTest::addColumn<QByteArray>("stored"); // the store's Ledger line's value; empty: none
    QTest::addColumn<QStringList>("args");  // %DB%: a ledger that exists
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("first");  // %DB%, %STORE%
    QTest::addColumn<QString>("second"); // contained in the second line; empty: none
    const QStringList id{"--site", "01", "--data", "00000001"};
    // clang-format off
    QTest::newRow("--ledger") << QByteArray() << id + QStringList{"--ledger", "%DB%"} << 1
        << "ledger %DB% (from --ledger)" << "/dev/orvel-absent";
    QTest::newRow("the store's") << QByteArray("\"%DB%\"") << id << 1
        << "ledger %DB% (from the settings store %STORE%)" << "/dev/orvel-absent";
    // Given no ID options, the run still names the store's ledger first, then ends with status 2.
    QTest::newRow("the store's, resumed") << QByteArray("\"%DB%\"") << QStringList() << 2
        << "ledger %DB% (from the settings store %STORE%)" << "holds no ID desk";
    // "--ledger none" overrides the ledger named in the store.
    QTest::newRow("--ledger none over the store's") << QByteArray("\"%DB%\"") << id + QStringList{"--ledger", "none"} << 1
        << "no ledger: cards are not recorded (--ledger none)" << "/dev/orvel-absent";
    QTest::newRow("neither") << QByteArray() << id << 1
        << "no ledger: cards are not recorded (neither --ledger nor the settings store %STORE% names one)" << "/dev/orvel-absent";
    QTest::newRow("neither, no ID") << QByteArray() << QStringList() << 2
        << "no ledger: cards are not recorded (neither --ledger nor the settings store %STORE% names one)" << "--site and --data: missing";
    QTest::newRow("the store's, missing") << QByteArray("\"%DB%.absent\"") << id << 1
        << "ledger %DB%.absent (from the settings store %STORE%)" << "does not exist; create one with";
    QTest::newRow("the store's, not a text") << QByteArray("dword:00000001") << id << 1
        << "the ledger named by the settings store %STORE% cannot be used: no card is written" << "the value Ledger is not a text";
    QTest::newRow("the store's, user:password@host") << QByteArray("\"clerk:s3cret@db/cards\"") << id << 1
        << "the ledger named by the settings store %STORE% cannot be used: no card is written" << "user:password@host";
    QTest::newRow("the store's, a URI with one slash") << QByteArray("\"postgresql:/clerk:s3cret@db/cards\"") << id << 1
        << "the ledger named by the settings store %STORE% cannot be used: no card is written" << "two slashes";
    // clang-format on
}

void TestStationProgram::ledgerLine()
{
    QFETCH(QByteArray, stored);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("ledger.db"));
    QString why;
    // A real ledger is created at db, so every row that names %DB% finds an existing one.
    QVERIFY2(ledger::Ledger::Create(*ledger::ParseTarget(db, &why), &why), qPrintable(why));
    const QString store = dir.filePath(QStringLiteral("settings.reg"));
    if (!stored.isEmpty()) {
        QFile file(store);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // %DB% is replaced by the path in file-name encoding, since the store is written as bytes.
        file.write("[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite]\n\"Ledger\"=" +
                   stored.replace("%DB%", QFile::encodeName(db)) + "\n");
    }
    for (QString &arg : args)
        arg.replace(QStringLiteral("%DB%"), db);
    first.replace(QStringLiteral("%DB%"), db).replace(QStringLiteral("%STORE%"), store);
    Program program(store);
    // Every run uses the same absent port and mode 0, followed by the row's own arguments.
    program.start(QStringList{"--port", "/dev/orvel-absent", "--mode", "0"} + args);
    const Ran ran = program.wait(30000);
    QCOMPARE(ran.status, status);
    const QStringList lines = ran.err.split(u'\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.size() >= 2, qPrintable(ran.err));
    QCOMPARE(lines[0], QStringLiteral("orvel-card-batch: ") + first);
    // The second line is matched without regard to case.
    QVERIFY2(lines[1].contains(second, Qt::CaseInsensitive), qPrintable(ran.err));
    // The password text from the store never appears on stderr, whichever row runs.
    QVERIFY2(!ran.err.contains(QStringLiteral("s3cret")), qPrintable(ran.err));
    // A ledger named but missing is never created.
    QVERIFY(!QFile::exists(db + QStringLiteral(".absent")));
}

// The report is never the ledger's file or one of its journal files,
// however it is named: the run ends before the reader is touched, and the
// ledger is left as it was.
void TestStationProgram::reportNeverTheLedger_data()
{
    // Each path reaches the ledger's file or its journal, spelled in a different way.
    QTest::addColumn<QString>("report"); // %DIR%: the ledger's folder
    QTest::newRow("the ledger") << "%DIR%/ledger.db";
    // Refused even though the journal file does not exist yet.
    QTest::newRow("its rollback journal, not there yet") << "%DIR%/ledger.db-journal";
    QTest::newRow("another spelling") << "%DIR%/x/../ledger.db";
}

void TestStationProgram::reportNeverTheLedger()
{
    QFETCH(QString, report);
    QTemporaryDir dir;
    // x must exist for x/.. to lead back to the ledger's folder.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("x")));
    const QString db = dir.filePath(QStringLiteral("ledger.db"));
    QString why;
    QVERIFY2(ledger::Ledger::Create(*ledger::ParseTarget(db, &why), &why), qPrintable(why));
    report.replace(QStringLiteral("%DIR%"), dir.path());
    Program program(dir.filePath(QStringLiteral("none.reg")));
    program.start({"--port", "/dev/orvel-absent", "--mode", "0", "--site", "01", "--data",
                   "00000001", "--ledger", db, "--report", report});
    const Ran ran = program.wait(30000);
    QCOMPARE(ran.status, 1);
    const QStringList lines = ran.err.split(u'\n', Qt::SkipEmptyParts);
    // The ledger line comes first, then the refusal, and nothing after it.
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[1].startsWith(
                 QStringLiteral("orvel-card-batch: report %1 is the ledger").arg(report)),
             qPrintable(lines[1]));
    // Still the ledger it was.
    const auto after = ledger::Ledger::Open(*ledger::ParseTarget(db, &why), QString());
    // The ledger still opens as usable after the refused run.
    QVERIFY2(after->usable(), qPrintable(after->reason()));
    // The refused run left no journal file beside the ledger.
    QVERIFY(!QFile::exists(db + QStringLiteral("-journal")));
}

QTEST_GUILESS_MAIN(TestStationProgram)
#include "tst_stationprogram.moc"
