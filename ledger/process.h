#pragma once
// This running program as the ledger's sessions know it, and whether a
// program of this machine still runs.

#include <QString>

#include <optional>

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

// Whether the process pid that started at `started` still runs in this
// namespace. nullopt when it cannot be told (no /proc).
std::optional<bool> Running(qint64 pid, const QString &started);

} // namespace ledger::process
