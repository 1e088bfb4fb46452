#include "app/regularfile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace regularfile {

namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;
constexpr int kTempNameTries = 100;

std::string ErrnoText(int error)
{
    std::string text = std::strerror(error);
    // Part of a sentence: "permission denied", not "Permission denied".
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] > 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

std::string SizeText(std::size_t bytes)
{
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::string LinkTarget(const std::string &path)
{
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n < 0) return "?";
    return std::string(target, static_cast<std::size_t>(n));
}

// The kind of a file by its mode; empty for a regular file.
std::string KindText(const std::string &path, const struct stat &st)
{
    if (S_ISREG(st.st_mode)) return {};
    if (S_ISLNK(st.st_mode)) {
        std::string text = "is a symbolic link to " + LinkTarget(path);
        struct stat target
        {
        };
        if (::stat(path.c_str(), &target) != 0) text += " (which does not exist)";
        return text;
    }
    if (S_ISDIR(st.st_mode)) return "is a directory";
    if (S_ISCHR(st.st_mode)) return "is a character device";
    if (S_ISBLK(st.st_mode)) return "is a block device";
    if (S_ISFIFO(st.st_mode)) return "is a FIFO";
    if (S_ISSOCK(st.st_mode)) return "is a socket";
    return "is not a regular file";
}

