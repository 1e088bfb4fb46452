#pragma once
// The CPU the window uses while it sits connected on the Mode 0 page,
// polling, with the reader as a process of its own.

#include "bench/rig.h"

#include <QString>

#include <string>

namespace bench {

struct Idle
{
    bool done = false;
    std::string error;
    double wallS = 0;
    double processCpuMs = 0;
    double threadCpuMs = 0;
    int polls = 0;
};

// Connects the window to orvel-reader-sim (simExe), its log in folder, for
// seconds, then disconnects and puts the rig's own reader back. Nothing
// for 0 seconds.
Idle MeasureIdle(Rig &rig, int seconds, const std::string &simExe, int answerDelayMs,
                 const QString &folder);

// The "Idle" section of the results.
std::string IdleReport(const Idle &idle);
bool IdleTargetMet(const Idle &idle);

} // namespace bench
