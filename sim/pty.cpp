/*
 * Keeps one raw pseudo-terminal for the simulated reader and the symlinks naming its slave side.
 * open serves both the constructor and Reopen: it marks both descriptors close-on-exec, makes the
 * master non-blocking and sets the slave raw at 19200 baud. Close keeps m_path and m_links, so
 * Reopen can re-point every recorded link at the new slave. The destructor removes only links
 * still pointing at the current path.
 */
#include "pty.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace sim {
namespace {

// Any speed outside this table, a nonstandard rate for one, maps to 0, which Baud hands on
// unchanged.
int baudOf(speed_t speed)
{
    switch (speed) {
    case B50:
        return 50;
    case B75:
        return 75;
    case B110:
        return 110;
    case B134:
        return 134;
    case B150:
        return 150;
    case B200:
        return 200;
    case B300:
        return 300;
    case B600:
        return 600;
    case B1200:
        return 1200;
    case B1800:
        return 1800;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    case B230400:
        return 230400;
    case B460800:
        return 460800;
    case B921600:
        return 921600;
    default:
        return 0;
    }
}

void setCloseOnExec(int fd)
{
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

// In one step, so a program that opens the path never finds it missing.
bool replaceSymlink(const std::string &path, const std::string &target)
{
    struct stat st
    {
    };
    // A missing path or an existing symlink both go ahead; anything else at path is left alone.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) return false;
    // The process id keeps two processes from sharing a temporary name. A stale one is unlinked
    // first, as symlink fails on an existing name.
    const std::string temp = path + ".new-" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    if (::symlink(target.c_str(), temp.c_str()) != 0) return false;
    // rename swaps the new link in over the old in one step; on failure the temporary is removed
    // so no stray link remains.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

bool linkPointsAt(const std::string &path, const std::string &target)
{
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    // readlink writes no terminating null, so n bounds the string; -1 from a missing path or a
    // non-link counts as not pointing at target.
    return n > 0 && std::string(buf, static_cast<std::size_t>(n)) == target;
}

} // namespace

Pty::Pty()
{
    open();
}

Pty::~Pty()
{
    for (const auto &link : m_links)
        if (linkPointsAt(link, m_path)) ::unlink(link.c_str());
    Close();
}

void Pty::open()
{
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        throw std::system_error(errno, std::generic_category(), "openpty");
    char name[PATH_MAX];
    if (::ptsname_r(master, name, sizeof name) != 0) {
        // Saved before close, which may change errno.
        const int err = errno;
        ::close(master);
        ::close(slave);
        throw std::system_error(err, std::generic_category(), "ptsname_r");
    }
    setCloseOnExec(master);
    setCloseOnExec(slave);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    // Raw from the start: with echo on, the line would send our own answers
    // back to us before the program has set its port up.
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    // CLOCAL ignores modem control lines; CREAD enables receiving.
    tio.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&tio, B19200);
    ::cfsetospeed(&tio, B19200);
    ::tcsetattr(slave, TCSANOW, &tio);

    m_master = master;
    m_slave = slave;
    m_path = name;
}

void Pty::Close()
{
    if (m_master >= 0) ::close(m_master);
    if (m_slave >= 0) ::close(m_slave);
    m_master = -1;
    m_slave = -1;
}

void Pty::Reopen()
{
    Close();
    open();
    for (const auto &link : m_links)
        replaceSymlink(link, m_path);
}

bool Pty::LinkAt(const std::string &path)
{
    if (!replaceSymlink(path, m_path)) return false;
    if (std::find(m_links.begin(), m_links.end(), path) == m_links.end()) m_links.push_back(path);
    return true;
}

std::string Pty::LinkProblem(const std::string &path)
{
    struct stat st
    {
    };
    if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
        return " (an existing file that is no symlink is never replaced)";
    // The diagnosis looks at the folder that would hold the link: /x/y/z gives /x/y, /z gives /,
    // and a bare name gives the current folder.
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : path.substr(0, slash);
    if (::stat(folder.c_str(), &st) != 0) {
        const int error = errno;
        return error == ENOENT || error == ENOTDIR
                   ? ": no such folder " + folder
                   : ": folder " + folder + ": " + std::strerror(error);
    }
    if (!S_ISDIR(st.st_mode)) return ": " + folder + " is not a folder";
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return ": the folder " + folder + " may not be written";
    return ": the link could not be made in " + folder;
}

int Pty::Baud() const
{
    termios tio{};
    // Line settings belong to the terminal, so the slave descriptor sees what the program set
    // through its own open of the device.
    if (m_slave < 0 || ::tcgetattr(m_slave, &tio) != 0) return 0;
    return baudOf(::cfgetospeed(&tio));
}

} // namespace sim
