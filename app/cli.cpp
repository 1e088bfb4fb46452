#include "app/cli.h"

#include "app/settingsstore.h"
#include "ledger/deskledger.h"
#include "ledger/ledger.h"
#include "ledger/target.h"
#include "link/seriallink.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSerialPortInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ORVEL_VERSION
#define ORVEL_VERSION "unknown"
#endif

namespace cli {

namespace {

constexpr char kProgram[] = "orvel-card-write";
constexpr char kDeviceGroup[] = "dialout"; // owns the serial devices on Debian

const QString kUsage = QStringLiteral(
    "Usage: orvel-card-write [--trace] [--ledger TARGET] [--desk NAME] | --list-ports | "
    "--map-port COMn=DEVICE | --unmap-port COMn | --ledger TARGET --export-csv FILE|- | --help | "
    "--version");

// Qt's own window options, which the application object takes from the
// command line; the session manager restarts a program with -session.
struct QtOption
{
    const char *name;
    bool takesValue;
};
constexpr QtOption kQtOptions[] = {
    {"platform", true},        {"platformpluginpath", true},
    {"platformtheme", true},   {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowicon", true},
    {"qwindowtitle", true},    {"style", true},
    {"stylesheet", true},      {"session", true},
    {"display", true},         {"geometry", true},
    {"reverse", false},        {"widgetcount", false},
    {"nograb", false},         {"dograb", false},
    {"sync", false},
};

void Print(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = (text + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void Out(const QString &text)
{
    Print(stdout, text);
}

void Fail(const QString &text)
{
    Print(stderr, QLatin1String(kProgram) + QStringLiteral(": ") + text);
}

QString ComName(int n)
{
    return QStringLiteral("COM%1").arg(n);
}

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

Invocation Usage(const QString &what, bool usageLine = true)
{
    Invocation inv;
    inv.command = Command::UsageError;
    inv.usageError = what;
    inv.usageLine = usageLine;
    return inv;
}

// A Qt window option at args[i]; moves i over its value.
bool SkipQtOption(const QStringList &args, qsizetype &i)
{
    QString arg = args[i];
    if (!arg.startsWith(QLatin1Char('-'))) return false;
    arg.remove(0, arg.startsWith(QStringLiteral("--")) ? 2 : 1);
    const qsizetype eq = arg.indexOf(QLatin1Char('='));
    const QString name = eq < 0 ? arg : arg.left(eq);
    for (const QtOption &option : kQtOptions) {
        if (name != QLatin1String(option.name)) continue;
        if (option.takesValue && eq < 0) {
            if (i + 1 >= args.size()) return false;
            ++i;
        }
        if (!option.takesValue && eq >= 0) return false;
        return true;
    }
    return false;
}

QString HelpText()
{
    return QStringLiteral(
               "Usage: orvel-card-write [--trace]\n"
               "  or:  orvel-card-write [--trace] --ledger TARGET [--desk NAME]\n"
               "  or:  orvel-card-write --list-ports\n"
               "  or:  orvel-card-write --map-port COMn=DEVICE\n"
               "  or:  orvel-card-write --unmap-port COMn\n"
               "  or:  orvel-card-write --ledger TARGET --export-csv FILE|-\n"
               "Programs 125 kHz proximity ID cards through a card reader/writer on a serial\n"
               "port. Without a command it opens the window.\n"
               "\n"
               "  --trace                 print each port open and close and each exchange\n"
               "                          with the reader on standard error\n"
               "  --list-ports            list the serial devices present and the port map\n"
               "  --map-port COMn=DEVICE  make COMn (n = 1..16) open DEVICE, for example\n"
               "                          --map-port COM3=/dev/ttyUSB0\n"
               "  --unmap-port COMn       remove COMn from the port map; it then opens\n"
               "                          /dev/ttyS<n-1>\n"
               "  --ledger TARGET         record every card written in the issued-card ledger\n"
               "                          TARGET: an SQLite file (created when missing) or a\n"
               "                          postgresql:// URI without a password; 'none' turns\n"
               "                          off the ledger the settings store names\n"
               "  --desk NAME             this desk's name in the ledger (default: host name)\n"
               "  --export-csv FILE|-     write every row of the ledger as CSV and exit\n"
               "  -h, --help              show this help and exit\n"
               "  --version               show the version and exit\n"
               "\n"
               "The port map and the settings are kept in the settings store\n"
               "  %1\n"
               "(the environment variable ORVEL_CARD_WRITE_STORE names another file).\n"
               "Exit status: 0 done, 1 the command failed, 2 the command line is wrong.")
        .arg(store::DefaultStorePath());
}

// Present: an existing character device (symlinks followed).
QString PresenceText(const QString &path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return QStringLiteral("absent");
    return S_ISCHR(st.st_mode) ? QStringLiteral("present")
                               : QStringLiteral("present, but not a device");
}

QString OrDash(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

int ListPorts()
{
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    if (ports.isEmpty()) {
        Out(QStringLiteral("No serial devices found."));
    } else {
        struct Row
        {
            QString device, id, serial, maker;
        };
        QList<Row> rows{{QStringLiteral("DEVICE"), QStringLiteral("USB ID"),
                         QStringLiteral("SERIAL"), QStringLiteral("MANUFACTURER / DESCRIPTION")}};
        for (const QSerialPortInfo &port : ports) {
            Row row;
            row.device = port.systemLocation();
            if (port.hasVendorIdentifier() && port.hasProductIdentifier())
                row.id = QStringLiteral("%1:%2")
                             .arg(port.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                             .arg(port.productIdentifier(), 4, 16, QLatin1Char('0'));
            row.id = OrDash(row.id);
            row.serial = OrDash(port.serialNumber());
            row.maker =
                OrDash(port.manufacturer()) + QStringLiteral(" / ") + OrDash(port.description());
            rows.append(row);
        }
        qsizetype wDevice = 0, wId = 0, wSerial = 0;
        for (const Row &row : rows) {
            wDevice = std::max(wDevice, row.device.size());
            wId = std::max(wId, row.id.size());
            wSerial = std::max(wSerial, row.serial.size());
        }
        Out(QStringLiteral("Serial devices present:"));
        for (const Row &row : rows)
            Out(QStringLiteral("  ") + row.device.leftJustified(wDevice + 2) +
                row.id.leftJustified(wId + 2) + row.serial.leftJustified(wSerial + 2) + row.maker);
    }

    const QString path = store::DefaultStorePath();
    const auto settings = store::SettingsStore::Open(path, store::SettingsStore::Access::Read);
    Out(QString());
    if (settings.openError() != store::Error::None) {
        Fail(QStringLiteral("cannot read the port map: ") + settings.problem());
        return 1;
    }
    const QString portsKey = QLatin1String(store::kPortsKey);
    QStringList names = settings.valueNames(portsKey);
    // COM2 before COM10; names that are no COM name go last, as they stand.
    std::stable_sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const auto na = ParseComName(a), nb = ParseComName(b);
        if (na && nb) return *na < *nb;
        return na.has_value() && !nb.has_value();
    });
    if (names.isEmpty()) {
        Out(QStringLiteral("Port map (%1): no entries.").arg(path));
    } else {
        Out(QStringLiteral("Port map (%1):").arg(path));
        for (const QString &name : names) {
            const auto text = settings.readText(portsKey, name);
            QString line = QStringLiteral("  ") + name + QStringLiteral(" -> ");
            if (!text)
                line += QStringLiteral("(not a text value; ignored)");
            else if (text.value->isEmpty())
                line += QStringLiteral("(empty; ignored)");
            else
                line += *text.value + QStringLiteral(" (") + PresenceText(*text.value) +
                        QLatin1Char(')');
            if (!ParseComName(name)) line += QStringLiteral(" (not a COM port of the selector)");
            Out(line);
        }
    }
    Out(QStringLiteral("A COM number without an entry opens /dev/ttyS<n-1>."));
    return 0;
}

// The store at the default path, opened for writing; reports and returns
// nothing when it cannot be.
std::optional<store::SettingsStore> OpenForWriting(const QString &action)
{
    const QString path = store::DefaultStorePath();
    auto settings = store::SettingsStore::Open(path, store::SettingsStore::Access::Full);
    if (settings.openError() != store::Error::None) {
        Fail(QStringLiteral("cannot %1: %2").arg(action, settings.problem()));
        return std::nullopt;
    }
    return settings;
}

bool Save(store::SettingsStore &settings, const QString &action)
{
    if (settings.save() == store::Error::None) return true;
    Fail(QStringLiteral("cannot %1: %2").arg(action, settings.problem()));
    return false;
}

int MapPort(int n, const QString &device)
{
    const QString action = QStringLiteral("map %1").arg(ComName(n));
    QString note;
    if (const QString why = CheckSerialDevice(device, &note); !why.isEmpty()) {
        Fail(QStringLiteral("cannot %1: %2").arg(action, why));
        return 1;
    }
    auto settings = OpenForWriting(action);
    if (!settings) return 1;
    settings->writeText(QLatin1String(store::kPortsKey), ComName(n), device);
    if (!Save(*settings, action)) return 1;
    // Only now is "mapped" true.
    if (!note.isEmpty()) Fail(QStringLiteral("note: ") + note);
    Out(QStringLiteral("%1 -> %2 (%3)").arg(ComName(n), device, settings->path()));
    return 0;
}

int UnmapPort(int n)
{
    const QString action = QStringLiteral("unmap %1").arg(ComName(n));
    auto settings = OpenForWriting(action);
    if (!settings) return 1;
    if (settings->removeValue(QLatin1String(store::kPortsKey), ComName(n)) ==
        store::Error::NotFound) {
        Out(QStringLiteral("%1 has no entry in the port map (%2); nothing changed.")
                .arg(ComName(n), settings->path()));
        return 0;
    }
    if (!Save(*settings, action)) return 1;
    Out(QStringLiteral("%1 removed from the port map (%2); it opens %3.")
            .arg(ComName(n), settings->path(), comms::SerialLink::DefaultDevice(n)));
    return 0;
}

int ExportCsv(const QString &targetText, const QString &file)
{
    QString why;
    const auto target = ledger::ParseTarget(targetText, &why);
    if (!target) {
        Fail(why);
        return 1;
    }
    // Only the window, which writes cards, may create a ledger.
    if (target->kind == ledger::Target::Kind::Sqlite) {
        const QFileInfo info(target->path);
        if (!info.exists() && !info.isSymLink()) {
            Fail(QStringLiteral("cannot export the ledger: ledger %1: does not exist")
                     .arg(target->path));
            return 1;
        }
    }
    const auto ledger = ledger::Ledger::Open(*target, QString());
    if (file == QStringLiteral("-")) {
        QFile out;
        if (!out.open(stdout, QIODevice::WriteOnly) || !ledger->ExportCsv(out, &why)) {
            Fail(QStringLiteral("cannot export the ledger: ") + why);
            return 1;
        }
        out.flush();
        return 0;
    }
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) {
        Fail(QStringLiteral("cannot write %1: %2").arg(file, out.errorString()));
        return 1;
    }
    if (!ledger->ExportCsv(out, &why)) {
        out.cancelWriting();
        Fail(QStringLiteral("cannot export the ledger: ") + why);
        return 1;
    }
    if (!out.commit()) {
        Fail(QStringLiteral("cannot write %1: %2").arg(file, out.errorString()));
        return 1;
    }
    return 0;
}

} // namespace

std::optional<int> ParseComName(const QString &text, QString *why)
{
    const auto reject = [&](const QString &reason) -> std::optional<int> {
        if (why) *why = reason;
        return std::nullopt;
    };
    if (!text.startsWith(QStringLiteral("COM"), Qt::CaseInsensitive) || text.size() == 3)
        return reject(
            QStringLiteral("not a COM port name: '%1' (expected COM1 to COM16)").arg(text));
    int n = 0;
    for (qsizetype i = 3; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < u'0' || c > u'9')
            return reject(
                QStringLiteral("not a COM port name: '%1' (expected COM1 to COM16)").arg(text));
        n = std::min(n * 10 + (c.unicode() - u'0'), kLastCom + 1); // no overflow on long input
    }
    if (n < kFirstCom || n > kLastCom)
        return reject(QStringLiteral("COM number out of range: '%1' (the port selector offers "
                                     "COM%2 to COM%3)")
                          .arg(text)
                          .arg(kFirstCom)
                          .arg(kLastCom));
    return n;
}

Invocation ParseArguments(const QStringList &args)
{
    Invocation inv;
    bool help = false, version = false;
    int commands = 0;
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString arg = args[i];
        std::optional<QString> inlineValue;
        if (arg.startsWith(QStringLiteral("--"))) {
            if (const qsizetype eq = arg.indexOf(QLatin1Char('=')); eq >= 0) {
                inlineValue = arg.mid(eq + 1);
                arg.truncate(eq);
            }
        }
        const auto value = [&]() -> std::optional<QString> {
            if (inlineValue) return inlineValue;
            if (i + 1 < args.size()) return args[++i];
            return std::nullopt;
        };
        const auto noValue = [&]() { return !inlineValue.has_value(); };

        if ((arg == QStringLiteral("--help") || arg == QStringLiteral("-h")) && noValue()) {
            help = true;
        } else if (arg == QStringLiteral("--version") && noValue()) {
            version = true;
        } else if (arg == QStringLiteral("--trace") && noValue()) {
            inv.trace = true;
        } else if (arg == QStringLiteral("--list-ports") && noValue()) {
            inv.command = Command::ListPorts;
            ++commands;
        } else if (arg == QStringLiteral("--map-port")) {
            const auto v = value();
            const qsizetype eq = v ? v->indexOf(QLatin1Char('=')) : -1;
            if (eq < 0 || eq + 1 == v->size())
                return Usage(QStringLiteral("--map-port needs COMn=DEVICE, for example "
                                            "--map-port COM3=/dev/ttyUSB0"));
            QString why;
            const auto n = ParseComName(v->left(eq), &why);
            if (!n) return Usage(why, false);
            inv.command = Command::MapPort;
            inv.comNumber = *n;
            inv.device = v->mid(eq + 1);
            ++commands;
        } else if (arg == QStringLiteral("--unmap-port")) {
            const auto v = value();
            if (!v || v->isEmpty()) return Usage(QStringLiteral("--unmap-port needs COMn"));
            QString why;
            const auto n = ParseComName(*v, &why);
            if (!n) return Usage(why, false);
            inv.command = Command::UnmapPort;
            inv.comNumber = *n;
            ++commands;
        } else if (arg == QStringLiteral("--ledger")) {
            const auto v = value();
            if (!v || v->isEmpty()) return Usage(QStringLiteral("--ledger needs a TARGET"));
            QString why;
            if (!ledger::ParseTarget(*v, &why)) return Usage(why, false);
            inv.ledger = *v;
        } else if (arg == QStringLiteral("--desk")) {
            const auto v = value();
            if (!v || v->trimmed().isEmpty()) return Usage(QStringLiteral("--desk needs a NAME"));
            inv.desk = *v;
        } else if (arg == QStringLiteral("--export-csv")) {
            const auto v = value();
            if (!v || v->isEmpty())
                return Usage(QStringLiteral("--export-csv needs a FILE, or - for standard output"));
            inv.command = Command::ExportCsv;
            inv.exportCsv = *v;
            ++commands;
        } else if (SkipQtOption(args, i)) {
            continue;
        } else if (arg.startsWith(QLatin1Char('-'))) {
            if (inlineValue &&
                (arg == QStringLiteral("--help") || arg == QStringLiteral("--version") ||
                 arg == QStringLiteral("--trace") || arg == QStringLiteral("--list-ports")))
                return Usage(QStringLiteral("option %1 takes no value").arg(arg));
            return Usage(QStringLiteral("unknown option '%1'").arg(args[i]));
        } else {
            return Usage(QStringLiteral("unexpected argument '%1'").arg(arg));
        }
    }
    if (help)
        inv.command = Command::Help;
    else if (version)
        inv.command = Command::Version;
    else if (commands > 1)
        return Usage(QStringLiteral(
            "give one of --list-ports, --map-port, --unmap-port, --export-csv at a time"));
    else if (inv.command == Command::ExportCsv &&
             (!inv.ledger || inv.ledger->compare(QStringLiteral("none"), Qt::CaseInsensitive) == 0))
        return Usage(QStringLiteral("--export-csv needs --ledger TARGET"));
    return inv;
}

Invocation ParseArguments(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    return ParseArguments(args);
}

int RunCommand(const Invocation &invocation)
{
    switch (invocation.command) {
    case Command::Window:
        return 0;
    case Command::Help:
        Out(HelpText());
        return 0;
    case Command::Version:
        Out(QStringLiteral("%1 (ORVEL Card Write) %2")
                .arg(QLatin1String(kProgram), QLatin1String(ORVEL_VERSION)));
        return 0;
    case Command::ListPorts:
        return ListPorts();
    case Command::MapPort:
        return MapPort(invocation.comNumber, invocation.device);
    case Command::UnmapPort:
        return UnmapPort(invocation.comNumber);
    case Command::ExportCsv:
        return ExportCsv(*invocation.ledger, invocation.exportCsv);
    case Command::UsageError:
        Fail(invocation.usageError);
        if (invocation.usageLine) Print(stderr, kUsage);
        return 2;
    }
    return 2;
}

QString CheckSerialDevice(const QString &path, QString *note)
{
    if (note) note->clear();
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/')))
        return QStringLiteral("not an absolute device path: '%1'").arg(path);
    const QByteArray native = QFile::encodeName(path);
    struct stat st
    {
    };
    if (::stat(native.constData(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return QStringLiteral("no such device: %1").arg(path);
        return QStringLiteral("cannot look at %1: %2").arg(path, ErrnoText(error));
    }
    if (!S_ISCHR(st.st_mode))
        return QStringLiteral("%1 is not a serial device (not a character device)").arg(path);
    // Read-only is enough to ask for the terminal state; O_NONBLOCK keeps a
    // modem line without carrier from blocking the open.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM || error == EBUSY) {
            if (note)
                *note = QStringLiteral("%1 could not be opened to check that it is a serial line "
                                       "(%2); mapped as it is a character device")
                            .arg(path, ErrnoText(error));
            return QString();
        }
        return QStringLiteral("%1 is not a serial device (%2)").arg(path, ErrnoText(error));
    }
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    if (!terminal) return QStringLiteral("%1 is not a serial device (not a terminal)").arg(path);
    return QString();
}

OpenFailure DescribeOpenFailure(const comms::SerialLink &link, int portNumber,
                                const QString &storePath)
{
    OpenFailure failure;
    failure.error = link.LastOpenError();
    failure.portNumber = portNumber;
    failure.device = link.LastOpenDevice();
    const auto settings = store::SettingsStore::Open(storePath, store::SettingsStore::Access::Read);
    const auto mapped = settings.readText(QLatin1String(store::kPortsKey), ComName(portNumber));
    failure.mapped = mapped && !mapped.value->isEmpty();
    if (settings.openError() != store::Error::None) failure.mapProblem = settings.problem();
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(failure.device).constData(), &st) == 0) {
        if (const group *g = ::getgrgid(st.st_gid))
            failure.group = QString::fromLocal8Bit(g->gr_name);
    }
    return failure;
}

