// The command line of orvel-card-write, run as the operator runs it (the
// built program in a process of its own, with a store in a temporary
// folder), and the one-line reasons for a port that did not open.

#include "app/settingsstore.h"
#include "app/storereasons.h"
#include "ledger/ledger.h"
#include "link/reasons.h"
#include "link/seriallink.h"
#include "sim/readersim.h"
#include "tests/smallfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A usage error as the program prints it: one line, then exit status 2.
QString UsageError(const QString &what)
{
    return QStringLiteral("orvel-card-write: ") + what +
           QStringLiteral(" (--help lists the options)\n");
}

// A pseudo-terminal whose slave side stands for a serial device.
struct Pty
{
    int master = -1;
    int slave = -1;
    QString path;

    Pty()
    {
        char name[64] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0)
            path = QString::fromLatin1(name);
    }
    ~Pty()
    {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;
};

struct Outcome
{
    int exitCode = -1;
    QString out;
    QString err;
};

// What a path is, as lstat and readlink see it: enough to tell that nothing
// at it was replaced, rewritten or pointed elsewhere.
QString Snapshot(const QString &path)
{
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return QStringLiteral("absent");
    QString text = QStringLiteral("mode %1 owner %2:%3 inode %4 rdev %5 size %6 mtime %7.%8")
                       .arg(st.st_mode, 0, 8)
                       .arg(st.st_uid)
                       .arg(st.st_gid)
                       .arg(st.st_ino)
                       .arg(st.st_rdev)
                       .arg(st.st_size)
                       .arg(st.st_mtim.tv_sec)
                       .arg(st.st_mtim.tv_nsec);
    if (S_ISLNK(st.st_mode)) text += QStringLiteral(" -> ") + QFile::symLinkTarget(path);
    return text;
}

// What the system says of a path that does not exist, as a sentence goes on.
QString Enoent()
{
    QString text = QString::fromLocal8Bit(std::strerror(ENOENT));
    text[0] = text[0].toLower();
    return text;
}

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Stands in for the paths a row can only know at run time.
QString Fill(QString text, const QString &pty, const QString &store, const QString &dir)
{
    return text.replace(QStringLiteral("%PTY%"), pty)
        .replace(QStringLiteral("%STORE%"), store)
        .replace(QStringLiteral("%DIR%"), dir);
}

QByteArray Fill(const QByteArray &bytes, const QString &pty, const QString &store,
                const QString &dir)
{
    return Fill(QString::fromUtf8(bytes), pty, store, dir).toUtf8();
}

// Everything written to standard error while body runs.
template <typename F> QByteArray CaptureStderr(F body)
{
    std::fflush(stderr);
    QTemporaryFile sink;
    if (!sink.open()) return "(no capture file)";
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(sink.handle(), STDERR_FILENO);
    body();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    sink.seek(0);
    return sink.readAll();
}

// The lock files QSerialPort keeps for device on behalf of the process pid,
// wherever it keeps them, by the device's name under /dev ("/dev/pts/3" ->
// "LCK..pts_3"; the file's first line is the holder's PID). A lock left by
// some other program that ended is not the window's.
QStringList LockFiles(const QString &device, qint64 pid)
{
    QString name = device;
    name.remove(QRegularExpression(QStringLiteral("^/dev/")));
    name.replace(u'/', u'_');
    QStringList found;
    for (const char *dir : {"/var/lock", "/run/lock", "/etc/locks", "/var/spool/locks",
                            "/var/spool/uucp", "/tmp", "/var/tmp"}) {
        const QString path = QString::fromLatin1(dir) + QStringLiteral("/LCK..") + name;
        QFile lock(path);
        if (lock.open(QIODevice::ReadOnly) && lock.readLine().trimmed().toLongLong() == pid)
            found << QFileInfo(path).canonicalFilePath();
    }
    found.removeDuplicates();
    return found;
}

// All that can be read now from a pty's master side, without its CRs.
QString Drain(int master)
{
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        bytes.append(buffer, n);
    }
    return QString::fromLocal8Bit(bytes).remove(u'\r');
}