std::string BaseName(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes all of bytes, resuming after signals and short writes.
bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A new file in folder, created exclusively (never an existing file, never
// through a link); its name on success.
int CreateTemp(const std::string &folder, const std::string &base, mode_t mode, std::string &name)
{
    static std::atomic<unsigned> counter{0};
    for (int i = 0; i < kTempNameTries; ++i) {
        name = folder + "/." + base + ".new-" + std::to_string(::getpid()) + "-" +
               std::to_string(counter++);
        const int fd =
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

WriteResult Fail(Status status, std::string reason, int error = 0)
{
    WriteResult r;
    r.status = status;
    r.reason = std::move(reason);
    r.error = error;
    return r;
}

} // namespace

std::string WhatIsAt(const std::string &path)
{
    struct stat st
    {
    };
    if (::lstat(path.c_str(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return {};
        return "cannot be looked at: " + ErrnoText(error);
    }
    return KindText(path, st);
}

ReadResult Read(const std::string &path, std::size_t limit)
{
    ReadResult r;
    const auto fail = [&r](Status status, std::string reason, int error = 0) {
        r.status = status;
        r.reason = std::move(reason);
        r.error = error;
        return r;
    };
    const auto tooLarge = [&](std::size_t size, bool atLeast) {
        return fail(Status::TooLarge, "is larger than " + SizeText(limit) + " (" +
                                          (atLeast ? "at least " : "") + SizeText(size) + ")");
    };

    // Looked at before it is opened: opening a device can act on it (a
    // serial line's modem lines), and a FIFO could hang a blocking open.
    struct stat st
    {
    };
    if (::lstat(path.c_str(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return fail(Status::Missing, {});
        if (error == EACCES)
            return fail(Status::PermissionDenied, "cannot be looked at: " + ErrnoText(error),
                        error);
        return fail(Status::Failed, "cannot be looked at: " + ErrnoText(error), error);
    }
    if (!S_ISREG(st.st_mode)) return fail(Status::NotRegular, KindText(path, st));
    if (static_cast<unsigned long long>(st.st_size) > limit)
        return tooLarge(static_cast<std::size_t>(st.st_size), false);

    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return fail(Status::Missing, {});
        if (error == EACCES || error == EPERM)
            return fail(Status::PermissionDenied, "cannot be read: " + ErrnoText(error), error);
        // Swapped for something else since the look above.
        const std::string kind = WhatIsAt(path);
        if (!kind.empty()) return fail(Status::NotRegular, kind);
        return fail(Status::Failed, "cannot be read: " + ErrnoText(error), error);
    }
    // What was opened decides, not what the path showed a moment ago.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = errno;
        ::close(fd);
        const std::string kind = WhatIsAt(path);
        return fail(kind.empty() ? Status::Failed : Status::NotRegular,
                    kind.empty() ? "cannot be read: " + ErrnoText(error) : kind, error);
    }
    if (static_cast<unsigned long long>(st.st_size) > limit) {
        ::close(fd);
        return tooLarge(static_cast<std::size_t>(st.st_size), false);
    }

    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[4096];
    while (bytes.size() <= limit) {
        const std::size_t want = std::min(sizeof chunk, limit + 1 - bytes.size());
        const ssize_t n = ::read(fd, chunk, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return fail(Status::Failed, "cannot be read: " + ErrnoText(error), error);
        }
        if (n == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (bytes.size() > limit) return tooLarge(bytes.size(), true);
    r.status = Status::Ok;
    r.bytes = std::move(bytes);
    r.info = st;
    return r;
}

WriteResult Replace(const std::string &path, std::string_view bytes, const struct stat *previous,
                    const struct stat *fresh)
{
    const std::string folder = FolderOf(path);
    std::string temp;
    // A new store gets the usual mode under the umask, unless told another;
    // a replacement starts private and is given the old file's mode below.
    const struct stat *given = previous ? previous : fresh;
    const int fd = CreateTemp(folder, BaseName(path), given ? 0600 : 0666, temp);
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM)
            return Fail(Status::PermissionDenied,
                        "cannot be written: permission denied on the folder " + folder, error);
        return Fail(Status::Failed,
                    "cannot be written: " + ErrnoText(error) + " (folder " + folder + ")", error);
    }
    const auto abandon = [&](Status status, std::string reason, int error) {
        ::close(fd);
        ::unlink(temp.c_str());
        return Fail(status, std::move(reason), error);
    };

    if (given) {
        // Operators who could save the old store can save this one: same
        // group (and owner, when root saves), same permission bits. A group
        // this process is not in cannot be given; the folder's setgid bit
        // then still hands down its group.
        const uid_t owner = ::geteuid() == 0 ? given->st_uid : static_cast<uid_t>(-1);
        if (::fchown(fd, owner, given->st_gid) != 0 &&
            ::fchown(fd, static_cast<uid_t>(-1), given->st_gid) != 0) {
            // Neither is needed for the save to count.
        }
        if (::fchmod(fd, given->st_mode & 0777) != 0) {
            const int error = errno;
            return abandon(Status::Failed, "cannot be written: " + ErrnoText(error), error);
        }
    }
    if (!WriteAll(fd, bytes) || ::fsync(fd) != 0) {
        const int error = errno;
        return abandon(Status::Failed, "cannot be written: " + ErrnoText(error), error);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return Fail(Status::Failed, "cannot be written: " + ErrnoText(error), error);
    }

    // Whatever now stands at the path is what the rename would remove: only
    // the regular file that was read (or still nothing) may go. The rename
    // itself never follows a link, so a link swapped in after this look is
    // replaced, not written through.
    struct stat now
    {
    };
    const bool present = ::lstat(path.c_str(), &now) == 0;
    std::string changed;
    if (previous && !present)
        changed = "was removed since it was read";
    else if (previous && !S_ISREG(now.st_mode))
        changed = "is now " + KindText(path, now).substr(3) + " (a regular file when read)";
    else if (!previous && present)
        changed = (S_ISREG(now.st_mode) ? std::string("is now a file")
                                        : "is now " + KindText(path, now).substr(3)) +
                  " (nothing was there when read)";
    if (!changed.empty()) {
        ::unlink(temp.c_str());
        return Fail(Status::Changed, changed + "; nothing was replaced");
    }

    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return Fail(error == EACCES || error == EPERM ? Status::PermissionDenied : Status::Failed,
                    "cannot be replaced: " + ErrnoText(error), error);
    }
    // The rename is done and cannot be taken back; a folder that cannot be
    // synced only leaves it less certain to survive a power cut.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    WriteResult ok;
    ok.status = Status::Ok;
    return ok;
}

std::string ModeText(mode_t mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "mode %04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string UserName(uid_t uid)
{
    if (const passwd *p = ::getpwuid(uid)) return p->pw_name;
    return std::to_string(uid);
}

std::string GroupName(gid_t gid)
{
    if (const group *g = ::getgrgid(gid)) return g->gr_name;
    return std::to_string(gid);
}

std::string FolderOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

} // namespace regularfile