QString OpenFailureText(const OpenFailure &f)
{
    const QString com = ComName(f.portNumber);
    const QString device = comms::ClipText(f.device);
    // A CommNo beyond the selector (typed into the store) can be neither
    // picked nor mapped: the advice is a number that can.
    const bool outside = f.portNumber < kFirstCom || f.portNumber > kLastCom;
    const QString pickAndMap =
        QStringLiteral("%1 is outside the selector's COM%2 to COM%3, which alone can be mapped: "
                       "pick one of those in the selector and map it with orvel-card-write "
                       "--map-port COM%2=%4")
            .arg(com)
            .arg(kFirstCom)
            .arg(kLastCom)
            .arg(f.mapped ? device : QStringLiteral("DEVICE"));
    QString why;
    switch (f.error) {
    case comms::OpenError::None:
        return QString();
    case comms::OpenError::NoDevice:
        why = QStringLiteral("no such serial device %1 ").arg(device);
        if (f.mapped)
            why += QStringLiteral("(the port map gives %1 -> %2; is the reader plugged in? "
                                  "see orvel-card-write --list-ports)")
                       .arg(com, device);
        else if (!f.mapProblem.isEmpty())
            why += QStringLiteral("(the port map was not read, so %1 is %2: %3)")
                       .arg(com, device, f.mapProblem);
        else if (outside)
            why += QStringLiteral("(%1 has no entry in the port map, so it is %2; %3, see "
                                  "--list-ports)")
                       .arg(com, device, pickAndMap);
        else
            why += QStringLiteral("(%1 has no entry in the port map, so it is %2; map it with "
                                  "orvel-card-write --map-port %1=DEVICE, see --list-ports)")
                       .arg(com, device);
        if (outside && f.mapped) why += QStringLiteral("; ") + pickAndMap;
        break;
    case comms::OpenError::PermissionDenied: {
        // A device owned by root's own group says nothing about who may use
        // it; the serial devices belong to dialout.
        const QString group = f.group.isEmpty() || f.group == QStringLiteral("root")
                                  ? QLatin1String(kDeviceGroup)
                                  : f.group;
        why = QStringLiteral("permission denied on %1: the user must be in the group that owns "
                             "it (%2); join it with 'sudo adduser $USER %2', then log in again")
                  .arg(device, group);
        break;
    }
    case comms::OpenError::Busy:
        why = QStringLiteral("%1 is held by another process (close the other program, or the "
                             "other copy of this one, that has it open)")
                  .arg(device);
        break;
    case comms::OpenError::Other:
        why = QStringLiteral("%1 could not be opened as a serial line (run with --trace to see "
                             "the system's reason)")
                  .arg(device);
        break;
    }
    if (outside && f.error != comms::OpenError::NoDevice) why += QStringLiteral("; ") + pickAndMap;
    return QLatin1String(kProgram) + QStringLiteral(": %1 did not open: ").arg(com) + why;
}