const QByteArray kSettingsHead = "; site settings, kept by hand\n"
                                 "[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite]\n"
                                 "\"CommNo\"=dword:00000002\n"
                                 "\"BaudRate\"=\"9600,n,8,1\"\n"
                                 "\n";

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

  private:
    QTemporaryDir m_dir;
    QString m_store;

    // extraEnv: "NAME=value" sets, "-NAME" removes. asUser: run through
    // setpriv as that user (root only). stderrFd: a descriptor that becomes
    // the program's standard error (a pty's slave side), -1: a pipe.
    Outcome run(const QStringList &args, const QString &store, const QStringList &extraEnv = {},
                int timeoutMs = 10000, const QString &asUser = {}, int stderrFd = -1)
    {
        QProcess p;
        if (stderrFd >= 0)
            p.setChildProcessModifier([stderrFd] { ::dup2(stderrFd, STDERR_FILENO); });
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORVEL_CARD_WRITE_STORE"), store);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("ORVEL_CARD_WRITE_TEST_CONNECT"));
        for (const QString &entry : extraEnv) {
            if (entry.startsWith(u'-'))
                env.remove(entry.mid(1));
            else
                env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        }
        p.setProcessEnvironment(env);
        if (asUser.isEmpty()) {
            p.start(QStringLiteral(ORVEL_CARD_WRITE_EXE), args);
        } else {
            // Its own primary group and no other: a user outside dialout.
            const passwd *user = ::getpwnam(asUser.toLocal8Bit().constData());
            p.start(QStringLiteral("setpriv"),
                    QStringList{QStringLiteral("--reuid=") + asUser,
                                QStringLiteral("--regid=%1").arg(user ? user->pw_gid : 0),
                                QStringLiteral("--clear-groups"), QStringLiteral("--"),
                                QStringLiteral(ORVEL_CARD_WRITE_EXE)} +
                        args);
        }
        Outcome o;
        if (!p.waitForStarted() || !p.waitForFinished(timeoutMs)) {
            // A window that was started by mistake never ends by itself.
            p.kill();
            p.waitForFinished();
            o.err = QStringLiteral("(did not finish)");
            return o;
        }
        o.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        o.out = QString::fromLocal8Bit(p.readAllStandardOutput());
        o.err = QString::fromLocal8Bit(p.readAllStandardError());
        return o;
    }

  private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void init()
    {
        // A fresh folder per case, so that leftovers of a failed save show.
        const QString sub = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).isEmpty()
                                               ? QString::fromLatin1(QTest::currentTestFunction())
                                               : QString::fromLatin1(QTest::currentDataTag()));
        QDir(sub).removeRecursively();
        QVERIFY(QDir().mkpath(sub));
        m_store = sub + QStringLiteral("/settings.reg");
    }

    void options_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("before"); // the store; null: no file
        QTest::addColumn<int>("mode");          // the store's mode bits; 0: as created
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");      // expected start of standard output
        QTest::addColumn<QString>("err");      // all of standard error
        QTest::addColumn<QByteArray>("after"); // null: unchanged

        const QByteArray none;
        const QByteArray mapped = kSettingsHead +
                                  "[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite\\Ports]\n"
                                  "; the reader on the bench\n"
                                  "\"COM1\"=\"/dev/ttyUSB0\"\n"
                                  "\"Com3\"=\"/dev/old\"\n"
                                  "\"Label\"=dword:00000007\n"
                                  "\n"
                                  "; end\n";
        const QString cannotMap = QStringLiteral("orvel-card-write: cannot map COM3: ");

        QTest::newRow("help") << QStringList{QStringLiteral("--help")} << none << 0 << 0
                              << QStringLiteral("Usage: orvel-card-write [--trace]\n") << QString()
                              << none;
        QTest::newRow("help wins over the rest")
            << QStringList{QStringLiteral("--list-ports"), QStringLiteral("-h")} << none << 0 << 0
            << QStringLiteral("Usage: orvel-card-write [--trace]\n") << QString() << none;
        // The finder's own options go with it alone, and are checked.
        QTest::newRow("--all without --find-reader")
            << QStringList{QStringLiteral("--all")} << none << 0 << 2 << QString()
            << UsageError(QStringLiteral("--all: only with --find-reader")) << none;
        QTest::newRow("--line without --find-reader")
            << QStringList{QStringLiteral("--list-ports"), QStringLiteral("--line=9600,n,8,1")}
            << none << 0 << 2 << QString()
            << UsageError(QStringLiteral("--line: only with --find-reader")) << none;
        QTest::newRow("--find-reader at no line settings")
            << QStringList{QStringLiteral("--find-reader"), QStringLiteral("--line"),
                           QStringLiteral("fast")}
            << none << 0 << 2 << QString()
            << UsageError(QStringLiteral("--line: 'fast' is not line settings such as "
                                         "19200,e,8,1"))
            << none;
        QTest::newRow("-help, a long option with one dash")
            << QStringList{QStringLiteral("-help")} << none << 0 << 0
            << QStringLiteral("Usage: orvel-card-write [--trace]\n") << QString() << none;
        QTest::newRow("version") << QStringList{QStringLiteral("--version")} << none << 0 << 0
                                 << QStringLiteral(
                                        "orvel-card-write (ORVEL Card Write) " ORVEL_VERSION "\n")
                                 << QString() << none;
        // Qt's own window options stay the window's, in either spelling.
        QTest::newRow("Qt options pass")
            << QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen"),
                           QStringLiteral("--style=fusion"), QStringLiteral("-reverse"),
                           QStringLiteral("--version")}
            << none << 0 << 0
            << QStringLiteral("orvel-card-write (ORVEL Card Write) " ORVEL_VERSION "\n")
            << QString() << none;
        QTest::newRow("Qt option without its value")
            << QStringList{QStringLiteral("--version"), QStringLiteral("-platform")} << none << 0
            << 2 << QString() << UsageError(QStringLiteral("-platform: needs a value")) << none;
        QTest::newRow("unknown option starts no window")
            << QStringList{QStringLiteral("--frob")} << none << 0 << 2 << QString()
            << UsageError(QStringLiteral("'--frob': unknown option")) << none;
        QTest::newRow("-V is no option")
            << QStringList{QStringLiteral("-V")} << none << 0 << 2 << QString()
            << UsageError(QStringLiteral("'-V': unknown option")) << none;
        // The value given with '=' may be a password meant for --ledger.
        QTest::newRow("unknown option with a value")
            << QStringList{QStringLiteral("--ledgr=postgresql://clerk:s3cret@db/cards")} << none
            << 0 << 2 << QString() << UsageError(QStringLiteral("'--ledgr': unknown option"))
            << none;
        QTest::newRow("unknown option next to --trace")
            << QStringList{QStringLiteral("--trace"), QStringLiteral("-x")} << none << 0 << 2
            << QString() << UsageError(QStringLiteral("'-x': unknown option")) << none;
        QTest::newRow("stray argument")
            << QStringList{QStringLiteral("COM3")} << none << 0 << 2 << QString()
            << UsageError(QStringLiteral("'COM3': unexpected argument")) << none;
        QTest::newRow("flag given a value")
            << QStringList{QStringLiteral("--trace=yes")} << none << 0 << 2 << QString()
            << UsageError(QStringLiteral("--trace: takes no value")) << none;
        // No value typed is quietly dropped: the second of two is refused,
        // whichever spelling each has.
        QTest::newRow("option given twice")
            << QStringList{QStringLiteral("--desk"), QStringLiteral("front"),
                           QStringLiteral("--desk=back")}
            << none << 0 << 2 << QString() << UsageError(QStringLiteral("--desk: given twice"))
            << none;
        QTest::newRow("command given twice")
            << QStringList{QStringLiteral("--map-port"), QStringLiteral("COM3=%PTY%"),
                           QStringLiteral("--map-port"), QStringLiteral("COM4=%PTY%")}
            << mapped << 0 << 2 << QString()
            << UsageError(QStringLiteral("--map-port: given twice")) << none;
        QTest::newRow("help given twice")
            << QStringList{QStringLiteral("-h"), QStringLiteral("--help")} << none << 0 << 2
            << QString() << UsageError(QStringLiteral("--help: given twice")) << none;
        const QString mapNeeds = UsageError(QStringLiteral(
            "--map-port: needs COMn=DEVICE, for example --map-port COM3=/dev/ttyUSB0"));
        QTest::newRow("map without a value") << QStringList{QStringLiteral("--map-port")} << none
                                             << 0 << 2 << QString() << mapNeeds << none;
        QTest::newRow("map whose value was forgotten")
            << QStringList{QStringLiteral("--map-port"), QStringLiteral("--trace")} << none << 0
            << 2 << QString() << mapNeeds << none;
        QTest::newRow("map without a device")
            << QStringList{QStringLiteral("--map-port"), QStringLiteral("COM3=")} << none << 0 << 2
            << QString() << mapNeeds << none;
        QTest::newRow("two commands")
            << QStringList{QStringLiteral("--list-ports"), QStringLiteral("--unmap-port=COM1")}
            << none << 0 << 2 << QString()
            << UsageError(QStringLiteral("--unmap-port: give one of --list-ports, --find-reader, "
                                         "--map-port, --unmap-port, --export-csv, "
                                         "--create-ledger, --check-ledger at a time"))
            << none;
        QTest::newRow("map COM17")
            << QStringList{QStringLiteral("--map-port"), QStringLiteral("COM17=%PTY%")} << mapped
            << 0 << 2 << QString()
            << UsageError(QStringLiteral("--map-port: COM number out of range: 'COM17' (the port "
                                         "selector offers COM1 to COM16)"))
            << none;
        QTest::newRow("map COM0") << QStringList{QStringLiteral("--map-port=COM0=%PTY%")} << mapped
                                  << 0 << 2 << QString()
                                  << UsageError(QStringLiteral(
                                         "--map-port: COM number out of range: 'COM0' (the port "
                                         "selector offers COM1 to COM16)"))
                                  << none;
        QTest::newRow("map a huge COM number")
            << QStringList{QStringLiteral("--map-port=COM99999999999999999999=%PTY%")} << mapped
            << 0 << 2 << QString()
            << UsageError(QStringLiteral("--map-port: COM number out of range: "
                                         "'COM99999999999999999999' (the port selector offers "
                                         "COM1 to COM16)"))
            << none;
        QTest::newRow("unmap no COM name")
            << QStringList{QStringLiteral("--unmap-port"), QStringLiteral("LPT1")} << mapped << 0
            << 2 << QString()
            << UsageError(QStringLiteral("--unmap-port: not a COM port name: 'LPT1' (expected "
                                         "COM1 to COM16)"))
            << none;
        QTest::newRow("map a missing device")
            << QStringList{QStringLiteral("--map-port"), QStringLiteral("COM3=/dev/orvel-absent")}
            << mapped << 0 << 1 << QString()
            << cannotMap + QStringLiteral("no such device: /dev/orvel-absent\n") << none;
        // The text alone is wrong, as with the station's --port ttyUSB0.
        QTest::newRow("map a relative path")
            << QStringList{QStringLiteral("--map-port"), QStringLiteral("COM3=ttyUSB0")} << mapped
            << 0 << 2 << QString()
            << UsageError(QStringLiteral("--map-port: 'ttyUSB0' is not an absolute device path "
                                         "such as /dev/ttyUSB0"))
            << none;
        QTest::newRow("map a device that is no terminal")
            << QStringList{QStringLiteral("--map-port"), QStringLiteral("COM3=/dev/null")} << mapped
            << 0 << 1 << QString()
            << cannotMap + QStringLiteral("/dev/null is not a serial device (not a terminal)\n")
            << none;
        QTest::newRow("map a plain file")
            << QStringList{QStringLiteral("--map-port"), QStringLiteral("COM3=%STORE%")} << mapped
            << 0 << 1 << QString()
            << cannotMap +
                   QStringLiteral("%STORE% is not a serial device (not a character device)\n")
            << none;
        QTest::newRow("map a folder")
            << QStringList{QStringLiteral("--map-port"), QStringLiteral("COM3=%DIR%")} << mapped
            << 0 << 1 << QString()
            << cannotMap + QStringLiteral("%DIR% is not a serial device (not a character device)\n")
            << none;

        QTest::newRow("map into no store")
            << QStringList{QStringLiteral("--map-port"), QStringLiteral("com3=%PTY%")} << none << 0
            << 0 << QStringLiteral("COM3 -> %PTY% (%STORE%)\n") << QString()
            << QByteArray("; ORVEL Card Write settings\n"
                          "[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite\\Ports]\n"
                          "\"COM3\"=\"%PTY%\"\n");
        QTest::newRow("map keeps the other entries")
            << QStringList{QStringLiteral("--map-port"), QStringLiteral("COM2=%PTY%")} << mapped
            << 0 << 0 << QStringLiteral("COM2 -> %PTY% (%STORE%)\n") << QString()
            << QByteArray(kSettingsHead +
                          "[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite\\Ports]\n"
                          "; the reader on the bench\n"
                          "\"COM1\"=\"/dev/ttyUSB0\"\n"
                          "\"Com3\"=\"/dev/old\"\n"
                          "\"Label\"=dword:00000007\n"
                          "\"COM2\"=\"%PTY%\"\n"
                          "\n"
                          "; end\n");
        QTest::newRow("map replaces an entry where it stands")
            << QStringList{QStringLiteral("--map-port"), QStringLiteral("COM3=%PTY%")} << mapped
            << 0 << 0 << QStringLiteral("COM3 -> %PTY% (%STORE%)\n") << QString()
            << QByteArray(kSettingsHead +
                          "[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite\\Ports]\n"
                          "; the reader on the bench\n"
                          "\"COM1\"=\"/dev/ttyUSB0\"\n"
                          "\"Com3\"=\"%PTY%\"\n"
                          "\"Label\"=dword:00000007\n"
                          "\n"
                          "; end\n");
        QTest::newRow("map keeps CRLF lines")
            << QStringList{QStringLiteral("--map-port"), QStringLiteral("COM4=%PTY%")}
            << QByteArray("[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite]\r\n"
                          "\"CommNo\"=dword:00000004\r\n")
            << 0 << 0 << QStringLiteral("COM4 -> %PTY% (%STORE%)\n") << QString()
            << QByteArray("[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite]\r\n"
                          "\"CommNo\"=dword:00000004\r\n"
                          "\r\n"
                          "[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite\\Ports]\r\n"
                          "\"COM4\"=\"%PTY%\"\r\n");
        QTest::newRow("unmap one entry")
            << QStringList{QStringLiteral("--unmap-port"), QStringLiteral("COM3")} << mapped << 0
            << 0
            << QStringLiteral("COM3 removed from the port map (%STORE%); it opens /dev/ttyS2.\n")
            << QString()
            << QByteArray(kSettingsHead +
                          "[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite\\Ports]\n"
                          "; the reader on the bench\n"
                          "\"COM1\"=\"/dev/ttyUSB0\"\n"
                          "\"Label\"=dword:00000007\n"
                          "\n"
                          "; end\n");
        QTest::newRow("unmap a name given twice")
            << QStringList{QStringLiteral("--unmap-port=COM1")}
            << QByteArray("[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite\\Ports]\n"
                          "\"COM1\"=\"/dev/a\"\n"
                          "\"COM2\"=\"/dev/b\"\n"
                          "\"com1\"=\"/dev/c\"\n")
            << 0 << 0 << QStringLiteral("COM1 removed from the port map") << QString()
            << QByteArray("[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite\\Ports]\n"
                          "\"COM2\"=\"/dev/b\"\n");
        QTest::newRow("unmap what is not mapped")
            << QStringList{QStringLiteral("--unmap-port"), QStringLiteral("COM9")} << mapped << 0
            << 0
            << QStringLiteral("COM9 has no entry in the port map (%STORE%); nothing changed.\n")
            << QString() << none;

        const QString readOnly =
            QStringLiteral("settings store %STORE% is read-only (mode 0444), so it is never "
                           "written\n");
        QTest::newRow("map into a read-only store")
            << QStringList{QStringLiteral("--map-port"), QStringLiteral("COM3=%PTY%")} << mapped
            << 0444 << 1 << QString() << cannotMap + readOnly << none;
        QTest::newRow("unmap in a read-only store")
            << QStringList{QStringLiteral("--unmap-port"), QStringLiteral("COM1")} << mapped << 0444
            << 1 << QString() << QStringLiteral("orvel-card-write: cannot unmap COM1: ") + readOnly
            << none;
        QTest::newRow("map into a malformed store")
            << QStringList{QStringLiteral("--map-port"), QStringLiteral("COM3=%PTY%")}
            << QByteArray(kSettingsHead + "CommNo=3\n") << 0 << 1 << QString()
            << cannotMap + QStringLiteral("settings store %STORE%, line 6: expected a key header "
                                          "[...], a value \"name\"=dword:... or \"name\"=\"text\", "
                                          "a comment starting with ';', or a blank line\n")
            << none;
        // The store's folder is a plain file: nothing can be written there,
        // whoever runs the test.
        QTest::newRow("map into a store that cannot be written")
            << QStringList{QStringLiteral("--map-port"), QStringLiteral("COM3=%PTY%")}
            << QByteArray("blocker") << -1 << 1 << QString()
            << cannotMap + QStringLiteral("settings store %STORE%/settings.reg cannot be "
                                          "written: its folder %STORE% cannot be made: not a "
                                          "directory\n")
            << none;
    }

    void options()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, before);
        QFETCH(int, mode);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(QByteArray, after);

        Pty pty;
        QVERIFY(!pty.path.isEmpty());
        const QString dir = QFileInfo(m_store).absolutePath();
        if (!before.isNull()) QVERIFY(WriteAll(m_store, before));
        if (mode > 0) QVERIFY(::chmod(QFile::encodeName(m_store).constData(), mode) == 0);
        // mode -1: the store's path runs through the file just written.
        const QString storeArg = mode < 0 ? m_store + QStringLiteral("/settings.reg") : m_store;
        const QStringList filesBefore = QDir(dir).entryList(QDir::Files | QDir::Hidden);

        for (QString &a : args)
            a = Fill(a, pty.path, m_store, dir);
        const Outcome o = run(args, storeArg);

        QCOMPARE(o.err, Fill(err, pty.path, m_store, dir));
        QVERIFY2(o.out.startsWith(Fill(out, pty.path, storeArg, dir)), qPrintable(o.out));
        if (out.isEmpty()) QCOMPARE(o.out, QString());
        QCOMPARE(o.exitCode, exitCode);

        if (after.isNull()) {
            QCOMPARE(ReadAll(m_store), before.isNull() ? QByteArray() : before);
            QCOMPARE(QFileInfo::exists(m_store), !before.isNull());
            if (mode > 0) {
                struct stat st
                {
                };
                QVERIFY(::stat(QFile::encodeName(m_store).constData(), &st) == 0);
                QCOMPARE(int(st.st_mode & 07777), mode);
            }
        } else {
            QCOMPARE(ReadAll(m_store), Fill(after, pty.path, m_store, dir));
        }
        // No temporary file left behind, whatever happened.
        const QStringList filesAfter = QDir(dir).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(filesAfter, after.isNull() || !before.isNull()
                                 ? filesBefore
                                 : QStringList{QStringLiteral("settings.reg")});
    }

    // A mapping that works end to end: what the map writes, the link opens.
    void mappedPortOpens()
    {
        Pty pty;
        QCOMPARE(run({QStringLiteral("--map-port"), QStringLiteral("COM5=") + pty.path}, m_store)
                     .exitCode,
                 0);
        QCOMPARE(store::ResolveComPort(m_store, 5), pty.path);
        comms::SerialLink link;
        link.SetPortResolver([this](int n) { return store::ResolveComPort(m_store, n); });
        QVERIFY(link.OpenPort(5, QStringLiteral("19200,n,8,1")));
        link.ClosePort();
    }

    void listPorts()
    {
        Pty present;
        QVERIFY(!present.path.isEmpty());
        QVERIFY(WriteAll(m_store, kSettingsHead +
                                      "[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite\\Ports]\n"
                                      "\"COM10\"=\"" +
                                      m_store.toUtf8() +
                                      "\"\n"
                                      "\"COM2\"=\"/dev/orvel-absent\"\n"
                                      "\"COM1\"=\"" +
                                      present.path.toUtf8() +
                                      "\"\n"
                                      "\"Extra\"=dword:00000001\n"));
        const Outcome o = run({QStringLiteral("--list-ports")}, m_store);
        QCOMPARE(o.err, QString());
        QCOMPARE(o.exitCode, 0);

        // Every device the system enumerates, with what it says about it.
        const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
        if (ports.isEmpty())
            QVERIFY(o.out.startsWith(QStringLiteral("No serial devices found.\n")));
        for (const QSerialPortInfo &port : ports) {
            const QStringList line = o.out.split(u'\n').filter(port.systemLocation() + u' ');
            QCOMPARE(line.size(), 1);
            QVERIFY2(line[0].contains(port.serialNumber()), qPrintable(line[0]));
            QVERIFY2(line[0].contains(port.description()), qPrintable(line[0]));
            QVERIFY2(line[0].contains(port.manufacturer()), qPrintable(line[0]));
            if (port.hasVendorIdentifier())
                QVERIFY(line[0].contains(
                    QStringLiteral("%1:").arg(port.vendorIdentifier(), 4, 16, QLatin1Char('0'))));
        }

        const QString map = o.out.mid(o.out.indexOf(QStringLiteral("Port map")));
        QCOMPARE(map, QStringLiteral("Port map (%1):\n"
                                     "  COM1 -> %2 (present)\n"
                                     "  COM2 -> /dev/orvel-absent (absent)\n"
                                     "  COM10 -> %1 (present, but not a device)\n"
                                     "  Extra -> (not a text value; ignored) (not a COM port of "
                                     "the selector)\n"
                                     "A COM number without an entry opens /dev/ttyS<n-1>.\n")
                          .arg(m_store, present.path));
    }

    void listPortsStoreProblems_data()
    {
        QTest::addColumn<QByteArray>("store"); // null: no file
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("mapPart");
        QTest::addColumn<QString>("err");
        QTest::newRow("no store") << QByteArray() << 0
                                  << QStringLiteral("Port map (%STORE%): no entries.\n")
                                  << QString();
        QTest::newRow("malformed store")
            << QByteArray("[HKEY_LOCAL_MACHINE]\nnonsense\n") << 1 << QString()
            << QStringLiteral("orvel-card-write: cannot read the port map: settings store "
                              "%STORE%, line 2: expected a key header [...], a value "
                              "\"name\"=dword:... or \"name\"=\"text\", a comment starting with "
                              "';', or a blank line\n");
    }

    void listPortsStoreProblems()
    {
        QFETCH(QByteArray, store);
        QFETCH(int, exitCode);
        QFETCH(QString, mapPart);
        QFETCH(QString, err);
        if (!store.isNull()) QVERIFY(WriteAll(m_store, store));
        const Outcome o = run({QStringLiteral("--list-ports")}, m_store);
        QCOMPARE(o.exitCode, exitCode);
        QCOMPARE(o.err, Fill(err, {}, m_store, {}));
        // The devices are listed in any case.
        QVERIFY(o.out.startsWith(QStringLiteral("Serial devices present:\n")) ||
                o.out.startsWith(QStringLiteral("No serial devices found.\n")));
        if (!mapPart.isEmpty())
            QVERIFY2(o.out.contains(Fill(mapPart, {}, m_store, {})), qPrintable(o.out));
        else
            QVERIFY(!o.out.contains(QStringLiteral("Port map")));
        QCOMPARE(QFileInfo::exists(m_store), !store.isNull());
    }

    // The reason for a real failed OpenPort, as the window's connect
    // reports it.
    void openFailure_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("expected"); // %DEV%: the device tried
        QTest::newRow("mapped device missing")
            << QStringLiteral("mapped missing")
            << QStringLiteral("COM3 did not open: no such serial device %DEV% "
                              "(the port map gives COM3 -> %DEV%; is the reader plugged in? find "
                              "it with orvel-card-write --find-reader)");
        QTest::newRow("unmapped device missing")
            << QStringLiteral("unmapped missing")
            << QStringLiteral("COM3 did not open: no such serial device %DEV% "
                              "(COM3 has no entry in the port map, so it is %DEV%; find the "
                              "reader with orvel-card-write --find-reader, which prints its "
                              "--map-port line)");
        // Something is there, but it is no terminal: not a missing device.
        QTest::newRow("mapped to no serial line")
            << QStringLiteral("not a tty")
            << QStringLiteral("COM3 did not open: %DEV% is not a serial device (the port map "
                              "gives COM3 -> %DEV%; find the reader with orvel-card-write "
                              "--find-reader)");
        QTest::newRow("mapped to a regular file")
            << QStringLiteral("regular file")
            << QStringLiteral("COM3 did not open: %DEV% is not a serial device (the port map "
                              "gives COM3 -> %DEV%; find the reader with orvel-card-write "
                              "--find-reader)");
        QTest::newRow("held by another process")
            << QStringLiteral("busy")
            << QStringLiteral("COM3 did not open: %DEV% is held by another "
                              "process (close the other program, or the other copy of this one, "
                              "that has it open)");
        QTest::newRow("permission denied")
            << QStringLiteral("denied")
            << QStringLiteral("COM3 did not open: permission denied on %DEV%: "
                              "the user must be in the group that owns it (%GROUP%); join it with "
                              "'sudo adduser $USER %GROUP%', then log in again");
        // Not "no entry": the map could not be read, and the line says why.
        QTest::newRow("port map unreadable")
            << QStringLiteral("map unreadable")
            << QStringLiteral("COM3 did not open: no such serial device %DEV% "
                              "(the port map was not read, so COM3 is %DEV%: settings store "
                              "%STORE%, line 3: expected a key header [...], a value "
                              "\"name\"=dword:... or \"name\"=\"text\", a comment starting with "
                              "';', or a blank line)");
        QTest::newRow("opened") << QStringLiteral("ok") << QString();
    }

    void openFailure()
    {
        QFETCH(QString, situation);
        QFETCH(QString, expected);

        Pty pty;
        QVERIFY(!pty.path.isEmpty());
        QString device = pty.path;
        if (situation.endsWith(QStringLiteral("missing")))
            device = QStringLiteral("/dev/orvel-absent");
        else if (situation == QStringLiteral("not a tty"))
            device = QStringLiteral("/dev/zero");
        else if (situation == QStringLiteral("regular file"))
            device = m_store + QStringLiteral(".bin");
        if (situation == QStringLiteral("regular file")) QVERIFY(WriteAll(device, "data"));
        if (situation == QStringLiteral("map unreadable")) {
            QVERIFY(WriteAll(m_store, "[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite\\Ports]\n"
                                      "\"COM3\"=\"/dev/orvel-absent\"\n"
                                      "COM3=/dev/orvel-absent\n"));
            device = comms::SerialLink::DefaultDevice(3);
        } else if (situation != QStringLiteral("unmapped missing")) {
            QVERIFY(WriteAll(m_store, "[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite\\Ports]\n"
                                      "\"COM3\"=\"" +
                                          device.toUtf8() + "\"\n"));
        } else {
            device = comms::SerialLink::DefaultDevice(3);
        }
        expected.replace(QStringLiteral("%STORE%"), m_store);

        QProcess holder;
        if (situation == QStringLiteral("busy")) {
            // Another program holding the line: the lock the link itself
            // takes, from a process of its own.
            holder.start(QStringLiteral("flock"),
                         {QStringLiteral("--exclusive"), device, QStringLiteral("-c"),
                          QStringLiteral("echo locked; cat")});
            QVERIFY(holder.waitForStarted());
            QVERIFY(holder.waitForReadyRead(5000));
            QCOMPARE(holder.readLine(), QByteArray("locked\n"));
        }
        if (situation == QStringLiteral("denied")) {
            if (::geteuid() == 0) QSKIP("root opens every device; permission cannot be denied");
            QVERIFY(::chmod(QFile::encodeName(device).constData(), 0) == 0);
            struct stat st
            {
            };
            QVERIFY(::stat(QFile::encodeName(device).constData(), &st) == 0);
            const group *g = ::getgrgid(st.st_gid);
            QVERIFY(g);
            const QString name = QString::fromLocal8Bit(g->gr_name);
            expected.replace(QStringLiteral("%GROUP%"),
                             name == QStringLiteral("root") ? QStringLiteral("dialout") : name);
        }

        comms::SerialLink link;
        link.SetPortResolver([this](int n) { return store::ResolveComPort(m_store, n); });
        const bool opened = link.OpenPort(3, QStringLiteral("19200,e,8,1"));
        QCOMPARE(opened, expected.isEmpty());
        QCOMPARE(link.LastOpenDevice(), device);
        const QString text = comms::OpenFailureText(
            link, store::PortNamingOf(m_store, 3, QStringLiteral("19200,e,8,1"),
                                      store::LineSettingsSource(m_store)));
        QCOMPARE(text, expected.replace(QStringLiteral("%DEV%"), device));
        link.ClosePort();

        if (holder.state() != QProcess::NotRunning) {
            holder.closeWriteChannel();
            QVERIFY(holder.waitForFinished(5000));
        }
    }

    // Who owns the device decides the group named; root's group names none.
    // A user already in the group is told the device's owner, group and
    // mode instead.
    void permissionGroup_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<bool>("inGroup");
        QTest::addColumn<QString>("named"); // the group to join; empty: none
        QTest::newRow("dialout") << QStringLiteral("dialout") << false << QStringLiteral("dialout");
        QTest::newRow("another group") << QStringLiteral("uucp") << false << QStringLiteral("uucp");
        QTest::newRow("root's group")
            << QStringLiteral("root") << false << QStringLiteral("dialout");
        QTest::newRow("unknown") << QString() << false << QStringLiteral("dialout");
        QTest::newRow("in dialout") << QStringLiteral("dialout") << true << QString();
        QTest::newRow("in another group") << QStringLiteral("uucp") << true << QString();
    }

    void permissionGroup()
    {
        QFETCH(QString, owner);
        QFETCH(bool, inGroup);
        QFETCH(QString, named);
        comms::OpenFailure f;
        f.error = comms::OpenError::PermissionDenied;
        f.portNumber = 1;
        f.device = QStringLiteral("/dev/ttyUSB0");
        f.group = owner;
        f.owner = QStringLiteral("root");
        f.mode = QStringLiteral("mode 0600");
        f.inGroup = inGroup;
        const QString text = comms::OpenFailureText(f);
        if (named.isEmpty()) {
            QCOMPARE(text, QStringLiteral("COM1 did not open: permission denied on /dev/ttyUSB0 "
                                          "(owner root, group %1, mode 0600), though this user is "
                                          "in the group %1: the device's mode or an access rule "
                                          "keeps the group out")
                               .arg(owner));
        } else {
            QVERIFY2(text.contains(
                         QStringLiteral("(%1); join it with 'sudo adduser $USER %1'").arg(named)),
                     qPrintable(text));
        }
        QVERIFY(!text.contains(u'\n'));
    }

    // One exchange with the simulated reader, as --trace shows it.
    void traceOfOneExchange()
    {
        sim::ReaderSim reader;
        const QString device = QString::fromStdString(reader.DevicePath());
        comms::SerialLink link;
        link.SetPortResolver([device](int) { return device; });
        bool exchanged = false;
        const QByteArray trace = CaptureStderr([&] {
            link.SetTrace(true);
            if (link.OpenPort(1, QStringLiteral("19200,e,8,1")))
                exchanged = link.ExchangeCommand("K01B");
            link.ClosePort();
        });
        QVERIFY(exchanged);
        const QString stamp = QStringLiteral(R"(^\d\d:\d\d:\d\d\.\d{3} link )");
        const QStringList lines = QString::fromLocal8Bit(trace).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        const QString dev = QRegularExpression::escape(device);
        QVERIFY2(QRegularExpression(stamp + QStringLiteral("open COM1 ") + dev +
                                    QStringLiteral(R"( "19200,e,8,1": ok$)"))
                     .match(lines[0])
                     .hasMatch(),
                 qPrintable(lines[0]));
        // Request, answer with its control bytes named, verdict, length, time.
        const QString shown = QString::fromStdString(comms::ShowBytes(link.ResponseText()));
        QVERIFY2(shown.startsWith(QStringLiteral("<LF>")) && shown.endsWith(QStringLiteral("<CR>")),
                 qPrintable(shown));
        const QString answer = QRegularExpression::escape(shown);
        QVERIFY2(QRegularExpression(stamp + QStringLiteral("K01B -> ") + answer +
                                    QStringLiteral(R"( ok len=16 \d+ ms$)"))
                     .match(lines[1])
                     .hasMatch(),
                 qPrintable(lines[1]));
        QVERIFY2(QRegularExpression(stamp + QStringLiteral("close COM1 ") + dev + u'$')
                     .match(lines[2])
                     .hasMatch(),
                 qPrintable(lines[2]));

        // Off: not a byte.
        const QByteArray quiet = CaptureStderr([&] {
            link.SetTrace(false);
            if (link.OpenPort(1, QStringLiteral("19200,e,8,1"))) link.ExchangeCommand("K01B");
            link.ClosePort();
        });
        QCOMPARE(quiet, QByteArray());
    }

    // The program itself against the simulated reader: its connect prints
    // one reason when it fails and nothing when it works; --trace shows the
    // exchanges.
    void windowConnect_data()
    {
        QTest::addColumn<QString>("reader"); // COM1: none, answers, silent, garbled, hangs up
        QTest::addColumn<bool>("trace");
        QTest::addColumn<QString>("reason"); // the program's one line; %DEV%, %STORE%

        const QString hints =
            QStringLiteral("that COM1 is the reader's port (find it with orvel-card-write "
                           "--find-reader)");
        const QString settings =
            QStringLiteral("that the reader uses these line settings (BaudRate in %STORE%)");
        QTest::newRow("no device")
            << "none" << false
            << QStringLiteral("orvel-card-write: COM1 did not open: no such serial device "
                              "%DEV% (the port map gives COM1 -> %DEV%; is the reader plugged "
                              "in? find it with orvel-card-write --find-reader)");
        QTest::newRow("reader") << "answers" << false << QString();
        QTest::newRow("reader traced") << "answers" << true << QString();
        QTest::newRow("reader silent")
            << "silent" << false
            << QStringLiteral("orvel-card-write: no reader answered on COM1 (%DEV%, line settings "
                              "19200,e,8,1): check that the reader is switched on and its cable "
                              "is in this port, ") +
                   hints + QStringLiteral(", and ") + settings;
        QTest::newRow("reader garbled")
            << "garbled" << false
            << QStringLiteral("orvel-card-write: no valid answer on COM1 (%DEV%, line settings "
                              "19200,e,8,1), only an answer with a wrong checksum: check ") +
                   settings + QStringLiteral(", and ") + hints;
        // The pulled cable: the line hangs up in the connect's last exchange.
        QTest::newRow("reader hangs up")
            << "hangs up" << false
            << QStringLiteral("orvel-card-write: reader lost on COM1 (%DEV%): ");
    }

    void windowConnect()
    {
        QFETCH(QString, reader);
        QFETCH(bool, trace);
        QFETCH(QString, reason);
        std::optional<sim::ReaderSim> sim;
        QString device = QStringLiteral("/dev/orvel-absent");
        if (reader != QLatin1String("none")) {
            sim.emplace();
            device = QString::fromStdString(sim->DevicePath());
            if (reader == QLatin1String("silent"))
                sim->AddFault(sim::Fault::Silent, sim::Match::Exact("K01B"));
            else if (reader == QLatin1String("garbled"))
                sim->AddFault(sim::Fault::BadChecksum, sim::Match::Exact("K01B"));
            else if (reader == QLatin1String("hangs up"))
                sim->AddFault(sim::Fault::HangUp, sim::Match::Exact("K01A0"), 1);
        }
        QVERIFY(WriteAll(m_store, "[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite]\n"
                                  "\"CommNo\"=dword:00000001\n"
                                  "\"BaudRate\"=\"19200,e,8,1\"\n"
                                  "[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite\\Ports]\n"
                                  "\"COM1\"=\"" +
                                      device.toUtf8() + "\"\n"));
        QStringList args;
        if (trace) args << QStringLiteral("--trace");
        const Outcome o =
            run(args, m_store, {QStringLiteral("ORVEL_CARD_WRITE_TEST_CONNECT=1")}, 30000);
        QCOMPARE(o.exitCode, 0);
        // Qt's offscreen platform may add warnings of its own; ours are the
        // program's lines.
        const QStringList lines = o.err.split(u'\n', Qt::SkipEmptyParts);
        const QStringList reasons = lines.filter(QStringLiteral("orvel-card-write: "));
        reason.replace(QStringLiteral("%DEV%"), device).replace(QStringLiteral("%STORE%"), m_store);
        if (reason.isEmpty()) {
            QCOMPARE(reasons, QStringList());
        } else if (reader == QLatin1String("hangs up")) {
            // Then the line's own words, as a hung-up terminal gives them.
            QString eio = QString::fromLocal8Bit(std::strerror(EIO));
            eio[0] = eio[0].toLower();
            QCOMPARE(reasons, QStringList{reason + eio});
            QVERIFY(sim->IsHungUp());
        } else {
            QCOMPARE(reasons, QStringList{reason});
        }
        if (sim) QCOMPARE(sim->Requests().empty(), false);
        const QStringList traced = lines.filter(QStringLiteral(" link "));
        if (!trace) {
            QCOMPARE(traced, QStringList());
            return;
        }
        QVERIFY2(traced.size() >= 6, qPrintable(o.err));
        QVERIFY(traced.first().contains(QStringLiteral("open COM1 ") + device));
        QVERIFY2(!traced
                      .filter(QRegularExpression(QStringLiteral("K01B -> <LF>.*<CR> ok len=16 "
                                                                "\\d+ ms$")))
                      .isEmpty(),
                 qPrintable(o.err));
        QVERIFY(traced.last().contains(QStringLiteral("close COM1 ") + device));
    }

    // A CommNo typed into the store beyond the selector's 1..16: the advice
    // names a number the map takes, and following it works.
    void comNumberBeyondTheSelector()
    {
        QVERIFY(WriteAll(m_store, "[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite]\n"
                                  "\"CommNo\"=dword:00000063\n"));
        const Outcome o =
            run({}, m_store, {QStringLiteral("ORVEL_CARD_WRITE_TEST_CONNECT=1")}, 30000);
        QCOMPARE(o.exitCode, 0);
        const QStringList reasons =
            o.err.split(u'\n', Qt::SkipEmptyParts).filter(QStringLiteral("orvel-card-write: "));
        QCOMPARE(
            reasons,
            QStringList{QStringLiteral(
                "orvel-card-write: COM99 did not open: no such serial device /dev/ttyS98 "
                "(COM99 has no entry in the port map, so it is /dev/ttyS98; COM99 is outside "
                "the selector's COM1 to COM16, which alone can be mapped: pick one of those "
                "in the selector and map it with orvel-card-write --map-port COM1=DEVICE; find "
                "the reader with orvel-card-write --find-reader)")});

        const QRegularExpressionMatch advice =
            QRegularExpression(QStringLiteral("orvel-card-write (--map-port \\S+)=DEVICE"))
                .match(reasons[0]);
        QVERIFY(advice.hasMatch());
        Pty pty;
        const QStringList command = advice.captured(1).split(u' ');
        const Outcome mapped = run({command[0], command[1] + u'=' + pty.path}, m_store);
        QCOMPARE(mapped.err, QString());
        QCOMPARE(mapped.exitCode, 0);
        QCOMPARE(store::ResolveComPort(m_store, 1), pty.path);

        // Mapped by hand past the selector, the advice names that device.
        comms::OpenFailure f;
        f.error = comms::OpenError::Busy;
        f.portNumber = 20;
        f.device = QStringLiteral("/dev/ttyUSB0");
        f.mapped = true;
        QCOMPARE(comms::OpenFailureText(f),
                 QStringLiteral("COM20 did not open: /dev/ttyUSB0 is held by "
                                "another process (close the other program, or the other copy of "
                                "this one, that has it open); COM20 is outside the selector's COM1 "
                                "to COM16, which alone can be mapped: pick one of those in the "
                                "selector and map it with orvel-card-write --map-port "
                                "COM1=/dev/ttyUSB0"));
    }

    // Something other than a regular file at the store's path: every command
    // and the window say what it is in one line, end (no hang on a FIFO),
    // and leave it as it was.
    void storeNotRegular_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("what"); // after "settings store PATH "; %T%: the link's target
        QTest::newRow("FIFO") << "FIFO"
                              << "is a FIFO, not a regular file";
        QTest::newRow("symlink to a root-only file")
            << "symlink"
            << "is a symbolic link to %T%, not a regular file";
        QTest::newRow("dangling symlink")
            << "dangling"
            << "is a symbolic link to %T% (which does not exist), not a regular file";
        QTest::newRow("directory") << "directory"
                                   << "is a directory, not a regular file";
        QTest::newRow("character device") << "character device"
                                          << "is a character device, not a regular file";
        QTest::newRow("larger than 1 MiB") << "large"
                                           << "is larger than 1 MiB (1500000 bytes)";
    }

    void storeNotRegular()
    {
        QFETCH(QString, kind);
        QFETCH(QString, what);
        const QString dir = QFileInfo(m_store).absolutePath();
        const QString target = dir + QStringLiteral("/secret");
        const QByteArray path = QFile::encodeName(m_store);
        int rc = 0;
        if (kind == QLatin1String("FIFO")) {
            rc = ::mkfifo(path.constData(), 0666);
        } else if (kind == QLatin1String("symlink") || kind == QLatin1String("dangling")) {
            if (kind == QLatin1String("symlink")) {
                QVERIFY(WriteAll(target, "root:secret\n"));
                QVERIFY(::chmod(QFile::encodeName(target).constData(), 0600) == 0);
            }
            rc = ::symlink(QFile::encodeName(target).constData(), path.constData());
        } else if (kind == QLatin1String("directory")) {
            rc = ::mkdir(path.constData(), 0755);
        } else if (kind == QLatin1String("character device")) {
            rc = ::mknod(path.constData(), S_IFCHR | 0666, makedev(1, 3)); // what /dev/null is
            if (rc != 0)
                QSKIP(qPrintable(QStringLiteral("this machine refuses mknod: ") +
                                 QString::fromLocal8Bit(std::strerror(errno))));
        } else {
            QVERIFY(WriteAll(m_store, QByteArray(1500000, ';')));
        }
        QCOMPARE(rc, 0);
        const QString before = Snapshot(m_store);
        const QByteArray targetBefore = ReadAll(target);
        const QStringList entries = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden |
                                                        QDir::System | QDir::NoDotAndDotDot);
        const QString problem = QStringLiteral("settings store %1 ").arg(m_store) +
                                QString(what).replace(QStringLiteral("%T%"), target);

        Pty pty;
        struct Case
        {
            QStringList args;
            int exitCode;
            QString line;
        };
        const QList<Case> cases = {
            {{QStringLiteral("--map-port"), QStringLiteral("COM3=") + pty.path},
             1,
             QStringLiteral("orvel-card-write: cannot map COM3: ") + problem},
            {{QStringLiteral("--unmap-port"), QStringLiteral("COM3")},
             1,
             QStringLiteral("orvel-card-write: cannot unmap COM3: ") + problem},
            {{QStringLiteral("--list-ports")},
             1,
             QStringLiteral("orvel-card-write: cannot read the port map: ") + problem},
            // The window, connecting on start and closing again.
            {{},
             0,
             QStringLiteral("orvel-card-write: ") + problem +
                 QStringLiteral("; the window starts with the default settings (COM1, "
                                "19200,e,8,1)")},
        };
        for (const Case &c : cases) {
            const Outcome o = run(
                c.args, m_store,
                c.args.isEmpty() ? QStringList{QStringLiteral("ORVEL_CARD_WRITE_TEST_CONNECT=1")}
                                 : QStringList{},
                30000);
            const QByteArray where = c.args.join(u' ').toLocal8Bit();
            QVERIFY2(o.exitCode == c.exitCode, where + ": " + o.err.toLocal8Bit());
            const QStringList lines =
                o.err.split(u'\n', Qt::SkipEmptyParts).filter(QStringLiteral("settings store"));
            QVERIFY2(lines == QStringList{c.line}, where + ": " + o.err.toLocal8Bit());
            QCOMPARE(Snapshot(m_store), before);
            QCOMPARE(ReadAll(target), targetBefore);
        }
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                     QDir::NoDotAndDotDot),
                 entries);
    }

    // As a user outside dialout (nobody, through setpriv): one true line
    // that says permission denied and how to get in.
    void permissionDenied_data()
    {
        QTest::addColumn<QString>("owner"); // user:group of the store, or of its folder
        QTest::addColumn<int>("mode");      // the store's mode; 0: no store, the folder 2775
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("line"); // %STORE%, %DIR%

        const QString join = QStringLiteral("; members of the group dialout may: join it with "
                                            "'sudo adduser $USER dialout', then log in again");
        const QStringList map{QStringLiteral("--map-port"), QStringLiteral("COM3=%PTY%")};
        QTest::newRow("store the group may write")
            << "root:dialout" << 0664 << map << 1
            << QStringLiteral("orvel-card-write: cannot map COM3: settings store %STORE% may not "
                              "be written by this user: permission denied (mode 0664, owner root, "
                              "group dialout)") +
                   join;
        QTest::newRow("store of root alone")
            << "root:root" << 0644 << map << 1
            << QStringLiteral("orvel-card-write: cannot map COM3: settings store %STORE% may not "
                              "be written by this user: permission denied (mode 0644, owner root, "
                              "group root)");
        QTest::newRow("store the group may read")
            << "root:dialout" << 0640 << QStringList{QStringLiteral("--list-ports")} << 1
            << QStringLiteral("orvel-card-write: cannot read the port map: settings store %STORE% "
                              "cannot be read: permission denied") +
                   join;
        QTest::newRow("no store, folder of the group")
            << "root:dialout" << 0 << map << 1
            << QStringLiteral("orvel-card-write: cannot map COM3: settings store %STORE% cannot "
                              "be written: permission denied on the folder %DIR%") +
                   join;
        QTest::newRow("window")
            << "root:dialout" << 0664 << QStringList() << 0
            << QStringLiteral("orvel-card-write: settings store %STORE% may not be written by this "
                              "user: permission denied (mode 0664, owner root, group dialout)") +
                   join +
                   QStringLiteral("; the window starts with the default settings (COM1, "
                                  "19200,e,8,1)");
    }

    void permissionDenied()
    {
        QFETCH(QString, owner);
        QFETCH(int, mode);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, line);
        if (::geteuid() != 0) QSKIP("needs root, to run the program as nobody");
        if (!::getpwnam("nobody") || !::getgrnam("dialout"))
            QSKIP("no user nobody or group dialout");

        // nobody must reach the store's folder; the folders above are ours.
        const QString dir = QFileInfo(m_store).absolutePath();
        for (const QString &folder : {m_dir.path(), dir})
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        const QByteArray bytes = kSettingsHead;
        const QString ownerUser = owner.section(u':', 0, 0);
        const QString ownerGroup = owner.section(u':', 1, 1);
        const auto chown = [&](const QString &path) {
            return ::chown(QFile::encodeName(path).constData(),
                           ::getpwnam(ownerUser.toLocal8Bit().constData())->pw_uid,
                           ::getgrnam(ownerGroup.toLocal8Bit().constData())->gr_gid) == 0;
        };
        if (mode != 0) {
            QVERIFY(WriteAll(m_store, bytes));
            QVERIFY(chown(m_store));
            QVERIFY(::chmod(QFile::encodeName(m_store).constData(), mode) == 0);
        } else {
            QVERIFY(chown(dir));
            QVERIFY(::chmod(QFile::encodeName(dir).constData(), 02775) == 0);
        }
        const QString before = Snapshot(m_store);

        Pty pty; // a terminal nobody may not open, as a serial device outside dialout
        for (QString &a : args)
            a = Fill(a, pty.path, m_store, dir);
        const Outcome o =
            run(args, m_store,
                args.isEmpty() ? QStringList{QStringLiteral("ORVEL_CARD_WRITE_TEST_CONNECT=1")}
                               : QStringList{},
                30000, QStringLiteral("nobody"));
        QCOMPARE(o.exitCode, exitCode);
        const QStringList lines = o.err.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(args.isEmpty() ? lines.filter(QStringLiteral("settings store")) : lines,
                 QStringList{Fill(line, pty.path, m_store, dir)});
        QCOMPARE(Snapshot(m_store), before);
        if (mode != 0) QCOMPARE(ReadAll(m_store), bytes);
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden),
                 mode != 0 ? QStringList{QStringLiteral("settings.reg")} : QStringList());
    }

    // The default store cannot be made by a user: the line says how to use
    // another and what the package does; following it works.
    void defaultStoreAsUser()
    {
        if (::geteuid() != 0) QSKIP("needs root, to run the program as nobody");
        const passwd *nobody = ::getpwnam("nobody");
        if (!nobody) QSKIP("no user nobody");
        const QString folder = QStringLiteral("/var/lib/orvel-card-write");
        const bool existed = QFileInfo::exists(folder);
        Pty pty;
        const QStringList map{QStringLiteral("--map-port"), QStringLiteral("COM1=") + pty.path};
        const Outcome o = run(map, m_store, {QStringLiteral("-ORVEL_CARD_WRITE_STORE")}, 10000,
                              QStringLiteral("nobody"));
        QCOMPARE(o.exitCode, 1);
        QVERIFY2(o.err.startsWith(QStringLiteral("orvel-card-write: cannot map COM1: settings "
                                                 "store %1/settings.reg ")
                                      .arg(folder)),
                 qPrintable(o.err));
        const QString hint = QStringLiteral(
            "; to use a store of your own, set ORVEL_CARD_WRITE_STORE, for example "
            "ORVEL_CARD_WRITE_STORE=$HOME/.config/orvel-card-write/settings.reg (the package makes "
            "/var/lib/orvel-card-write root:dialout 2775 with the store 0664, which members of the "
            "group dialout may write)\n");
        QVERIFY2(o.err.endsWith(hint), qPrintable(o.err));
        QCOMPARE(QFileInfo::exists(folder), existed);

        // As the hint says, in a folder of nobody's own.
        const QString own = QFileInfo(m_store).absolutePath() + QStringLiteral("/home");
        QVERIFY(QDir().mkpath(own));
        for (const QString &f : {m_dir.path(), QFileInfo(m_store).absolutePath()})
            QVERIFY(::chmod(QFile::encodeName(f).constData(), 0755) == 0);
        QVERIFY(::chown(QFile::encodeName(own).constData(), nobody->pw_uid, nobody->pw_gid) == 0);
        const QString store = own + QStringLiteral("/.config/orvel-card-write/settings.reg");
        const Outcome followed = run(map, store, {}, 10000, QStringLiteral("nobody"));
        QCOMPARE(followed.exitCode, 0);
        QVERIFY2(!followed.err.contains(QStringLiteral("cannot")), qPrintable(followed.err));
        QCOMPARE(store::ResolveComPort(store, 1), pty.path);
    }

    // A store and its folder made by the program as root are the package's:
    // the folder root:dialout 2775, the store root:dialout 0664. A folder
    // that stands keeps its own.
    void storeMadeAsRoot_data()
    {
        QTest::addColumn<QString>("sub"); // the store's folder below the case's folder
        QTest::addColumn<bool>("folderStands");
        QTest::newRow("new folders") << QStringLiteral("a/b") << false;
        QTest::newRow("folder stands") << QString() << true;
    }

    void storeMadeAsRoot()
    {
        QFETCH(QString, sub);
        QFETCH(bool, folderStands);
        if (::geteuid() != 0) QSKIP("needs root");
        const group *dialout = ::getgrnam("dialout");
        const gid_t gid = dialout ? dialout->gr_gid : 0;
        const QString base = QFileInfo(m_store).absolutePath();
        const QString folder = sub.isEmpty() ? base : base + u'/' + sub;
        QVERIFY(::chmod(QFile::encodeName(base).constData(), 0700) == 0);
        const QString store = folder + QStringLiteral("/settings.reg");
        Pty pty;
        const Outcome o =
            run({QStringLiteral("--map-port"), QStringLiteral("COM1=") + pty.path}, store);
        QCOMPARE(o.err, QString());
        QCOMPARE(o.exitCode, 0);
        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
        if (folderStands) {
            QCOMPARE(st.st_mode & 07777, mode_t(0700));
        } else {
            QCOMPARE(st.st_uid, uid_t(0));
            QCOMPARE(st.st_gid, gid);
            QCOMPARE(st.st_mode & 07777, mode_t(02775));
            // Only the store's own folder; those above are the umask's.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            QCOMPARE(::stat(QFile::encodeName(base + QStringLiteral("/a")).constData(), &st), 0);
            QCOMPARE(st.st_mode & 07777, mode_t(0777 & ~mask));
        }
        QCOMPARE(::stat(QFile::encodeName(store).constData(), &st), 0);
        QCOMPARE(st.st_uid, uid_t(0));
        QCOMPARE(st.st_gid, gid);
        QCOMPARE(st.st_mode & 07777, mode_t(0664));
    }

    // Without a display the window cannot open: one line and status 1,
    // while the commands still work.
    void noDisplay_data()
    {
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<QString>("line");
        QTest::newRow("no display")
            << QStringList{QStringLiteral("-DISPLAY"), QStringLiteral("-WAYLAND_DISPLAY")}
            << QStringLiteral("orvel-card-write: no display: run it in a desktop session, or under "
                              "xvfb-run");
        QTest::newRow("display that does not answer")
            << QStringList{QStringLiteral("DISPLAY=:9999"), QStringLiteral("-WAYLAND_DISPLAY")}
            << QStringLiteral("orvel-card-write: cannot connect to the display :9999: run it in a "
                              "desktop session, or under xvfb-run");
    }

    // The ledger's options as the command line takes or refuses them; the
    // refusals start no window.
    void ledgerOptions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("err"); // the first line of standard error

        const QString prefix = QStringLiteral("orvel-card-write: ");
        const QString hint = QStringLiteral(" (--help lists the options)");
        QTest::newRow("password in the URI")
            << QStringList{"--ledger", "postgresql://clerk:s3cret@db.example/cards"} << 2
            << prefix +
                   "--ledger: the ledger URI holds a password, which is never kept in a "
                   "URI: put it in PostgreSQL's password file (~/.pgpass, or the file "
                   "PGPASSFILE names) or use peer authentication" +
                   hint;
        QTest::newRow("password as a URI keyword")
            << QStringList{"--ledger=postgresql:///cards?password=x", "--export-csv", "-"} << 2
            << prefix +
                   "--ledger: the ledger URI holds a password, which is never kept in a "
                   "URI: put it in PostgreSQL's password file (~/.pgpass, or the file "
                   "PGPASSFILE names) or use peer authentication" +
                   hint;
        QTest::newRow("ledger without a target")
            << QStringList{"--ledger"} << 2 << prefix + "--ledger: needs a TARGET" + hint;
        QTest::newRow("ledger whose target was forgotten")
            << QStringList{"--ledger", "--desk", "front"} << 2
            << prefix + "--ledger: needs a TARGET" + hint;
        QTest::newRow("blank desk")
            << QStringList{"--desk", " "} << 2
            << prefix +
                   "--desk: ' ' is no desk name: 1 to 64 characters, no control "
                   "characters, no spaces around" +
                   hint;
        QTest::newRow("desk with a line break")
            << QStringList{"--desk", "front\ndesk"} << 2
            << prefix +
                   "--desk: 'front?desk' is no desk name: 1 to 64 characters, no control "
                   "characters, no spaces around" +
                   hint;
        QTest::newRow("export without a ledger")
            << QStringList{"--export-csv", "-"} << 2
            << prefix + "--export-csv: needs --ledger TARGET" + hint;
        QTest::newRow("export with the ledger off")
            << QStringList{"--ledger", "NONE", "--export-csv", "-"} << 2
            << prefix + "--export-csv: needs --ledger TARGET" + hint;
        QTest::newRow("export of a missing ledger")
            << QStringList{"--ledger", "%DIR%/absent.db", "--export-csv", "%DIR%/out.csv"} << 1
            << prefix + "cannot export the ledger: ledger %DIR%/absent.db: " + Enoent();
        QTest::newRow("creation without a ledger")
            << QStringList{"--create-ledger"} << 2
            << prefix + "--create-ledger: needs --ledger TARGET" + hint;
        QTest::newRow("check with the ledger off")
            << QStringList{"--ledger", "none", "--check-ledger"} << 2
            << prefix + "--check-ledger: needs --ledger TARGET" + hint;
        QTest::newRow("check of a missing ledger")
            << QStringList{"--ledger", "%DIR%/absent.db", "--check-ledger"} << 1
            << prefix + "cannot check the ledger: ledger %DIR%/absent.db: does not exist; create "
                        "one with: orvel-card-write --ledger '%DIR%/absent.db' --create-ledger";
        QTest::newRow("export of a folder")
            << QStringList{"--ledger", "%DIR%", "--export-csv", "-"} << 1
            << prefix + "cannot export the ledger: ledger %DIR%: is a directory, not a ledger "
                        "file";
    }

    void ledgerOptions()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, err);
        const QString dir = QFileInfo(m_store).path();
        for (QString &arg : args)
            arg.replace(QStringLiteral("%DIR%"), dir);
        const Outcome o = run(args, m_store);
        QCOMPARE(o.exitCode, exitCode);
        QCOMPARE(o.err.section(u'\n', 0, 0), err.replace(QStringLiteral("%DIR%"), dir));
        QCOMPARE(o.out, QString());
        QVERIFY(!QFile::exists(dir + QStringLiteral("/absent.db")));
        QVERIFY(!QFile::exists(dir + QStringLiteral("/out.csv")));
    }

    // Every row, to a file or to standard output, as RFC 4180 CSV.
    void exportCsv()
    {
        const QString dir = QFileInfo(m_store).path();
        const QString db = dir + QStringLiteral("/ledger.db");
        {
            QString why;
            QVERIFY2(ledger::Ledger::Create(*ledger::ParseTarget(db, &why), &why), qPrintable(why));
            const auto l = ledger::Ledger::Open(*ledger::ParseTarget(db, &why),
                                                QStringLiteral("front desk, \"east\""));
            QVERIFY2(l->usable(), qPrintable(l->reason()));
            const auto one = l->ClaimId(0, QStringLiteral("0a"), QStringLiteral("0000abcd"));
            QVERIFY(l->MarkIssued(one.id, QStringLiteral("0A0000ABCD"),
                                  QStringLiteral("00148C40 FF8A5F00 3C2D1E48"),
                                  QStringLiteral("00012345"), &why));
            const auto two = l->ClaimId(0, QStringLiteral("0A"), QStringLiteral("0000ABCE"));
            QVERIFY(l->MarkError(two.id, QStringLiteral("block 1 refused"),
                                 QStringLiteral("00148C40 FF8A5F00"), &why));
        }
        const Outcome toStdout = run({"--ledger", db, "--export-csv", "-"}, m_store);
        QCOMPARE(toStdout.exitCode, 0);
        QCOMPARE(toStdout.err, QString());
        const QStringList lines = toStdout.out.split(QStringLiteral("\r\n"));
        QCOMPARE(lines.size(), 4); // header, two rows, and nothing after the last CR LF
        QCOMPARE(lines[0], QStringLiteral("id,mode,site,data,state,replaces,blocks,read_back,"
                                          "reason,desk,reader_serial,claimed_at,finished_at,"
                                          "previous,dec10,w26"));
        QVERIFY2(lines[1].startsWith(QStringLiteral(
                     "1,0,0A,0000ABCD,issued,,00148C40 FF8A5F00 3C2D1E48,0A0000ABCD,,"
                     "\"front desk, \"\"east\"\"\",00012345,")),
                 qPrintable(lines[1]));
        QVERIFY2(lines[2].startsWith(QStringLiteral("2,0,0A,0000ABCE,error,,00148C40 FF8A5F00,,"
                                                    "block 1 refused,")),
                 qPrintable(lines[2]));
        QCOMPARE(lines[3], QString());

        const QString file = dir + QStringLiteral("/rows.csv");
        const Outcome toFile = run({"--ledger", db, "--export-csv", file}, m_store);
        QCOMPARE(toFile.exitCode, 0);
        QCOMPARE(toFile.out, QString());
        QCOMPARE(QString::fromUtf8(ReadAll(file)), toStdout.out);
    }

    // A ledger is made only by --create-ledger, which refuses a target that
    // holds one; --check-ledger finds the key's faults, which the opening's
    // check of index names alone would not: a non-unique index under the
    // unique one's name, and one ID on two issued rows.
    void createAndCheckLedger()
    {
        const QString dir = QFileInfo(m_store).path();
        const QString db = dir + QStringLiteral("/made.db");
        const Outcome made = run({"--ledger", db, "--create-ledger"}, m_store);
        QCOMPARE(made.exitCode, 0);
        QCOMPARE(made.out, QStringLiteral("ledger %1 created\n").arg(db));
        QCOMPARE(made.err, QString());
        const Outcome again = run({"--ledger", db, "--create-ledger"}, m_store);
        QCOMPARE(again.exitCode, 1);
        QVERIFY2(
            again.err.startsWith(
                QStringLiteral("orvel-card-write: cannot create the ledger: ledger %1: ").arg(db)),
            qPrintable(again.err));

        QString why;
        {
            const auto l = ledger::Ledger::Open(*ledger::ParseTarget(db, &why), QString());
            QVERIFY2(l->usable(), qPrintable(l->reason()));
            const auto one = l->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000042"));
            QVERIFY(l->MarkIssued(one.id, QString(), QString(), QString(), &why));
        }
        const Outcome sound = run({"--ledger", db, "--check-ledger"}, m_store);
        QCOMPARE(sound.exitCode, 0);
        QCOMPARE(sound.out, QStringLiteral("ledger %1 is sound\n").arg(db));

        {
            auto raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
            raw.setDatabaseName(db);
            QVERIFY(raw.open());
            QSqlQuery q(raw);
            QVERIFY(q.exec(QStringLiteral("DROP INDEX cards_live_id")));
            QVERIFY(
                q.exec(QStringLiteral("CREATE INDEX cards_live_id ON cards (mode, site, data)")));
            QVERIFY(q.exec(QStringLiteral(
                "INSERT INTO cards (mode, site, data, state, desk, claimed_at) "
                "SELECT mode, site, data, state, desk, claimed_at FROM cards WHERE id = 1")));
            q.finish();
            raw.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("raw"));
        const Outcome faulty = run({"--ledger", db, "--check-ledger"}, m_store);
        QCOMPARE(faulty.exitCode, 1);
        QVERIFY2(faulty.err.contains(QStringLiteral("orvel-card-write: fault: ")),
                 qPrintable(faulty.err));
        QVERIFY2(faulty.err.contains(QStringLiteral("0A 00000042")) ||
                     faulty.err.contains(QStringLiteral("0A, 00000042")) ||
                     faulty.err.contains(QStringLiteral("00000042")),
                 qPrintable(faulty.err));
        QVERIFY2(faulty.err.contains(QStringLiteral("is faulty")), qPrintable(faulty.err));
    }

    // The export never writes through a symbolic link, nor creates the
    // target of a dangling one.
    void exportNeverFollowsALink()
    {
        const QString dir = QFileInfo(m_store).path();
        const QString db = dir + QStringLiteral("/ledger.db");
        QString why;
        QVERIFY2(ledger::Ledger::Create(*ledger::ParseTarget(db, &why), &why), qPrintable(why));
        const QString kept = dir + QStringLiteral("/kept.txt");
        QVERIFY(WriteAll(kept, "kept\n"));
        QVERIFY(QFile::link(kept, dir + QStringLiteral("/to-kept.csv")));
        QVERIFY(QFile::link(dir + QStringLiteral("/nowhere.txt"),
                            dir + QStringLiteral("/dangling.csv")));
        for (const char *name : {"/to-kept.csv", "/dangling.csv"}) {
            const QString link = dir + QLatin1String(name);
            const Outcome o = run({"--ledger", db, "--export-csv", link}, m_store);
            QCOMPARE(o.exitCode, 1);
            QCOMPARE(o.err, QStringLiteral("orvel-card-write: cannot write %1: is a symbolic "
                                           "link, which is not followed\n")
                                .arg(link));
        }
        QCOMPARE(ReadAll(kept), QByteArray("kept\n"));
        QVERIFY(!QFile::exists(dir + QStringLiteral("/nowhere.txt")));
    }

    // The export never goes into the ledger's own files while a desk
    // writes into them, however they are named, nor into anything but a
    // regular file of one name; what stands there is left as it was.
    void exportNeverIntoTheLedger_data()
    {
        QTest::addColumn<QString>("file"); // %DIR%: the ledger's folder
        QTest::addColumn<QString>("reason");
        // clang-format off
        QTest::newRow("the ledger") << "%DIR%/ledger.db" << "is the ledger %DIR%/ledger.db itself";
        QTest::newRow("its WAL") << "%DIR%/ledger.db-wal" << "is the ledger's journal file";
        QTest::newRow("its shared memory") << "%DIR%/ledger.db-shm" << "is the ledger's journal file";
        QTest::newRow("its rollback journal, not there yet") << "%DIR%/ledger.db-journal" << "is the ledger's journal file";
        QTest::newRow("another spelling") << "%DIR%/x/../ledger.db" << "is the ledger";
        QTest::newRow("a folder linked to its folder") << "%DIR%/via/ledger.db" << "is the ledger";
        QTest::newRow("a hard link to it") << "%DIR%/hard.csv" << "is the ledger %DIR%/ledger.db itself";
        QTest::newRow("a FIFO") << "%DIR%/fifo.csv" << "is a FIFO";
        QTest::newRow("a socket") << "%DIR%/socket.csv" << "is a socket";
        QTest::newRow("a device") << "/dev/null" << "is a character device";
        // clang-format on
    }

    void exportNeverIntoTheLedger()
    {
        QFETCH(QString, file);
        QFETCH(QString, reason);
        const QString dir = QFileInfo(m_store).absolutePath();
        const QString db = dir + QStringLiteral("/ledger.db");
        QString why;
        QVERIFY2(ledger::Ledger::Create(*ledger::ParseTarget(db, &why), &why), qPrintable(why));
        // A desk at work on it: the ledger open, its WAL and shared memory there.
        const auto desk = ledger::Ledger::Open(*ledger::ParseTarget(db, &why), QString());
        QVERIFY2(desk->usable(), qPrintable(desk->reason()));
        QCOMPARE(desk->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000001")).result,
                 ledger::Ledger::Claim::Result::Claimed);
        QVERIFY(QDir(dir).mkdir(QStringLiteral("x")));
        QVERIFY(QFile::link(dir, dir + QStringLiteral("/via")));
        file.replace(QStringLiteral("%DIR%"), dir);
        reason.replace(QStringLiteral("%DIR%"), dir);
        int socketFd = -1;
        if (file.endsWith(QLatin1String("/hard.csv"))) {
            QCOMPARE(::link(QFile::encodeName(db).constData(), QFile::encodeName(file).constData()),
                     0);
        } else if (file.endsWith(QLatin1String("/fifo.csv"))) {
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0664), 0);
        } else if (file.endsWith(QLatin1String("/socket.csv"))) {
            socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            const QByteArray native = QFile::encodeName(file);
            QVERIFY(native.size() < qsizetype(sizeof a.sun_path));
            std::memcpy(a.sun_path, native.constData(), size_t(native.size()));
            QCOMPARE(::bind(socketFd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        }
        struct stat before = {};
        const bool existed = ::lstat(QFile::encodeName(file).constData(), &before) == 0;

        const Outcome o =
            run({QStringLiteral("--ledger"), db, QStringLiteral("--export-csv"), file}, m_store);
        if (socketFd >= 0) ::close(socketFd);
        QCOMPARE(o.exitCode, 1);
        QVERIFY2(o.err.contains(reason) && o.err.count(u'\n') == 1, qPrintable(o.err));

        struct stat after = {};
        QCOMPARE(::lstat(QFile::encodeName(file).constData(), &after) == 0, existed);
        // Not replaced (a rename gives a new inode); the ledger's own files
        // change only as the ledger does.
        if (existed) {
            QCOMPARE(after.st_ino, before.st_ino);
            QCOMPARE(after.st_mode, before.st_mode);
            QCOMPARE(after.st_rdev, before.st_rdev);
        }
        // The desk goes on: its row is there, and it claims the next.
        QCOMPARE(desk->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000002")).result,
                 ledger::Ledger::Claim::Result::Claimed);
        QCOMPARE(desk->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000001")).result,
                 ledger::Ledger::Claim::Result::Taken);
    }

    // A disk that fills in the middle of the export leaves the file that
    // was there byte for byte, and nothing beside it; exit status 1 with
    // what the system said.
    void exportOnAFullDisk()
    {
        if (!testfs::SmallFs::CanMount()) QSKIP("needs root to mount a small tmpfs");
        const QString dir = QFileInfo(m_store).absolutePath();
        const QString db = dir + QStringLiteral("/ledger.db");
        {
            QString why;
            QVERIFY2(ledger::Ledger::Create(*ledger::ParseTarget(db, &why), &why), qPrintable(why));
            const auto l = ledger::Ledger::Open(*ledger::ParseTarget(db, &why), QString());
            for (int n = 1; n <= 60; ++n)
                QCOMPARE(l->ClaimId(0, QStringLiteral("0A"),
                                    QStringLiteral("%1").arg(n, 8, 10, QLatin1Char('0')))
                             .result,
                         ledger::Ledger::Claim::Result::Claimed);
        }
        const testfs::SmallFs full(4096);
        QVERIFY2(full.mounted(), qPrintable(full.error()));
        const QString file = full.path() + QStringLiteral("/rows.csv");
        const QByteArray kept = "the export of yesterday\r\n";
        QVERIFY(WriteAll(file, kept));
        const Outcome o =
            run({QStringLiteral("--ledger"), db, QStringLiteral("--export-csv"), file}, m_store);
        QCOMPARE(o.exitCode, 1);
        QVERIFY2(o.err.startsWith(QStringLiteral("orvel-card-write: cannot export the ledger: ")) &&
                     o.err.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))) &&
                     o.err.count(u'\n') == 1,
                 qPrintable(o.err));
        QCOMPARE(ReadAll(file), kept);
        QCOMPARE(
            QDir(full.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("rows.csv")});

        // The same export where it fits replaces the file whole.
        const Outcome fits =
            run({QStringLiteral("--ledger"), db, QStringLiteral("--export-csv"), m_store + ".csv"},
                m_store);
        QCOMPARE(fits.exitCode, 0);
        QCOMPARE(ReadAll(m_store + ".csv").count("\r\n"), 61);
    }

    // Standard output that takes nothing (/dev/full) fails the export.
    void exportToAFullStandardOutput()
    {
        const QString dir = QFileInfo(m_store).absolutePath();
        const QString db = dir + QStringLiteral("/ledger.db");
        QString why;
        QVERIFY2(ledger::Ledger::Create(*ledger::ParseTarget(db, &why), &why), qPrintable(why));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORVEL_CARD_WRITE_STORE"), m_store);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.setStandardOutputFile(QStringLiteral("/dev/full"));
        p.start(
            QStringLiteral(ORVEL_CARD_WRITE_EXE),
            {QStringLiteral("--ledger"), db, QStringLiteral("--export-csv"), QStringLiteral("-")});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        QVERIFY2(err.startsWith(QStringLiteral("orvel-card-write: cannot export the ledger: ")) &&
                     err.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))),
                 qPrintable(err));
    }

    // The window's start with a ledger named in the store or on the command
    // line: neither creates a file, a link named in the store
    // is refused and left as it is, and "--ledger none" turns the store's
    // ledger off for the run.
    void ledgerAtStart_data()
    {
        QTest::addColumn<QString>("stored"); // the store's Ledger value; empty: none
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("complaint"); // part of the ledger line on stderr; empty: none
        QTest::addColumn<bool>("created");      // new.db exists afterwards

        QTest::newRow("store names a link")
            << "%DIR%/link.db" << QStringList() << "is a symbolic link" << false;
        QTest::newRow("store holds no text")
            << "dword:00000001" << QStringList() << "the value Ledger is not a text" << false;
        QTest::newRow("store names a missing file")
            << "%DIR%/new.db" << QStringList() << "does not exist" << false;
        // Opening never creates a ledger, whoever names it.
        QTest::newRow("command line names a missing file")
            << "" << QStringList{"--ledger", "%DIR%/new.db", "--desk", "bench"}
            << "does not exist; create one with: orvel-card-write --ledger " << false;
        QTest::newRow("command line wins over the store")
            << "%DIR%/link.db" << QStringList{"--ledger", "%DIR%/new.db"}
            << "new.db: does not exist" << false;
        QTest::newRow("none turns the store's ledger off")
            << "%DIR%/link.db" << QStringList{"--ledger", "none"} << "" << false;
    }

    void ledgerAtStart()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, args);
        QFETCH(QString, complaint);
        QFETCH(bool, created);
        const QString dir = QFileInfo(m_store).path();
        const QString real = dir + QStringLiteral("/real.db");
        {
            QString why;
            QVERIFY2(ledger::Ledger::Create(*ledger::ParseTarget(real, &why), &why),
                     qPrintable(why));
            const auto l = ledger::Ledger::Open(*ledger::ParseTarget(real, &why), QString());
            QVERIFY2(l->usable(), qPrintable(l->reason()));
        }
        QVERIFY(QFile::link(real, dir + QStringLiteral("/link.db")));
        const QString before = Snapshot(real);
        QByteArray store = "[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite]\n";
        if (stored.startsWith(QLatin1String("dword:")))
            store += "\"Ledger\"=" + stored.toUtf8() + "\n";
        else if (!stored.isEmpty())
            store +=
                "\"Ledger\"=\"" + stored.replace(QStringLiteral("%DIR%"), dir).toUtf8() + "\"\n";
        QVERIFY(WriteAll(m_store, store));
        for (QString &arg : args)
            arg.replace(QStringLiteral("%DIR%"), dir);

        const Outcome o =
            run(args, m_store, {QStringLiteral("ORVEL_CARD_WRITE_TEST_CONNECT=1")}, 30000);
        QCOMPARE(o.exitCode, 0);
        const QStringList ledgerLines = o.err.split(u'\n', Qt::SkipEmptyParts)
                                            .filter(QStringLiteral("orvel-card-write: ledger"));
        if (complaint.isEmpty()) {
            QCOMPARE(ledgerLines, QStringList());
        } else {
            QCOMPARE(ledgerLines.size(), 1);
            QVERIFY2(ledgerLines[0].contains(complaint), qPrintable(ledgerLines[0]));
        }
        QCOMPARE(QFile::exists(dir + QStringLiteral("/new.db")), created);
        if (created) {
            struct stat st
            {
            };
            QCOMPARE(::stat(QFile::encodeName(dir + QStringLiteral("/new.db")).constData(), &st),
                     0);
            QCOMPARE(st.st_mode & 07777, mode_t(0664));
        }
        QCOMPARE(Snapshot(real), before);
        QCOMPARE(QFile::symLinkTarget(dir + QStringLiteral("/link.db")), real);
    }

    // Every reason also reaches the journal when standard error is no
    // terminal, as when the desktop starts the window. syslog(3) itself is
    // asked to repeat what it is handed on standard error (LOG_PERROR, through
    // ORVEL_CARD_WRITE_TEST_SYSLOG_ECHO): its line "orvel-card-write[PID]:
    // ..." shows that openlog took the tag and syslog the reason, on a
    // machine that keeps no journal. The delivery to /dev/log is glibc's.
    void reasonsReachTheJournal_data()
    {
        QTest::addColumn<QByteArray>("baudRate");
        QTest::addColumn<bool>("terminal"); // standard error is a pty
        QTest::addColumn<QStringList>("reasons");

        const QString refused = QStringLiteral(
            "COM1 did not open: no such serial device /dev/orvel-absent (the port map gives COM1 "
            "-> /dev/orvel-absent; is the reader plugged in? find it with orvel-card-write "
            "--find-reader)");
        QTest::newRow("a refused open")
            << QByteArray("19200,e,8,1") << false << QStringList{refused};
        QTest::newRow("a line settings text that does not parse")
            << QByteArray("19200,x,8,1") << false
            << QStringList{QStringLiteral("settings store %STORE%, line 3: BaudRate "
                                          "\"19200,x,8,1\" is not line settings such as "
                                          "\"19200,e,8,1\" (baud, parity n, e, o, m or s, data "
                                          "bits 5 to 8, stop bits 1, 1.5 or 2); the port keeps the "
                                          "line state it has"),
                           refused};
        QTest::newRow("standard error a terminal")
            << QByteArray("19200,e,8,1") << true << QStringList{refused};
    }

    void reasonsReachTheJournal()
    {
        QFETCH(QByteArray, baudRate);
        QFETCH(bool, terminal);
        QFETCH(QStringList, reasons);
        QVERIFY(WriteAll(m_store, "[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite]\n"
                                  "\"CommNo\"=dword:00000001\n"
                                  "\"BaudRate\"=\"" +
                                      baudRate +
                                      "\"\n"
                                      "[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite\\Ports]\n"
                                      "\"COM1\"=\"/dev/orvel-absent\"\n"));
        for (QString &reason : reasons)
            reason.replace(QStringLiteral("%STORE%"), m_store);
        Pty pty;
        if (terminal) {
            QVERIFY(!pty.path.isEmpty());
            QVERIFY(::fcntl(pty.master, F_SETFL, ::fcntl(pty.master, F_GETFL) | O_NONBLOCK) == 0);
        }
        const Outcome o = run({}, m_store,
                              {QStringLiteral("ORVEL_CARD_WRITE_TEST_CONNECT=1"),
                               QStringLiteral("ORVEL_CARD_WRITE_TEST_SYSLOG_ECHO=1")},
                              30000, {}, terminal ? pty.slave : -1);
        QCOMPARE(o.exitCode, 0);
        const QString err = terminal ? Drain(pty.master) : o.err;
        const QStringList lines = err.split(u'\n', Qt::SkipEmptyParts);
        QStringList printed;
        for (const QString &reason : reasons)
            printed << QStringLiteral("orvel-card-write: ") + reason;
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^orvel-card-write: "))), printed);
        // The journal's lines, as syslog(3) formats them.
        static const QRegularExpression tagged(QStringLiteral("^orvel-card-write\\[(\\d+)\\]: "));
        QStringList journal;
        for (const QString &line : lines)
            if (const auto m = tagged.match(line); m.hasMatch())
                journal << line.mid(m.capturedLength());
        QCOMPARE(journal, terminal ? QStringList() : reasons);
    }

    // SIGTERM, SIGINT and SIGHUP end a connected window as its close button
    // does: the port closed and its lock file given back, exit status 0.
    void signalClosesTheWindow_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void signalClosesTheWindow()
    {
        QFETCH(int, signal);
        sim::ReaderSim reader;
        const QString device = QString::fromStdString(reader.DevicePath());
        QVERIFY(WriteAll(m_store, "[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite]\n"
                                  "\"CommNo\"=dword:00000001\n"
                                  "[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite\\Ports]\n"
                                  "\"COM1\"=\"" +
                                      device.toUtf8() + "\"\n"));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORVEL_CARD_WRITE_STORE"), m_store);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ORVEL_CARD_WRITE_TEST_CONNECT"), QStringLiteral("stay"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(ORVEL_CARD_WRITE_EXE), {});
        QVERIFY(p.waitForStarted());
        // Connected: the reader was identified and the port is held.
        QTRY_VERIFY_WITH_TIMEOUT(
            !reader.Requests().empty() && !LockFiles(device, p.processId()).isEmpty(), 30000);
        const qint64 pid = p.processId();
        QTest::qWait(500); // the page change after the connect
        QVERIFY(p.state() == QProcess::Running);
        QCOMPARE(::kill(pid_t(p.processId()), signal), 0);
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            QFAIL("the window did not end");
        }
        const QStringList left = LockFiles(device, pid);
        for (const QString &path : left) // not to mislead a later run
            QFile::remove(path);
        QCOMPARE(left, QStringList());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        const QStringList reasons = QString::fromLocal8Bit(p.readAllStandardError())
                                        .split(u'\n', Qt::SkipEmptyParts)
                                        .filter(QStringLiteral("orvel-card-write: "));
        QCOMPARE(reasons, QStringList());
    }

    // A BaudRate text that does not parse is named, and the connect goes on
    // with the port's line state: the reader answers and the settings are
    // saved after it, as after any connect that identified a reader.
    void unparsableLineSettingsConnect()
    {
        sim::ReaderSim reader;
        const QString device = QString::fromStdString(reader.DevicePath());
        QVERIFY(WriteAll(m_store, "[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite]\n"
                                  "\"CommNo\"=dword:00000001\n"
                                  "\"BaudRate\"=\"115200,e,9,1\"\n"
                                  "[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite\\Ports]\n"
                                  "\"COM1\"=\"" +
                                      device.toUtf8() + "\"\n"));
        const QString before = Snapshot(m_store);
        const Outcome o =
            run({}, m_store, {QStringLiteral("ORVEL_CARD_WRITE_TEST_CONNECT=1")}, 30000);
        QCOMPARE(o.exitCode, 0);
        QCOMPARE(
            o.err.split(u'\n', Qt::SkipEmptyParts).filter(QStringLiteral("orvel-card-write: ")),
            QStringList{
                QStringLiteral(
                    "orvel-card-write: settings store %1, line 3: BaudRate \"115200,e,9,1\" is not "
                    "line settings such as \"19200,e,8,1\" (baud, parity n, e, o, m or s, data "
                    "bits 5 to 8, stop bits 1, 1.5 or 2); the port keeps the line state it has")
                    .arg(m_store)});
        QVERIFY(!reader.Requests().empty());
        QVERIFY2(Snapshot(m_store) != before, "the settings were not saved after the connect");
        QVERIFY(ReadAll(m_store).contains("\"BaudRate\"=\"115200,e,9,1\"\n"));
    }

    // A file the export cannot write is named with what the system said
    // about it, or about its folder when that is what refused.
    void exportRefused_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("asUser");
        QTest::addColumn<QString>("line"); // %DIR%: the test's folder
        QTest::newRow("missing folder")
            << "%DIR%/no/such/rows.csv" << QString()
            << "orvel-card-write: cannot write %DIR%/no/such/rows.csv: its folder %DIR%/no/such: " +
                   Enoent();
        QTest::newRow("a file of the system, as a user")
            << "/proc/version"
            << "nobody"
            << "orvel-card-write: cannot write /proc/version: " +
                   QString::fromLocal8Bit(std::strerror(EACCES)).toLower();
        // Root may open it: the refusal is its folder's, for the new file
        // that was to replace it, and is said so.
        QTest::newRow("a file of the system, as root")
            << "/proc/version"
            << "root"
            << "orvel-card-write: cannot export the ledger: /proc/version cannot be written: a "
               "new file beside it, which its folder /proc refused: ";
    }

    void exportRefused()
    {
        QFETCH(QString, file);
        QFETCH(QString, asUser);
        QFETCH(QString, line);
        const bool root = ::geteuid() == 0;
        if (asUser == QLatin1String("root") && !root) QSKIP("needs root");
        if (asUser == QLatin1String("nobody") && !::getpwnam("nobody")) QSKIP("no user nobody");
        const QString dir = QFileInfo(m_store).absolutePath();
        const QString db = dir + QStringLiteral("/ledger.db");
        {
            QString why;
            QVERIFY2(ledger::Ledger::Create(*ledger::ParseTarget(db, &why), &why), qPrintable(why));
            const auto l = ledger::Ledger::Open(*ledger::ParseTarget(db, &why), QString());
            QVERIFY2(l->usable(), qPrintable(l->reason()));
        }
        // nobody must reach the ledger; the folders above are ours.
        for (const QString &folder : {m_dir.path(), dir})
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        file.replace(QStringLiteral("%DIR%"), dir);
        line.replace(QStringLiteral("%DIR%"), dir);
        const Outcome o =
            run({QStringLiteral("--ledger"), db, QStringLiteral("--export-csv"), file}, m_store, {},
                10000, asUser == QLatin1String("nobody") && root ? asUser : QString());
        QCOMPARE(o.exitCode, 1);
        QVERIFY2(o.err.startsWith(line) && o.err.count(u'\n') == 1, qPrintable(o.err));
        // Never the guess that the file itself is missing.
        QVERIFY2(!o.err.contains(file + QStringLiteral(": ") + Enoent()), qPrintable(o.err));
    }

    void noDisplay()
    {
        QFETCH(QStringList, env);
        QFETCH(QString, line);
        env << QStringLiteral("-QT_QPA_PLATFORM");
        const Outcome window = run({}, m_store, env);
        QCOMPARE(window.err, line + u'\n');
        QCOMPARE(window.exitCode, 1);

        Pty pty;
        for (const QStringList &args :
             {QStringList{QStringLiteral("--version")}, QStringList{QStringLiteral("--help")},
              QStringList{QStringLiteral("--map-port"), QStringLiteral("COM2=") + pty.path},
              QStringList{QStringLiteral("--list-ports")},
              QStringList{QStringLiteral("--unmap-port"), QStringLiteral("COM2")}}) {
            const Outcome o = run(args, m_store, env);
            QVERIFY2(o.exitCode == 0 && o.err.isEmpty(),
                     qPrintable(args.join(u' ') + QStringLiteral(": ") + o.err));
        }
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
