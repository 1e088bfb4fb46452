/*
 * Finds and tests serial devices that may be the card reader. ReaderCandidates lists devices from
 * the COM port map first, then adapters in the adapter folder that match the patterns, and drops
 * any that resolve to a device already listed. ProbeReader first asks HolderOf whether another
 * process has the device open. It then opens the device through SerialLink, asks for the reader's
 * identity and version, and closes it again. CandidateText and ProbeText turn candidates and probe
 * results into one line for people.
 */
#include "link/findreader.h"

#include "cards/commandset.h"
#include "link/comname.h"
#include "link/seriallink.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <sys/stat.h>

namespace comms {

namespace {

// The pause a connect makes before its version request.
constexpr int kVersionPauseMs = 100;

// Identifies a device so that two names for it compare equal: a character device by its device
// number, anything else by its absolute path.
struct DeviceKey
{
    bool exists = false;
    dev_t rdev = 0;
    QString path; // when it does not exist
    friend bool operator==(const DeviceKey &, const DeviceKey &) = default;
};

DeviceKey KeyOf(const QString &device)
{
    struct stat st
    {
    };
    // stat follows symbolic links, so a link under /dev and the node it names give the same rdev.
    if (::stat(QFile::encodeName(device).constData(), &st) == 0 && S_ISCHR(st.st_mode))
        return {true, st.st_rdev, {}};
    return {false, 0, QFileInfo(device).absoluteFilePath()};
}

// ttyUSB2 before ttyUSB10.
bool NameBefore(const QString &a, const QString &b)
{
    const auto split = [](const QString &s) {
        qsizetype i = s.size();
        while (i > 0 && s[i - 1].isDigit())
            --i;
        // "ttyUSB10" splits into ("ttyUSB", 10) and "ttyUSB2" into ("ttyUSB", 2), so the numbers
        // compare as numbers; a name without trailing digits gets -1 and sorts before its numbered
        // siblings.
        return std::pair(s.left(i), i < s.size() ? s.mid(i).toLongLong() : -1);
    };
    return split(a) < split(b);
}

QStringList Patterns(bool all)
{
    QStringList patterns{QStringLiteral("ttyUSB*"), QStringLiteral("ttyACM*")};
    // ttyS* ports are scanned only when all is set.
    if (all) patterns << QStringLiteral("ttyS*");
    return patterns;
}

// The pseudo-terminal index of a /dev/pts/N device; -1 for anything else.
int PtsIndex(const QString &device)
{
    // Symbolic links are resolved first; a missing device gives an empty path and so -1.
    const QString real = QFileInfo(device).canonicalFilePath();
    if (!real.startsWith(QLatin1String("/dev/pts/"))) return -1;
    bool ok = false;
    // mid(9) skips the 9 characters of "/dev/pts/".
    const int n = real.mid(9).toInt(&ok);
    return ok ? n : -1;
}

// Whether process pid holds the master of pseudo-terminal index.
bool HoldsMaster(const QString &pid, int index)
{
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd :
         QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds + u'/' + fd);
        // Only descriptors opened on ptmx are masters; their fdinfo's tty-index line names the
        // pseudo-terminal they serve.
        if (!target.endsWith(QLatin1String("ptmx"))) continue;
        QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid, fd));
        if (!info.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray &line : info.readAll().split('\n'))
            if (line.startsWith("tty-index:") && line.mid(10).trimmed().toInt() == index)
                return true;
    }
    return false;
}

} // namespace

QString AdapterFolder()
{
    // A test seam: the tests list pseudo-terminals as adapters.
    const QString folder = qEnvironmentVariable("ORVEL_CARD_WRITE_TEST_DEVICE_DIR");
    // An unset or empty variable gives /dev.
    return folder.isEmpty() ? QStringLiteral("/dev") : folder;
}

QString AdapterPatternsText(bool all)
{
    QStringList names;
    for (const QString &p : Patterns(all))
        names << AdapterFolder() + u'/' + p;
    return names.join(QStringLiteral(", "));
}

QList<ReaderCandidate> ReaderCandidates(const QList<std::pair<int, QString>> &portMap, bool all)
{
    QList<ReaderCandidate> candidates;
    QList<DeviceKey> keys;
    const auto add = [&](const QString &device, int com) {
        const DeviceKey key = KeyOf(device);
        if (keys.contains(key)) return;
        keys.append(key);
        candidates.append({device, com});
    };
    // Mapped devices are tried in COM number order; stable sorting keeps the map's own order for
    // equal numbers, and the first entry for a device wins.
    QList<std::pair<int, QString>> mapped = portMap;
    std::stable_sort(mapped.begin(), mapped.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[com, device] : mapped)
        if (!device.isEmpty()) add(device, com);

    const QDir folder(AdapterFolder());
    for (const QString &pattern : Patterns(all)) {
        // QDir::System is needed for device files to be listed.
        QStringList names = folder.entryList({pattern}, QDir::System | QDir::Files);
        std::sort(names.begin(), names.end(), NameBefore);
        for (const QString &name : names)
            add(folder.filePath(name), 0);
    }
    return candidates;
}