void ReportOpenFailure(const comms::SerialLink &link, int portNumber)
{
    const QString text =
        OpenFailureText(DescribeOpenFailure(link, portNumber, store::DefaultStorePath()));
    if (!text.isEmpty()) Print(stderr, text);
}

QString NoAnswerText(const comms::SerialLink &link, int portNumber, const QString &lineSettings,
                     const QString &storePath)
{
    const QString com = ComName(portNumber);
    const QString where =
        QStringLiteral("%1 (%2, line settings %3)")
            .arg(com, comms::ClipText(link.LastOpenDevice()), comms::ClipText(lineSettings));
    const QString settingsHint =
        QStringLiteral("that the reader uses these line settings (BaudRate in %1)").arg(storePath);
    const QString portHint =
        QStringLiteral("that %1 is the reader's port (see orvel-card-write --list-ports)").arg(com);
    QString text;
    if (link.LastStatus() == comms::ExchangeStatus::Timeout && link.ResponseLength() == 0) {
        text = QStringLiteral("no reader answered on %1: check that the reader is switched on and "
                              "its cable is in this port, %2, and %3")
                   .arg(where, portHint, settingsHint);
    } else {
        // Bytes came, but no identification: most often other line settings.
        const QString what =
            link.LastStatus() == comms::ExchangeStatus::Ok
                ? QStringLiteral("an answer of %1 bytes").arg(link.ResponseLength())
            : link.LastStatus() == comms::ExchangeStatus::BadChecksum
                ? QStringLiteral("an answer with a wrong checksum")
                : QStringLiteral("bytes that formed no answer");
        text = QStringLiteral("no valid answer on %1, only %2: check %3, and %4")
                   .arg(where, what, settingsHint, portHint);
    }
    return QLatin1String(kProgram) + QStringLiteral(": ") + text;
}

