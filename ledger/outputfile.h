#pragma once
// Opening a file to write a export or a report into, when the folder it is
// named in may be writable by others: a symbolic link at the path is never
// followed (nor a dangling one's target created), and only a regular file
// with one name is written; a FIFO, a device, a socket or a folder is
// refused before anything is written (a device is never even opened).

#include <QFile>
#include <QString>

namespace ledger {

enum class OutputMode {
    Replace, // the file is made, or an existing one is emptied
    Append,  // the file is made, or written after its end
};

// A descriptor open for writing (close-on-exec, blocking), or -1 with *why:
// one line naming the path and what the system said (strerror), or what
// stands there ("is a symbolic link", "is a FIFO"). A new file gets mode
// 0666 less the umask.
int OpenOutputFile(const QString &path, OutputMode mode, QString *why);

// The same into a QFile, which owns the descriptor from then on.
bool OpenOutputFile(QFile &file, const QString &path, OutputMode mode, QString *why);

} // namespace ledger
