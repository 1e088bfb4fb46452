/*
 * Checks what stands at an SQLite ledger's path, and beside it, before the driver opens it.
 * Prepare checks the folder, then either judges an existing file through UseExisting or makes a
 * new one through Create, and then requires a writable folder and passes the journals through
 * CheckJournals. Each check works on lstat results or on descriptors opened with O_NOFOLLOW, so a
 * link is reported and never followed. The device and inode that Prepare returns are what
 * StillSafe compares after the driver has opened the file by name, so StillSafe must come after
 * Prepare and be given the same path. A failure comes back as a Prepared whose reason is one line
 * with the database as its subject.
 */
#include "ledger/sqlitefile.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ledger::sqlitefile {

namespace {

// Group-writable, so that the operators of a shared folder can all write the ledger. Create sets
// this mode again with fchmod, because the mode given to open passes through the umask.
constexpr mode_t kNewFileMode = 0664;
// The header is compared together with its terminating NUL, so all 16 bytes at the start of a
// database must match.
constexpr char kSqliteHeader[] = "SQLite format 3"; // 16 bytes with its NUL

QByteArray Native(const QString &path)
{
    return QFile::encodeName(path);
}

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// "is a symbolic link to /etc/passwd", "is a FIFO" ...; empty for a
// regular file.
QString KindText(const QString &path, const struct stat &st)
{
    if (S_ISREG(st.st_mode)) return {};
    if (S_ISLNK(st.st_mode)) {
        // readlink does not terminate its result, so the length n bounds the text and one byte of
        // the buffer is kept back. A failed or empty readlink leaves only the bare kind.
        char buf[4096];
        const ssize_t n = readlink(Native(path).constData(), buf, sizeof buf - 1);
        const QString to = n > 0 ? QFile::decodeName(QByteArray(buf, int(n))) : QString();
        return to.isEmpty() ? QStringLiteral("is a symbolic link")
                            : QStringLiteral("is a symbolic link to %1").arg(to);
    }
    if (S_ISDIR(st.st_mode)) return QStringLiteral("is a directory");
    if (S_ISFIFO(st.st_mode)) return QStringLiteral("is a FIFO");
    if (S_ISCHR(st.st_mode)) return QStringLiteral("is a character device");
    if (S_ISBLK(st.st_mode)) return QStringLiteral("is a block device");
    if (S_ISSOCK(st.st_mode)) return QStringLiteral("is a socket");
    return QStringLiteral("is not a regular file");
}

// subject: empty for the database itself, "its journal <path>" for one
// of the files beside it.
QString NotAFile(const QString &subject, const QString &kind)
{
    const QString who = subject.isEmpty() ? kind : subject + u' ' + kind;
    // A link gets its own ending because it is refused whatever it points to; any other kind is
    // simply not a ledger file.
    if (kind.startsWith(QLatin1String("is a symbolic link")))
        return who + QStringLiteral("; a ledger is never opened through a link");
    return who + QStringLiteral(", not a ledger file");
}

// A journal beside the database: missing, or a regular file of one name
// that this process may read and write.
bool CheckJournals(const QString &path, QString *why)
{
    // lstat, not stat: a journal that is a link is judged as the link itself, so KindText names
    // the link and not its target's kind. A missing journal is accepted.
    for (const char *suffix : kJournalSuffixes) {
        const QString journal = path + QLatin1String(suffix);
        struct stat st = {};
        if (lstat(Native(journal).constData(), &st) != 0) {
            if (errno == ENOENT) continue;
            *why = QStringLiteral("its journal %1 cannot be reached: %2")
                       .arg(journal, ErrnoText(errno));
            return false;
        }
        const QString subject = QStringLiteral("its journal %1").arg(journal);
        if (const QString kind = KindText(journal, st); !kind.isEmpty()) {
            *why = NotAFile(subject, kind);
            return false;
        }
        // A link count other than 1 is refused for a journal, as it is for the database itself.
        if (st.st_nlink != 1) {
            *why = subject + QStringLiteral(" has other hard links; a ledger is never written "
                                            "through a link");
            return false;
        }
        // A journal the driver deletes meanwhile counts as missing.
        if (access(Native(journal).constData(), R_OK | W_OK) != 0 && errno != ENOENT) {
            *why = subject +
                   QStringLiteral(" cannot be written by this user (%1)").arg(ErrnoText(errno));
            return false;
        }
    }
    return true;
}

Prepared Fail(const QString &reason)
{
    Prepared p;
    p.reason = reason;
    return p;
}

Prepared Create(const QString &path, const QString &folder)
{
    Prepared p;
    const int fd = open(Native(path).constData(),
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
    if (fd < 0) {
        const int error = errno;
        Prepared failed = Fail(QStringLiteral("cannot be created: %1").arg(ErrnoText(error)));
        // exists lets Prepare tell a file that appeared between its lstat and this exclusive open
        // apart from other failures.
        failed.exists = error == EEXIST;
        return failed;
    }
    // The operators of a shared folder share the ledger: the umask must not
    // take the group's write bit away.
    struct stat st = {};
    struct stat dir = {};
    bool ok = fchmod(fd, kNewFileMode) == 0 && fstat(fd, &st) == 0;
    // errno is saved before stat and fchown below can overwrite it. It is used only when ok is
    // false, and then it comes from whichever of fchmod or fstat failed.
    const int error = errno;
    // The group is changed only when it differs from the folder's. A failed fchown becomes a
    // finding, and the new file is still used.
    if (ok && stat(Native(folder).constData(), &dir) == 0 && st.st_gid != dir.st_gid &&
        fchown(fd, uid_t(-1), dir.st_gid) != 0) {
        const int chownError = errno;
        const group *g = getgrgid(dir.st_gid);
        p.findings << QStringLiteral("the new ledger %1 kept its creator's group, not its "
                                     "folder's (%2): %3")
                          .arg(path,
                               g ? QString::fromLocal8Bit(g->gr_name) : QString::number(dir.st_gid),
                               ErrnoText(chownError));
    }
    close(fd);
    if (!ok) {
        // A file made here that could not be set up is removed, so a later attempt finds nothing
        // at the path.
        unlink(Native(path).constData());
        return Fail(QStringLiteral("cannot be set up: %1").arg(ErrnoText(error)));
    }
    p.ok = true;
    p.created = true;
    p.empty = true;
    p.identity = {st.st_dev, st.st_ino};
    return p;
}

Prepared UseExisting(const QString &path, const struct stat &lst)
{
    // lst comes from lstat on the path, so a link or any other non-regular file is refused here,
    // before any open.
    if (const QString kind = KindText(path, lst); !kind.isEmpty())
        return Fail(NotAFile(QString(), kind));
    // The path may have changed since the lstat. O_NONBLOCK keeps the open from waiting on a FIFO
    // with no writer, and O_NOCTTY keeps a terminal from becoming the controlling one. Either kind
    // is then refused by the fstat checks below.
    const int fd =
        open(Native(path).constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM)
            return Fail(QStringLiteral("cannot be written by this user (%1); the ledger needs "
                                       "to read and write it")
                            .arg(ErrnoText(error)));
        if (error == EROFS)
            return Fail(QStringLiteral("is on a read-only file system; the ledger needs to "
                                       "write it"));
        // ELOOP is what O_NOFOLLOW gives when a link has taken the file's place since the lstat.
        if (error == ELOOP) return Fail(NotAFile(QString(), QStringLiteral("is a symbolic link")));
        return Fail(QStringLiteral("cannot be opened: %1").arg(ErrnoText(error)));
    }
    // The driver opens the file again by its name; this descriptor only
    // looks. It is closed before the driver opens, since closing any
    // descriptor of a file drops the process's locks on it.
    struct stat st = {};
    char header[sizeof kSqliteHeader] = {};
    Prepared p;
    if (fstat(fd, &st) != 0) {
        p.reason = QStringLiteral("cannot be examined: %1").arg(ErrnoText(errno));
    } else if (!S_ISREG(st.st_mode)) {
        p.reason = NotAFile(QString(), KindText(path, st));
    } else if (st.st_nlink != 1) {
        p.reason = QStringLiteral("has other hard links; a ledger is never written through a "
                                  "link");
    } else if (st.st_size != 0 && (pread(fd, header, sizeof header, 0) != ssize_t(sizeof header) ||
                                   std::memcmp(header, kSqliteHeader, sizeof header) != 0)) {
        p.reason = QStringLiteral("is not an SQLite database, so not a ledger");
    } else {
        p.ok = true;
        p.empty = st.st_size == 0;
        // The identity comes from the descriptor, so it names the file that was checked here, not
        // whatever the path names later.
        p.identity = {st.st_dev, st.st_ino};
    }
    close(fd);
    return p;
}

} // namespace

