#pragma once
// The simulated reader's end of the line: a pseudo-terminal in raw mode,
// the symlinks that name it, and the line state the program sets on it.
//
// The slave side stays open here for the pty's whole life, so the line
// state persists between the program's opens and the master never sees a
// hang-up when the program closes its port. Every descriptor is
// close-on-exec. Not thread-safe; ReaderSim guards it.

#include <string>
#include <vector>

namespace sim {

class Pty
{
  public:
    // Makes the pty (raw, 19200 baud, master non-blocking). Throws
    // std::system_error when none can be made.
    Pty();
    // Closes the pty and removes the links that still point at it.
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    // The slave side, e.g. /dev/pts/7; after Close, the path it had.
    const std::string &Path() const { return m_path; }
    int Master() const { return m_master; } // -1 once closed
    bool IsOpen() const { return m_master >= 0; }

    // The line goes away: the program's port sees an error. The links stay.
    void Close();
    // A new pty in place of a closed one, the links re-pointed at it.
    // Throws std::system_error as the constructor does.
    void Reopen();

    // Makes path a symlink to the pty in one step, replacing a symlink that
    // is there; false when path is anything but a symlink, or the link
    // cannot be made.
    bool LinkAt(const std::string &path);
    // Why LinkAt(path) failed, as the rest of "cannot make the link PATH":
    // "(an existing file ...)", ": no such folder /x/y", ...
    static std::string LinkProblem(const std::string &path);

    // The output baud rate the program set; 0 when closed or not a
    // standard rate.
    int Baud() const;

  private:
    void open();

    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
    std::vector<std::string> m_links;
};

} // namespace sim
