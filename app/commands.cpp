/*
 * Carries out the command-line commands without any GUI object. RunCommand dispatches the parsed
 * command to the port list, the port map edits, the reader search, or the ledger's create, check
 * and export. Results for the user go to standard output through Out. Each failure goes through
 * Fail to the journal at error level and makes the command return 1; a usage error returns
 * station::kUsageStatus. The map commands open the store at its default path with full access,
 * change one value and save it, while the reader search only reads the store.
 */
#include "app/commands.h"

#include "app/journal.h"
#include "app/readerfinder.h"
#include "app/settingskeeper.h"
#include "app/settingsstore.h"
#include "app/storereasons.h"
#include "ledger/ledger.h"
#include "ledger/outputfile.h"
#include "ledger/target.h"
#include "link/comname.h"
#include "link/seriallink.h"
#include "station/options.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ORVEL_VERSION
// Used when the build defines no version; only the Version command prints it.
#define ORVEL_VERSION "unknown"
#endif

namespace cli {

namespace {

void Out(const QString &text)
{
    // The newline is added before the local 8-bit conversion. Flushing at once keeps these lines
    // in order with the journal's lines on standard error.
    const QByteArray bytes = (text + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void Fail(const QString &text)
{
    // No program name is added here; journal::Say puts it in front.
    journal::Say(text, journal::Level::Error);
}

QString ComName(int n)
{
    return comms::ComName(n);
}

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool IsComName(const QString &text)
{
    return comms::ParseComName(text).kind == comms::ComNameParse::Kind::Com;
}

// Present: an existing character device (symlinks followed).
QString PresenceText(const QString &path)
{
    struct stat st
    {
    };
    // stat follows symbolic links, so a link whose target is missing reads as absent.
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
        // The header is the first row, so the widths computed below also fit the column titles.
        QList<Row> rows{{QStringLiteral("DEVICE"), QStringLiteral("USB ID"),
                         QStringLiteral("SERIAL"), QStringLiteral("MANUFACTURER / DESCRIPTION")}};
        for (const QSerialPortInfo &port : ports) {
            Row row;
            row.device = port.systemLocation();
            // Both ids are padded to four lower-case hex digits, so vendor 0x403 and product
            // 0x6001 give 0403:6001.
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
        // Each column is as wide as its longest cell plus two spaces. For example, if the longest
        // device is /dev/ttyUSB0 (12 characters), every device cell takes 14. The last column is
        // not padded.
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
    // A store that cannot be opened ends the command with 1, even though the device list was
    // already printed.
    if (settings.openError() != store::Error::None) {
        Fail(QStringLiteral("cannot read the port map: ") + settings.problem());
        return 1;
    }
    const QString portsKey = QLatin1String(store::kPortsKey);
    QStringList names = settings.valueNames(portsKey);
    // COM2 before COM10; names that are no COM name go last, as they stand.
    std::stable_sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const auto na = comms::ParseComName(a), nb = comms::ParseComName(b);
        const bool ca = na.kind == comms::ComNameParse::Kind::Com;
        const bool cb = nb.kind == comms::ComNameParse::Kind::Com;
        if (ca && cb) return na.number < nb.number;
        // This is true only when a is a COM name and b is not. Two names that are not COM names
        // compare equal, so stable_sort keeps them in the store's order.
        return ca && !cb;
    });
    if (names.isEmpty()) {
        Out(QStringLiteral("Port map (%1): no entries.").arg(path));
    } else {
        Out(QStringLiteral("Port map (%1):").arg(path));
        for (const QString &name : names) {
            const auto text = settings.readText(portsKey, name);
            QString line = QStringLiteral("  ") + name + QStringLiteral(" -> ");
            // A value that is not text is listed but ignored. An empty text is also listed and
            // marked as ignored.
            if (!text)
                line += QStringLiteral("(not a text value; ignored)");
            else if (text.value->isEmpty())
                line += QStringLiteral("(empty; ignored)");
            else
                line += *text.value + QStringLiteral(" (") + PresenceText(*text.value) +
                        QLatin1Char(')');
            if (!IsComName(name)) line += QStringLiteral(" (not a COM port of the selector)");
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
    // Full access is required because the callers write or remove a value and then save.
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
    // The same action phrase opens every failure line of this command, as in "cannot map <COM
    // name>: <reason>".
    const QString action = QStringLiteral("map %1").arg(ComName(n));
    QString note;
    // The device is checked before the store is opened, so a bad path leaves the map untouched.
    if (const QString why = CheckSerialDevice(device, &note); !why.isEmpty()) {
        Fail(QStringLiteral("cannot %1: %2").arg(action, why));
        return 1;
    }
    auto settings = OpenForWriting(action);
    if (!settings) return 1;
    // The mapping is printed only after Save reports success; a failed save returns 1 without it.
    settings->writeText(QLatin1String(store::kPortsKey), ComName(n), device);
    if (!Save(*settings, action)) return 1;
    // Only now is "mapped" true.
    if (!note.isEmpty()) journal::Say(QStringLiteral("note: ") + note, journal::Level::Notice);
    Out(QStringLiteral("%1 -> %2 (%3)").arg(ComName(n), device, settings->path()));
    return 0;
}

int UnmapPort(int n)
{
    const QString action = QStringLiteral("unmap %1").arg(ComName(n));
    auto settings = OpenForWriting(action);
    if (!settings) return 1;
    // NotFound is not a failure: nothing is saved and the command returns 0. Any other result goes
    // on to Save.
    if (settings->removeValue(QLatin1String(store::kPortsKey), ComName(n)) ==
        store::Error::NotFound) {
        Out(QStringLiteral("%1 has no entry in the port map (%2); nothing changed.")
                .arg(ComName(n), settings->path()));
        return 0;
    }
    if (!Save(*settings, action)) return 1;
    // DefaultDevice(n) is the device that this COM number opens now that it has no entry.
    Out(QStringLiteral("%1 removed from the port map (%2); it opens %3.")
            .arg(ComName(n), settings->path(), comms::SerialLink::DefaultDevice(n)));
    return 0;
}

// The system's words in a sentence: "no such file or directory".
QString InSentence(int error)
{
    QString text = ErrnoText(error);
    // Only a capital followed by a lower-case letter is lowered, so "No such file" becomes "no
    // such file" while an all-capital first word stays as it is.
    if (text.size() > 1 && text[0].isUpper() && text[1].isLower()) text[0] = text[0].toLower();
    return text;
}

// What the system says about writing path, asked before the file is
// replaced: the replacement's own errors are about a new file beside it,
// and would be taken for the file's. Empty when nothing stands in the way.
// A symbolic link is refused: the replacement would be written where it
// points, which another user of a shared folder may choose.
QString WriteProblem(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st
    {
    };
    // lstat rather than stat, so the link itself is seen and not the file it points to.
    if (::lstat(native.constData(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return QStringLiteral("is a symbolic link, which is not followed");
        // Only a regular file is opened to ask: opening a device may act.
        if (!S_ISREG(st.st_mode)) return {};
        // Opened write-only without truncation and closed at once, only to learn whether this
        // process may write the file.
        const int fd = ::open(native.constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return InSentence(errno);
        ::close(fd);
        return {};
    }
    // Any error other than ENOENT, such as EACCES on a parent folder, is reported as the file's
    // own.
    if (errno != ENOENT) return InSentence(errno);
    const QString folder = QFileInfo(path).absolutePath();
    // A file that does not exist yet can be created only with write and search rights on its
    // folder.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0) {
        // errno is copied before the next call can overwrite it.
        const int error = errno;
        return QStringLiteral("its folder %1: %2").arg(folder, InSentence(error));
    }
    return {};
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
        struct stat st
        {
        };
        // lstat means a dangling link still counts as present here and is left to Ledger::Open.
        if (::lstat(QFile::encodeName(target->path).constData(), &st) != 0) {
            const int error = errno;
            Fail(QStringLiteral("cannot export the ledger: ledger %1: %2")
                     .arg(target->text, InSentence(error)));
            return 1;
        }
    }
    const auto ledger = ledger::Ledger::Open(*target, QString());
    // For any other kind of target, ledgerFile is empty.
    const QString ledgerFile =
        target->kind == ledger::Target::Kind::Sqlite ? target->path : QString();
    if (file == QStringLiteral("-")) {
        // ">> ledger.db" in the shell: the descriptor is one of its files.
        if (const QString clash =
                ledger::LedgerClash(QStringLiteral("/proc/self/fd/1"), ledgerFile);
            !clash.isEmpty()) {
            Fail(QStringLiteral("cannot export the ledger: standard output ") + clash);
            return 1;
        }
        // On the descriptor, not through stdio: a failed write shows in the flush.
        QFile out;
        // DontCloseHandle leaves descriptor 1 open when out goes out of scope.
        if (!out.open(STDOUT_FILENO, QIODevice::WriteOnly, QFileDevice::DontCloseHandle) ||
            !ledger->ExportCsv(out, &why)) {
            Fail(QStringLiteral("cannot export the ledger: ") + why);
            return 1;
        }
        if (!out.flush()) {
            Fail(QStringLiteral("cannot export the ledger: standard output cannot be written: ") +
                 out.errorString());
            return 1;
        }
        return 0;
    }
    // Checked before ReplaceOutputFile, so the reason names this file and not its replacement.
    if (const QString problem = WriteProblem(file); !problem.isEmpty()) {
        Fail(QStringLiteral("cannot write %1: %2").arg(file, problem));
        return 1;
    }
    // ReplaceOutputFile calls fill with the device it writes to; the lambda borrows ledger, which
    // outlives the call.
    const auto fill = [&ledger](QIODevice &out, QString *error) {
        return ledger->ExportCsv(out, error);
    };
    if (!ledger::ReplaceOutputFile(file, ledgerFile, fill, &why)) {
        Fail(QStringLiteral("cannot export the ledger: ") + why);
        return 1;
    }
    return 0;
}

// A new ledger at the target; nothing else creates one.
int CreateLedger(const QString &targetText)
{
    QString why;
    const auto target = ledger::ParseTarget(targetText, &why);
    if (!target) {
        Fail(why);
        return 1;
    }
    QStringList findings;
    const bool made = ledger::Ledger::Create(*target, &why, &findings);
    // Findings are reported whether or not the creation succeeded.
    for (const QString &finding : findings)
        Fail(finding);
    if (!made) {
        Fail(QStringLiteral("cannot create the ledger: ") + why);
        return 1;
    }
    Out(QStringLiteral("ledger %1 created").arg(target->text));
    return 0;
}

// The full check, one line per finding; 0 when the ledger is sound.
int CheckLedger(const QString &targetText)
{
    QString why;
    const auto target = ledger::ParseTarget(targetText, &why);
    if (!target) {
        Fail(why);
        return 1;
    }
    const auto ledger = ledger::Ledger::Open(*target, QString());
    // An unreadable ledger ends the command with 1 before any check runs.
    if (!ledger->readable()) {
        Fail(QStringLiteral("cannot check the ledger: ") + ledger->reason());
        return 1;
    }
    // Problems found while opening go to standard output as notes and do not affect the exit
    // status.
    for (const QString &problem : ledger->problems())
        Out(QStringLiteral("note: ") + problem);
    const ledger::Ledger::CheckResult result = ledger->Check();
    for (const QString &note : result.notes)
        Out(QStringLiteral("note: ") + note);
    for (const QString &fault : result.faults)
        Fail(QStringLiteral("fault: ") + fault);
    // Only sound() decides the status; notes alone still give 0.
    if (!result.sound()) {
        Fail(QStringLiteral("ledger %1 is faulty: %2 finding(s); it refuses every write until a "
                            "check finds it sound")
                 .arg(target->text)
                 .arg(result.faults.size()));
        return 1;
    }
    Out(QStringLiteral("ledger %1 is sound").arg(target->text));
    return 0;
}

} // namespace

QString CheckSerialDevice(const QString &path, QString *note)
{
    // The note is cleared first, so a note from an earlier call never survives a refusal.
    if (note) note->clear();
    // This also refuses relative names such as ttyUSB0.
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/')))
        return QStringLiteral("not an absolute device path: '%1'").arg(path);
    const QByteArray native = QFile::encodeName(path);
    struct stat st
    {
    };
    if (::stat(native.constData(), &st) != 0) {
        const int error = errno;
        // ENOTDIR means a part of the path is not a folder; both this and ENOENT read as "no such
        // device".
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
        // On a permission or busy error, the path is a character device that cannot be opened, so
        // it passes with a note. Any other open error refuses it.
        if (error == EACCES || error == EPERM || error == EBUSY) {
            if (note)
                *note = QStringLiteral("%1 could not be opened to check that it is a serial line "
                                       "(%2); mapped as it is a character device")
                            .arg(path, ErrnoText(error));
            return QString();
        }
        return QStringLiteral("%1 is not a serial device (%2)").arg(path, ErrnoText(error));
    }
    // isatty separates terminals from other character devices; /dev/null, for example, is refused
    // here.
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    if (!terminal) return QStringLiteral("%1 is not a serial device (not a terminal)").arg(path);
    return QString();
}

// Never writes the store: the lines it prints are for a person to run.
int FindReader(bool all, const QString &line)
{
    // The link's waits run the event loop.
    std::optional<QCoreApplication> application;
    // These are static because QCoreApplication keeps references to argc and argv for as long as
    // it lives.
    static int argc = 1;
    static char name[] = "orvel-card-write";
    static char *argv[] = {name, nullptr};
    // The application is made only when none exists, and it is destroyed when the optional leaves
    // scope at return.
    if (!QCoreApplication::instance()) application.emplace(argc, argv);

    const QString path = store::DefaultStorePath();
    const ::StationSettings stored = ::ReadStationSettings(path, [](const QString &) {});
    // A --line value wins over the stored settings, and the stored note is shown only when the
    // stored settings are used.
    const QString settings = line.isEmpty() ? stored.lineSettings : line;
    const QString source =
        line.isEmpty() ? store::LineSettingsSource(path) : QStringLiteral("--line");
    if (line.isEmpty() && !stored.lineSettingsNote.isEmpty())
        journal::Say(stored.lineSettingsNote, journal::Level::Warning);
    const store::ReaderSearch search = store::FindReaders(path, settings, all);
    // A port map that cannot be read is only a warning; the search goes on with the adapters.
    if (!search.mapProblem.isEmpty())
        journal::Say(QStringLiteral("the port map was not read, so only the adapters are tried: ") +
                         search.mapProblem,
                     journal::Level::Warning);
    if (!search.probes.isEmpty()) {
        Out(QStringLiteral("Tried at line settings %1 (%2):")
                .arg(comms::ClipText(settings), source));
        for (const comms::ReaderProbe &probe : search.probes)
            Out(QStringLiteral("  ") + comms::ProbeText(probe));
    }
    const QStringList readers = store::ReaderLines(search);
    if (readers.isEmpty()) {
        QString text = QStringLiteral("no reader found: ") + store::NothingFoundText(search);
        if (!all)
            text += QStringLiteral(" (--all also tries %1/ttyS*, which may be a console or a "
                                   "modem)")
                        .arg(comms::AdapterFolder());
        Fail(text);
        return 1;
    }
    for (const QString &reader : readers)
        Out(reader.at(0).toUpper() + reader.mid(1));
    return 0;
}

int RunCommand(const Invocation &invocation)
{
    switch (invocation.command) {
    // main runs the window itself, so this returns 0 without doing anything.
    case Command::Window:
        return 0;
    case Command::Help:
        // fputs adds no newline; the help text carries its own line ends.
        std::fputs(HelpText().toLocal8Bit().constData(), stdout);
        return 0;
    case Command::Version:
        Out(QStringLiteral("%1 (ORVEL Card Write) %2")
                .arg(QLatin1String(kProgram), QLatin1String(ORVEL_VERSION)));
        return 0;
    case Command::ListPorts:
        return ListPorts();
    case Command::FindReader:
        return FindReader(invocation.all, invocation.line);
    case Command::MapPort:
        return MapPort(invocation.comNumber, invocation.device);
    case Command::UnmapPort:
        return UnmapPort(invocation.comNumber);
    case Command::ExportCsv:
        return ExportCsv(*invocation.ledger, invocation.exportCsv);
    case Command::CreateLedger:
        return CreateLedger(*invocation.ledger);
    case Command::CheckLedger:
        return CheckLedger(*invocation.ledger);
    case Command::UsageError:
        Fail(station::UsageErrorLine(invocation.usageError));
        return station::kUsageStatus;
    }
    // This is reached only for a value outside the enum.
    return station::kUsageStatus;
}

} // namespace cli