void ReportNoAnswer(const comms::SerialLink &link, int portNumber, const QString &lineSettings)
{
    Print(stderr, NoAnswerText(link, portNumber, lineSettings, store::DefaultStorePath()));
}

QString LineLostText(int portNumber, const QString &device, const QString &reason)
{
    // The system's words run on in the sentence: "input/output error".
    QString why = reason.isEmpty() ? QStringLiteral("the line went away") : reason;
    if (why.size() > 1 && why[0].isUpper() && why[1].isLower()) why[0] = why[0].toLower();
    return QLatin1String(kProgram) + QStringLiteral(": reader lost on %1 (%2): %3")
                                         .arg(ComName(portNumber), comms::ClipText(device), why);
}

void ReportLineLost(const comms::SerialLink &link, int portNumber, const QString &reason)
{
    Print(stderr, LineLostText(portNumber, link.LastOpenDevice(), reason));
}

void ReportSettingsAtStart(const QString &problem, int portNumber, const QString &lineSettings)
{
    Fail(problem + QStringLiteral("; the window starts with the default settings (%1, %2)")
                       .arg(ComName(portNumber), lineSettings));
}

void ReportSettingsNotSaved(const QString &problem)
{
    Fail(QStringLiteral("settings not saved: ") + problem);
}

void ReportLedgerAtStart(const ledger::DeskLedger &ledger)
{
    if (!ledger.usable())
        Fail(QStringLiteral("ledger unusable, every write is refused: ") + ledger.reason());
    for (const QString &problem : ledger.problems())
        Fail(QStringLiteral("ledger: ") + problem);
}

bool ConnectOnStart()
{
    return !qEnvironmentVariableIsEmpty("ORVEL_CARD_WRITE_TEST_CONNECT");
}

} // namespace cli