Prepared Prepare(const QString &path, bool mayCreate)
{
    // absolutePath resolves a relative path against the current folder, so a bare name is checked
    // in the folder where it will be opened.
    const QString folder = QFileInfo(path).absolutePath();
    struct stat dir = {};
    if (stat(Native(folder).constData(), &dir) != 0)
        return Fail(
            QStringLiteral("its folder %1 %2")
                .arg(folder, errno == ENOENT
                                 ? QStringLiteral("does not exist")
                                 : QStringLiteral("cannot be reached (%1)").arg(ErrnoText(errno))));
    if (!S_ISDIR(dir.st_mode))
        return Fail(QStringLiteral("its folder %1 is not a directory").arg(folder));

    Prepared p;
    struct stat st = {};
    // Only ENOENT means that nothing stands at the path; any other lstat error is reported as it
    // is.
    if (lstat(Native(path).constData(), &st) == 0) {
        p = UseExisting(path, st);
    } else if (errno != ENOENT) {
        return Fail(QStringLiteral("cannot be reached: %1").arg(ErrnoText(errno)));
    } else if (!mayCreate) {
        Prepared missing = Fail(QStringLiteral("does not exist"));
        missing.missing = true;
        return missing;
    } else {
        p = Create(path, folder);
        // Another program made it in between: it is judged as it stands.
        if (!p.ok && p.exists && lstat(Native(path).constData(), &st) == 0)
            p = UseExisting(path, st);
    }
    if (!p.ok) return p;

    // SQLite keeps its WAL and shared memory beside the database.
    if (access(Native(folder).constData(), W_OK | X_OK) != 0)
        return Fail(QStringLiteral("its folder %1 cannot be written by this user (%2); the "
                                   "ledger keeps its journal files there")
                        .arg(folder, ErrnoText(errno)));
    QString why;
    // The journals are checked for an existing and a newly created ledger alike, since files with
    // these names may stand beside a file that was just made.
    if (!CheckJournals(path, &why)) return Fail(why);
    return p;
}

bool StillSafe(const QString &path, const Identity &identity, QString *why)
{
    struct stat st = {};
    // A failed lstat, a link or non-regular file now at the path, or another device or inode is
    // each reported as a replacement. The journals are then checked again, since they may have
    // appeared since Prepare.
    if (lstat(Native(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_dev != identity.device || st.st_ino != identity.inode) {
        *why = QStringLiteral("was replaced while it was being opened");
        return false;
    }
    return CheckJournals(path, why);
}

} // namespace ledger::sqlitefile
