#include "ledger/outputfile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ledger {

namespace {

QString Errno(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// What stands at a path that is not a regular file; empty for one.
QString Kind(mode_t mode)
{
    if (S_ISREG(mode)) return {};
    if (S_ISLNK(mode)) return QStringLiteral("is a symbolic link");
    if (S_ISDIR(mode)) return QStringLiteral("is a directory");
    if (S_ISFIFO(mode)) return QStringLiteral("is a FIFO");
    if (S_ISCHR(mode)) return QStringLiteral("is a character device");
    if (S_ISBLK(mode)) return QStringLiteral("is a block device");
    if (S_ISSOCK(mode)) return QStringLiteral("is a socket");
    return QStringLiteral("is not a regular file");
}

int Refuse(QString *why, const QString &path, const QString &text)
{
    if (why) *why = QStringLiteral("%1 %2").arg(path, text);
    return -1;
}

QString NotWritten(const QString &kind)
{
    return kind == QLatin1String("is a symbolic link")
               ? kind + QStringLiteral("; output is never written through a link")
               : kind + QStringLiteral(", not a regular file; output is only written to one");
}

} // namespace

int OpenOutputFile(const QString &path, OutputMode mode, QString *why)
{
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty())
        return Refuse(why, QStringLiteral("\"\""), QStringLiteral("names no file"));
    // Look first, so that a device is never opened (opening one may act).
    struct stat st = {};
    if (lstat(native.constData(), &st) == 0) {
        if (const QString kind = Kind(st.st_mode); !kind.isEmpty())
            return Refuse(why, path, NotWritten(kind));
    } else if (errno != ENOENT) {
        return Refuse(why, path, QStringLiteral("cannot be reached: %1").arg(Errno(errno)));
    }
    // O_NOFOLLOW: a link put there meanwhile fails (ELOOP), and with
    // O_CREAT a dangling link's target is never made. O_NONBLOCK: a FIFO
    // put there meanwhile does not hang the open.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC |
                      (mode == OutputMode::Append ? O_APPEND : 0);
    const int fd = open(native.constData(), flags, 0666);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP)
            return Refuse(why, path,
                          NotWritten(QStringLiteral("is a symbolic link")) +
                              QStringLiteral(" (%1)").arg(Errno(error)));
        return Refuse(why, path, QStringLiteral("cannot be written: %1").arg(Errno(error)));
    }
    auto fail = [&](const QString &text) {
        close(fd);
        return Refuse(why, path, text);
    };
    if (fstat(fd, &st) != 0)
        return fail(QStringLiteral("cannot be examined: %1").arg(Errno(errno)));
    if (const QString kind = Kind(st.st_mode); !kind.isEmpty()) return fail(NotWritten(kind));
    // Another name of the same file may stand where its writer did not
    // mean it to be written.
    if (st.st_nlink > 1)
        return fail(QStringLiteral("has other hard links; output is never written through a "
                                   "link"));
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
        return fail(QStringLiteral("cannot be set up: %1").arg(Errno(errno)));
    if (mode == OutputMode::Replace && ftruncate(fd, 0) != 0)
        return fail(QStringLiteral("cannot be emptied: %1").arg(Errno(errno)));
    return fd;
}

bool OpenOutputFile(QFile &file, const QString &path, OutputMode mode, QString *why)
{
    const int fd = OpenOutputFile(path, mode, why);
    if (fd < 0) return false;
    const QIODevice::OpenMode how =
        QIODevice::WriteOnly |
        (mode == OutputMode::Append ? QIODevice::Append : QIODevice::NotOpen);
    if (!file.open(fd, how, QFileDevice::AutoCloseHandle)) {
        if (why) *why = QStringLiteral("%1 cannot be written: %2").arg(path, file.errorString());
        close(fd);
        return false;
    }
    return true;
}

} // namespace ledger
