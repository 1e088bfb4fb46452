// Which port is the reader: orvel-card-write --find-reader and the
// station's --port auto, run as programs against simulated readers, a
// pseudo-terminal that answers nothing and one another program holds. The
// devices are reached through the store's port map and through the
// adapter folder the tests put in place of /dev.

#include "link/frame.h"
#include "ptypeer.h"
#include "sim/readersim.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

struct Ran
{
    int status = -1;
    QString out, err;
};

Ran Run(const QString &exe, const QStringList &args, const QString &store, const QString &devices)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVEL_CARD_WRITE_STORE"), store);
    env.insert(QStringLiteral("ORVEL_CARD_WRITE_TEST_DEVICE_DIR"), devices);
    p.setProcessEnvironment(env);
    p.start(exe, args);
    Ran ran;
    if (!p.waitForStarted() || !p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return ran;
    }
    ran.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    ran.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    ran.err = QString::fromLocal8Bit(p.readAllStandardError());
    return ran;
}

// A simulated reader that records the commands it was sent.
struct Reader
{
    sim::ReaderSim sim;
    mutable std::mutex mutex;
    QStringList commands;

    explicit Reader(const char *serial)
    {
        sim.SetSerial(serial);
        sim.SetVersion("01.02-03");
        sim.SetObserver([this](const sim::Request &request, const std::string &) {
            const std::lock_guard lock(mutex);
            commands.append(QString::fromStdString(request.command));
        });
    }
    QString path() const { return QString::fromStdString(sim.DevicePath()); }
    QStringList sent() const
    {
        const std::lock_guard lock(mutex);
        return commands;
    }
};

// Another program with the device open and no lock of any kind on it: a
// process that only holds it, as a terminal program might.
class Holder
{
  public:
    explicit Holder(const QString &device)
    {
        const QByteArray path = QFile::encodeName(device);
        m_process.setChildProcessModifier([path] {
            // Left open across exec, without becoming the controlling terminal.
            const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY);
            if (fd < 0) ::_exit(3);
        });
        m_process.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    }
    ~Holder()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool running() { return m_process.waitForStarted() && m_process.state() == QProcess::Running; }
    qint64 pid() const { return m_process.processId(); }

  private:
    QProcess m_process;
};

QByteArray RequestBytes(std::string_view command)
{
    return QByteArray::fromStdString(comms::FrameBytes(comms::BuildRequestFrame(command)));
}

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const QByteArray kPortsHead = "[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite]\n"
                              "\"BaudRate\"=\"19200,n,8,1\"\n"
                              "[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite\\Ports]\n";

} // namespace

class TestFindReader : public QObject
{
    Q_OBJECT

  private:
    QTemporaryDir m_dir;
    QString m_store;
    QString m_devices;

    // Names in the adapter folder standing for devices.
    bool Adapter(const QString &name, const QString &target)
    {
        return QFile::link(target, m_devices + u'/' + name);
    }

