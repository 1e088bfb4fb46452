#pragma once
// This running program as the ledger's sessions know it, and whether a
// program of this machine still runs.

#include <QString>

namespace ledger::process {

struct Identity
{
    QString host; // the host name, for people
    // The machine: its host name and machine id; empty when it has none.
    QString machine;
    // This boot of the machine and this process namespace, where a pid
    // names one process; empty: unknown.
    QString space;
    QString boot; // this boot's id
    qint64 pid = 0;
    QString started; // the process's start time since boot, as the kernel counts it
    QString program; // the program's name
};

// This process.
Identity Self();

enum class State {
    Running, // the pid runs, started at the same time
    Gone,    // no such pid, or it names a process started at another time
    Unknown, // cannot be told: no /proc, or processes hidden or unreadable
};

// Whether the process pid that started at `started` still runs in this
// namespace, as the proc file system at procRoot shows it. A process that
// cannot be looked at is never taken for gone: a /proc mounted with hidepid
// hides other users' processes, and a stat that cannot be read says
// nothing.
State Running(qint64 pid, const QString &started,
              const QString &procRoot = QStringLiteral("/proc"));

} // namespace ledger::process
