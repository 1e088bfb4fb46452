#pragma once
// Opening a file to write a export or a report into, when the folder it is
// named in may be writable by others: a symbolic link at the path is never
// followed (nor a dangling one's target created), and only a regular file
// with one name is written; a FIFO, a device, a socket or a folder is
// refused before anything is written (a device is never even opened). An
// output is never the SQLite ledger's file or one of its journal files.

#include <QFile>
#include <QString>

#include <functional>

class QIODevice;

namespace ledger {

enum class OutputMode {
    Replace, // the file is made, or an existing one is emptied
    Append,  // the file is made, or written after its end
};

// Why path may not be written while the SQLite ledger at ledgerPath is in
// use: it is that file or its -wal, -shm or -journal file, by name in the
// same folder (the folders compared by device and inode, so that another
// spelling counts; the file need not exist yet), or by device and inode.
// Empty when it is none of them, and when ledgerPath is empty (no SQLite
// ledger).
QString LedgerClash(const QString &path, const QString &ledgerPath);

// A descriptor open for writing (close-on-exec, blocking), or -1 with *why:
// one line naming the path and what the system said (strerror), or what
// stands there ("is a symbolic link", "is a FIFO"). A new file gets mode
// 0666 less the umask.
int OpenOutputFile(const QString &path, OutputMode mode, QString *why,
                   const QString &ledgerPath = {});

// The same into a QFile, which owns the descriptor from then on.
bool OpenOutputFile(QFile &file, const QString &path, OutputMode mode, QString *why,
                    const QString &ledgerPath = {});

// Makes the file at path anew with what fill writes, so that an existing
// file stays as it was unless the whole new one took its place: fill
// writes into a temporary file beside it, which is flushed, synced and
// renamed over path (keeping an existing file's mode), and its folder
// synced. What stands at path is checked as OpenOutputFile does. A failed
// fill (false with *why), write, sync or rename removes the temporary file
// and gives false with one line in *why.
bool ReplaceOutputFile(const QString &path, const QString &ledgerPath,
                       const std::function<bool(QIODevice &out, QString *why)> &fill, QString *why);

} // namespace ledger
