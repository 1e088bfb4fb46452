#include "ledger/process.h"

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace ledger::process {

namespace {

QByteArray ReadSmall(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.read(4096);
}

// A file of /proc, or the errno that kept it from being read.
struct Read
{
    QByteArray bytes;
    int error = 0;
};

Read ReadProc(const QString &path)
{
    Read r;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        r.error = errno;
        return r;
    }
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0)
        r.error = errno;
    else
        r.bytes = QByteArray(buffer, int(n));
    ::close(fd);
    return r;
}

// Field 22 of /proc/PID/stat: the start time in clock ticks since boot.
// The name in field 2 may hold spaces and parentheses, so the fields are
// counted from its closing parenthesis.
QString StartTime(const QByteArray &stat)
{
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) return {};
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // fields[0] is field 3 (the state), so field 22 is fields[19].
    return fields.size() > 19 ? QString::fromLatin1(fields[19]) : QString();
}

bool NoSuchProcess(int error)
{
    return error == ENOENT || error == ESRCH;
}

} // namespace

Identity Self()
{
    Identity me;
    me.host = QSysInfo::machineHostName();
    me.pid = qint64(getpid());
    me.started = StartTime(ReadSmall(QStringLiteral("/proc/%1/stat").arg(me.pid)));
    me.program = QCoreApplication::instance() ? QCoreApplication::applicationName()
                                              : QStringLiteral("unknown");
    // A reboot starts a new boot id; a container has a process namespace
    // of its own, where the same pid is another program.
    const QString boot = QString::fromLatin1(ReadSmall(QStringLiteral("/proc/sys/kernel/random/"
                                                                      "boot_id")))
                             .trimmed();
    const QString machineId =
        QString::fromLatin1(ReadSmall(QStringLiteral("/etc/machine-id"))).trimmed();
    if (!machineId.isEmpty()) me.machine = me.host + u'/' + machineId;
    me.boot = boot;
    if (!boot.isEmpty() && !me.started.isEmpty()) {
        char link[256] = {};
        const ssize_t n = readlink("/proc/self/ns/pid", link, sizeof link - 1);
        if (n > 0) me.space = boot + u'/' + QString::fromLatin1(link, int(n));
    }
    return me;
}

State Running(qint64 pid, const QString &started, const QString &procRoot)
{
    if (pid <= 0 || started.isEmpty()) return State::Unknown;
    const Read stat = ReadProc(QStringLiteral("%1/%2/stat").arg(procRoot).arg(pid));
    if (stat.error == 0) {
        const QString now = StartTime(stat.bytes);
        if (now.isEmpty()) return State::Unknown;
        // The pid was given to another process since.
        return now == started ? State::Running : State::Gone;
    }
    if (!NoSuchProcess(stat.error)) return State::Unknown; // EACCES, EPERM, ...
    // Absent. That says the process is gone only where every process can
    // be seen: with hidepid, init (another user's process, unless this one
    // is root) is hidden or unreadable too.
    const Read init = ReadProc(procRoot + QStringLiteral("/1/stat"));
    return init.error == 0 && !StartTime(init.bytes).isEmpty() ? State::Gone : State::Unknown;
}

} // namespace ledger::process
