#pragma once
// Start-up of the real executable on an X display: the time from spawning
// it to the mapping of its window, seen by a small X client of our own, and
// the program's peak resident memory (VmHWM) once the window is up.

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

// Empty when start-up can be measured here, otherwise the reason.
std::string StartMeasureUnavailable();

// Runs exe (no arguments) with env, waits at most 20 s for its window,
// keeps it shown for holdMs, then ends it with SIGTERM.
StartRun MeasureStart(const std::string &exe, const std::vector<std::string> &env, int holdMs);

} // namespace bench