QString HolderOf(const QString &device)
{
    struct stat dev
    {
    };
    // Anything that is not a character device has no holder.
    if (::stat(QFile::encodeName(device).constData(), &dev) != 0 || !S_ISCHR(dev.st_mode))
        return {};
    const int ptsIndex = PtsIndex(device);
    const QString self = QString::number(QCoreApplication::applicationPid());
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : pids) {
        // Non-numeric /proc entries are not processes, and this process is skipped so it never
        // reports itself.
        if (pid.isEmpty() || !pid[0].isDigit() || pid == self) continue;
        const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
        bool holds = false;
        // Unreadable for another user's processes (unless root): those are
        // left to the locks the open meets.
        for (const QString &fd :
             QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            struct stat st
            {
            };
            const QByteArray path = QFile::encodeName(fds + u'/' + fd);
            // Comparing device numbers catches a holder that opened the device under any name.
            if (::stat(path.constData(), &st) == 0 && S_ISCHR(st.st_mode) &&
                st.st_rdev == dev.st_rdev) {
                holds = true;
                break;
            }
        }
        if (!holds) continue;
        // For a pseudo-terminal, a process that also holds its master is passed over; only other
        // holders are reported.
        if (ptsIndex >= 0 && HoldsMaster(pid, ptsIndex)) continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        QString name =
            comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()) : QString();
        name = name.trimmed();
        // When comm is unreadable or empty, only the pid is given.
        return name.isEmpty() ? QStringLiteral("pid %1").arg(pid)
                              : QStringLiteral("%1 (pid %2)").arg(name, pid);
    }
    return {};
}

ReaderProbe ProbeReader(const ReaderCandidate &candidate, const QString &lineSettings)
{
    ReaderProbe probe;
    probe.candidate = candidate;
    // This check runs before opening, so a device another program is using is neither opened nor
    // written to.
    if (const QString holder = HolderOf(candidate.device); !holder.isEmpty()) {
        probe.result = ReaderProbe::Result::Held;
        probe.note = QStringLiteral("held by ") + holder;
        return probe;
    }
    SerialLink link;
    // The resolver maps every COM number to this device, so OpenPort(1) opens the candidate
    // itself.
    link.SetPortResolver([device = candidate.device](int) { return device; });
    if (!link.OpenPort(1, lineSettings)) {
        // A lock met while opening counts as held, the same as a holder found in /proc.
        if (link.LastOpenError() == OpenError::Busy) {
            probe.result = ReaderProbe::Result::Held;
            probe.note = QStringLiteral("held by another program (locked)");
        } else {
            probe.result = ReaderProbe::Result::NotOpened;
            probe.note = QString::fromLatin1(ToString(link.LastOpenError()));
            if (!link.LastOpenErrorText().isEmpty())
                probe.note += QStringLiteral(": ") + link.LastOpenErrorText();
        }
        return probe;
    }
    // Only an answer of exactly the identify length counts as a reader.
    if (link.ExchangeCommand(cards::kIdentify) && link.ResponseLength() == cards::kIdentifyLength) {
        probe.result = ReaderProbe::Result::Reader;
        probe.serial =
            QString::fromStdString(cards::ResponseField(link.ResponseText(), cards::kSerialField))
                .trimmed();
        // The version is optional: a failed exchange leaves it empty, which ProbeText shows as
        // "not told".
        QThread::msleep(kVersionPauseMs);
        if (link.ExchangeCommand(cards::kVersion))
            probe.version = QString::fromStdString(
                                cards::ResponseField(link.ResponseText(), cards::kVersionField))
                                .trimmed();
    } else {
        probe.result = ReaderProbe::Result::Silent;
        // "no answer" only when the exchange timed out with nothing received; a short or wrong
        // answer is "no valid answer".
        probe.note = link.LastStatus() == ExchangeStatus::Timeout && link.ResponseLength() == 0
                         ? QStringLiteral("no answer")
                         : QStringLiteral("no valid answer");
    }
    link.ClosePort();
    return probe;
}

QString CandidateText(const ReaderCandidate &candidate)
{
    const QString device = ClipText(candidate.device);
    // A mapped candidate reads as its COM name followed by the device in parentheses.
    return candidate.comNumber == 0
               ? device
               : QStringLiteral("%1 (%2)").arg(ComName(candidate.comNumber), device);
}

QString ProbeText(const ReaderProbe &probe)
{
    const QString where = CandidateText(probe.candidate);
    switch (probe.result) {
    case ReaderProbe::Result::Reader:
        return QStringLiteral("%1: reader, serial number %2, version %3")
            .arg(where, ClipText(probe.serial),
                 probe.version.isEmpty() ? QStringLiteral("not told") : ClipText(probe.version));
    case ReaderProbe::Result::Silent:
        return QStringLiteral("%1: %2").arg(where, probe.note);
    case ReaderProbe::Result::Held:
        return QStringLiteral("%1: %2, not tried").arg(where, probe.note);
    case ReaderProbe::Result::NotOpened:
        return QStringLiteral("%1: did not open (%2)").arg(where, probe.note);
    }
    // Reached only for a result outside the four cases above.
    return where;
}

} // namespace comms
