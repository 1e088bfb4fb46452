#pragma once
// Start-up of the real executable on an X display: the time from spawning
// it to the mapping of its window, seen by a small X client of our own, and
// the program's peak resident memory (VmHWM) once the window is up.

#include <memory>
#include <string>
#include <vector>

namespace bench {

struct StartRun
{
    bool ok = false;
    std::string error;
    double mappedMs = 0;  // spawn to the MapNotify of its top-level window
    long peakAtMapKb = 0; // VmHWM when the window was mapped
    long peakShownKb = 0; // VmHWM after the window has been shown for holdMs
};

// Watches the X display named by DISPLAY. It holds one connection for its
// whole life, which also keeps the X server from resetting (and refusing
// connections for a moment) whenever a program it started ends.
class StartProbe
{
  public:
    StartProbe();
    ~StartProbe();
    StartProbe(const StartProbe &) = delete;
    StartProbe &operator=(const StartProbe &) = delete;

    // Empty when start-ups can be measured, otherwise the reason.
    const std::string &Unavailable() const { return m_unavailable; }

    // Runs exe (no arguments) with env, waits at most 20 s for its window,
    // keeps it shown for holdMs, then ends it with SIGTERM.
    StartRun Run(const std::string &exe, const std::vector<std::string> &env, int holdMs);

  private:
    struct Display;
    std::unique_ptr<Display> m_display;
    std::string m_unavailable;
};

} // namespace bench
