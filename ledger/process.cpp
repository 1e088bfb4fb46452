#include "ledger/process.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <unistd.h>

namespace ledger::process {

namespace {

QByteArray ReadSmall(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.read(4096);
}

// Field 22 of /proc/PID/stat: the start time in clock ticks since boot.
// The name in field 2 may hold spaces and parentheses, so the fields are
// counted from its closing parenthesis.
QString StartTime(qint64 pid)
{
    const QByteArray stat = ReadSmall(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) return {};
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // fields[0] is field 3 (the state), so field 22 is fields[19].
    return fields.size() > 19 ? QString::fromLatin1(fields[19]) : QString();
}

} // namespace

Identity Self()
{
    Identity me;
    me.host = QSysInfo::machineHostName();
    me.pid = qint64(getpid());
    me.started = StartTime(me.pid);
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

std::optional<bool> Running(qint64 pid, const QString &started)
{
    if (!QFileInfo::exists(QStringLiteral("/proc/self/stat"))) return std::nullopt;
    if (pid <= 0) return false;
    const QString now = StartTime(pid);
    // No such process, or the pid was given to another one since.
    return !now.isEmpty() && now == started;
}

} // namespace ledger::process
