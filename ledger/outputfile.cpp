#include "ledger/outputfile.h"

#include "ledger/sqlitefile.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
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

QString HardLinks()
{
    return QStringLiteral("has other hard links; output is never written through a link");
}

bool SameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Two folders are one when the system says so; named folders that do not
// both exist are compared by their cleaned absolute names.
bool SameFolder(const QString &a, const QString &b)
{
    struct stat sa = {}, sb = {};
    if (stat(QFile::encodeName(a).constData(), &sa) == 0 &&
        stat(QFile::encodeName(b).constData(), &sb) == 0)
        return SameFile(sa, sb);
    return QDir::cleanPath(a) == QDir::cleanPath(b);
}

// The ledger's file and its journal files, its own file first.
QStringList LedgerFiles(const QString &ledgerPath)
{
    QStringList files{ledgerPath};
    for (const char *suffix : sqlitefile::kJournalSuffixes)
        files << ledgerPath + QLatin1String(suffix);
    return files;
}

QString ClashText(const QString &ledgerPath, const QString &file, const QString &how)
{
    const QString what = file == ledgerPath
                             ? QStringLiteral("the ledger %1 itself").arg(ledgerPath)
                             : QStringLiteral("the ledger's journal file %1").arg(file);
    return QStringLiteral("is %1 (%2); output never goes into the ledger's files").arg(what, how);
}

// The ledger file that has st's device and inode; empty for none.
QString LedgerFileOf(const struct stat &st, const QString &ledgerPath)
{
    if (ledgerPath.isEmpty()) return {};
    for (const QString &file : LedgerFiles(ledgerPath)) {
        struct stat ls = {};
        if (stat(QFile::encodeName(file).constData(), &ls) == 0 && SameFile(ls, st)) return file;
    }
    return {};
}

mode_t NewFileMode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// What stands at path, checked before anything is written there: nothing,
// or a regular file of one name that is none of the ledger's files. *st
// gets what stands there (st_nlink 0: nothing).
bool CheckTarget(const QString &path, const QString &ledgerPath, struct stat *st, QString *why)
{
    const QByteArray native = QFile::encodeName(path);
    auto stop = [&](const QString &shown, const QString &text) {
        Refuse(why, shown, text);
        return false;
    };
    if (native.isEmpty()) return stop(QStringLiteral("\"\""), QStringLiteral("names no file"));
    if (const QString clash = LedgerClash(path, ledgerPath); !clash.isEmpty())
        return stop(path, clash);
    *st = {};
    if (lstat(native.constData(), st) == 0) {
        if (const QString kind = Kind(st->st_mode); !kind.isEmpty())
            return stop(path, NotWritten(kind));
        if (st->st_nlink > 1) return stop(path, HardLinks());
    } else if (errno != ENOENT) {
        return stop(path, QStringLiteral("cannot be reached: %1").arg(Errno(errno)));
    } else {
        *st = {};
    }
    return true;
}

} // namespace

QString LedgerClash(const QString &path, const QString &ledgerPath)
{
    if (ledgerPath.isEmpty() || path.isEmpty()) return {};
    const QFileInfo out(path);
    const QString folder = out.absolutePath();
    const QString ledgerFolder = QFileInfo(ledgerPath).absolutePath();
    const QString ledgerName = QFileInfo(ledgerPath).fileName();
    for (const QString &file : LedgerFiles(ledgerPath)) {
        const QString name = ledgerName + file.mid(ledgerPath.size());
        if (out.fileName() == name && SameFolder(folder, ledgerFolder))
            return ClashText(ledgerPath, file, QStringLiteral("by name"));
    }
    // A hard link, or a name through a linked folder.
    struct stat st = {};
    if (stat(QFile::encodeName(path).constData(), &st) == 0)
        if (const QString file = LedgerFileOf(st, ledgerPath); !file.isEmpty())
            return ClashText(ledgerPath, file, QStringLiteral("the same file"));
    return {};
}

int OpenOutputFile(const QString &path, OutputMode mode, QString *why, const QString &ledgerPath)
{
    const QByteArray native = QFile::encodeName(path);
    // Look first, so that a device is never opened (opening one may act),
    // and a journal file the ledger has yet to make is never made here.
    struct stat st = {};
    if (!CheckTarget(path, ledgerPath, &st, why)) return -1;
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
    if (st.st_nlink > 1) return fail(HardLinks());
    // What was opened, whatever its name became meanwhile.
    if (const QString file = LedgerFileOf(st, ledgerPath); !file.isEmpty())
        return fail(ClashText(ledgerPath, file, QStringLiteral("the same file")));
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
        return fail(QStringLiteral("cannot be set up: %1").arg(Errno(errno)));
    if (mode == OutputMode::Replace && ftruncate(fd, 0) != 0)
        return fail(QStringLiteral("cannot be emptied: %1").arg(Errno(errno)));
    return fd;
}

bool OpenOutputFile(QFile &file, const QString &path, OutputMode mode, QString *why,
                    const QString &ledgerPath)
{
    const int fd = OpenOutputFile(path, mode, why, ledgerPath);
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

bool ReplaceOutputFile(const QString &path, const QString &ledgerPath,
                       const std::function<bool(QIODevice &out, QString *why)> &fill, QString *why)
{
    struct stat st = {};
    if (!CheckTarget(path, ledgerPath, &st, why)) return false;
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    QByteArray name = QFile::encodeName(folder + QStringLiteral("/.") + info.fileName() +
                                        QStringLiteral(".XXXXXX"));
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        Refuse(why, path,
               QStringLiteral("cannot be written: a new file beside it, which its folder %1 "
                              "refused: %2")
                   .arg(folder, Errno(errno)));
        return false;
    }
    const QString temporary = QFile::decodeName(name);
    auto fail = [&](int descriptor, const QString &text) {
        if (descriptor >= 0) close(descriptor);
        unlink(name.constData());
        if (why) *why = text;
        return false;
    };
    auto failed = [&](int descriptor, const QString &what, int error) {
        return fail(descriptor, QStringLiteral("%1 cannot be written: %2 %3: %4")
                                    .arg(path, what, temporary, Errno(error)));
    };
    const mode_t mode = st.st_nlink > 0 ? (st.st_mode & 07777) : NewFileMode();
    if (fchmod(fd, mode) != 0) return failed(fd, QStringLiteral("cannot set the mode of"), errno);
    {
        QFile out;
        if (!out.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
            return fail(fd, QStringLiteral("%1 cannot be written: %2 %3")
                                .arg(path, temporary, out.errorString()));
        QString error;
        if (!fill(out, &error)) return fail(fd, error);
        if (!out.flush())
            return fail(fd,
                        QStringLiteral("%1 cannot be written: %2").arg(path, out.errorString()));
    }
    if (fsync(fd) != 0) return failed(fd, QStringLiteral("cannot sync"), errno);
    if (close(fd) != 0) return failed(-1, QStringLiteral("cannot close"), errno);
    if (rename(name.constData(), QFile::encodeName(path).constData()) != 0)
        return failed(-1, QStringLiteral("cannot rename"), errno);
    const int dir = open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || fsync(dir) != 0) {
        const int error = errno;
        if (dir >= 0) close(dir);
        if (why)
            *why = QStringLiteral("%1 was written, but its folder %2 cannot be synced: %3")
                       .arg(path, folder, Errno(error));
        return false;
    }
    close(dir);
    return true;
}

} // namespace ledger