  private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        const QString sub = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) +
                                           u'-' + QString::fromLatin1(QTest::currentDataTag()));
        QDir(sub).removeRecursively();
        m_devices = sub + QStringLiteral("/dev");
        QVERIFY(QDir().mkpath(m_devices));
        m_store = sub + QStringLiteral("/settings.reg");
    }

    // Two readers, a silent terminal and a held one, reached through the
    // port map, through the adapters, and both at once.
    void findsTheReaders_data()
    {
        QTest::addColumn<QStringList>("mapped");   // COMn=role, role: a, b, silent, held
        QTest::addColumn<QStringList>("adapters"); // name=role
        QTest::addColumn<QStringList>("lines");    // the reader lines; %a, %b, %dev
        QTest::newRow("mapped ports")
            << QStringList{"COM2=a", "COM4=silent", "COM6=held", "COM9=b"} << QStringList()
            << QStringList{"Reader 0000AAAA on %a: COM2 maps to it already",
                           "Reader 0000BBBB on %b: COM9 maps to it already"};
        QTest::newRow("adapters")
            << QStringList()
            << QStringList{"ttyUSB0=a", "ttyUSB1=silent", "ttyACM0=held", "ttyACM1=b"}
            << QStringList{"Reader 0000AAAA on %dev/ttyUSB0: orvel-card-write --map-port "
                           "COM1=%dev/ttyUSB0",
                           "Reader 0000BBBB on %dev/ttyACM1: orvel-card-write --map-port "
                           "COM2=%dev/ttyACM1"};
        // A reader both mapped and present is asked once, as its COM port;
        // the free COM number skips the mapped ones.
        QTest::newRow("both") << QStringList{"COM1=a", "COM2=silent"}
                              << QStringList{"ttyUSB0=a", "ttyUSB1=silent", "ttyUSB10=held",
                                             "ttyACM0=b"}
                              << QStringList{
                                     "Reader 0000AAAA on %a: COM1 maps to it already",
                                     "Reader 0000BBBB on %dev/ttyACM0: orvel-card-write --map-port "
                                     "COM3=%dev/ttyACM0"};
    }

    void findsTheReaders()
    {
        QFETCH(QStringList, mapped);
        QFETCH(QStringList, adapters);
        QFETCH(QStringList, lines);

        Reader a("0000AAAA"), b("0000BBBB");
        PtyPeer silent, held;
        QVERIFY(silent.isValid() && held.isValid());
        Holder holder(held.slaveName());
        QVERIFY(holder.running());
        const QMap<QString, QString> roles{{"a", a.path()},
                                           {"b", b.path()},
                                           {"silent", silent.slaveName()},
                                           {"held", held.slaveName()}};

        QByteArray store;
        if (!mapped.isEmpty()) {
            store = kPortsHead;
            for (const QString &m : mapped)
                store += "\"" + m.section(u'=', 0, 0).toUtf8() + "\"=\"" +
                         roles[m.section(u'=', 1)].toUtf8() + "\"\n";
            QFile f(m_store);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(store);
        }
        for (const QString &m : adapters)
            QVERIFY(Adapter(m.section(u'=', 0, 0), roles[m.section(u'=', 1)]));

        const Ran ran = Run(QStringLiteral(ORVEL_CARD_WRITE_EXE), {QStringLiteral("--find-reader")},
                            m_store, m_devices);
        // The serial-number request to each, the version request to the
        // readers alone, nothing to the held one, and the store as it was.
        const QStringList readerCommands{QStringLiteral("K01B"), QStringLiteral("K01V")};
        QCOMPARE(held.received(), QByteArray());
        QCOMPARE(silent.received(), RequestBytes("K01B"));
        QCOMPARE(a.sent(), readerCommands);
        QCOMPARE(b.sent(), readerCommands);
        QCOMPARE(ReadAll(m_store), store);
        QCOMPARE(QFile::exists(m_store), !store.isEmpty());

        QCOMPARE(ran.status, 0);
        QCOMPARE(ran.err, QString());
        for (QString &line : lines)
            line.replace(QStringLiteral("%a"), a.path())
                .replace(QStringLiteral("%b"), b.path())
                .replace(QStringLiteral("%dev"), m_devices);
        QCOMPARE(ran.out.split(u'\n').filter(QRegularExpression(QStringLiteral("^Reader "))),
                 lines);
        QVERIFY2(ran.out.contains(
                     QStringLiteral(": held by sleep (pid %1), not tried\n").arg(holder.pid())),
                 qPrintable(ran.out));
        QVERIFY2(ran.out.contains(QStringLiteral(": no answer\n")), qPrintable(ran.out));
    }

    // Nothing answers: status 1 and what was tried; the serial devices that
    // may be a console or a modem only with --all.
    void findsNone_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text"); // standard error; %dev
        QTest::newRow("silent adapter")
            << QStringList{"--find-reader"} << 1
            << QStringLiteral("orvel-card-write: no reader found: 1 device(s) tried: "
                              "%dev/ttyUSB0: no answer (--all also tries %dev/ttyS*, which may be "
                              "a console or a modem)\n");
        QTest::newRow("with --all") << QStringList{"--find-reader", "--all"} << 0 << QString();
    }

    void findsNone()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, text);
        Reader console("0000CCCC");
        PtyPeer silent;
        QVERIFY(Adapter(QStringLiteral("ttyUSB0"), silent.slaveName()));
        QVERIFY(Adapter(QStringLiteral("ttyS0"), console.path()));
        const Ran ran = Run(QStringLiteral(ORVEL_CARD_WRITE_EXE), args, m_store, m_devices);
        QCOMPARE(ran.status, status);
        QCOMPARE(ran.err, text.replace(QStringLiteral("%dev"), m_devices));
        QCOMPARE(console.sent().isEmpty(), status != 0);
        QCOMPARE(silent.received(), RequestBytes("K01B"));
    }

    // --port auto takes the one reader that answers and says which; none,
    // or more than one, is a command line to correct.
    void stationAutoPort_data()
    {
        QTest::addColumn<QStringList>("adapters"); // name=role: reader, second, silent
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("err"); // the first line; %dev
        QTest::newRow("one reader, one silent")
            << QStringList{"ttyUSB0=silent", "ttyUSB1=reader"} << 0
            << QStringLiteral("orvel-card-batch: --port auto: reader 0000AAAA (version 01.02-03) "
                              "on %dev/ttyUSB1");
        QTest::newRow("none") << QStringList{"ttyUSB0=silent"} << 2
                              << QStringLiteral("orvel-card-batch: --port auto: no reader "
                                                "answered; 1 device(s) tried: %dev/ttyUSB0: no "
                                                "answer");
        QTest::newRow("nothing present")
            << QStringList() << 2
            << QStringLiteral("orvel-card-batch: --port auto: no reader answered; no port is "
                              "mapped and no adapter is present (none of %dev/ttyUSB*, "
                              "%dev/ttyACM*)");
        QTest::newRow("two readers")
            << QStringList{"ttyUSB0=reader", "ttyACM0=second"} << 2
            << QStringLiteral("orvel-card-batch: --port auto: 2 readers answered (0000AAAA on "
                              "%dev/ttyUSB0, 0000BBBB on %dev/ttyACM0); the station drives one "
                              "at a time: give its device with --port");
    }

    void stationAutoPort()
    {
        QFETCH(QStringList, adapters);
        QFETCH(int, status);
        QFETCH(QString, err);
        Reader reader("0000AAAA"), second("0000BBBB");
        reader.sim.PutBlankCard();
        second.sim.PutBlankCard();
        PtyPeer silent;
        const QMap<QString, QString> roles{
            {"reader", reader.path()}, {"second", second.path()}, {"silent", silent.slaveName()}};
        for (const QString &m : adapters)
            QVERIFY(Adapter(m.section(u'=', 0, 0), roles[m.section(u'=', 1)]));

        const Ran ran = Run(QStringLiteral(ORVEL_CARD_BATCH_EXE),
                            {"--port", "auto", "--mode", "0", "--site", "0A", "--data", "00000001",
                             "--count", "1", "--quiet"},
                            m_store, m_devices);
        QCOMPARE(ran.status, status);
        // The first line names the ledger (none here); the reader comes next.
        QVERIFY2(ran.err.section(u'\n', 0, 0).contains(QStringLiteral("no ledger")),
                 qPrintable(ran.err));
        QCOMPARE(ran.err.section(u'\n', 1, 1), err.replace(QStringLiteral("%dev"), m_devices));
        if (adapters.contains(QStringLiteral("ttyUSB0=silent")))
            QCOMPARE(silent.received(), RequestBytes("K01B"));
        // Written on the reader it took, and only when it took one.
        const auto written = [](const Reader &r) {
            const std::vector<sim::PhysicalCard> cards = r.sim.Cards();
            return !cards.empty() && cards.back().blocks != cards.back().placedBlocks;
        };
        QCOMPARE(written(reader), status == 0);
        QVERIFY(!written(second));
    }
};

QTEST_GUILESS_MAIN(TestFindReader)
#include "tst_findreader.moc"
