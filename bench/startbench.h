#pragma once
// Start-ups of the real program on the X display: the time until its window
// is mapped and its peak memory then and once shown (see startup.h).

#include "bench/startup.h"

#include <string>
#include <vector>

namespace bench {

struct StartFigures
{
    std::string unavailable; // why start-ups cannot be measured here
    std::vector<StartRun> runs;
};

// runs start-ups of exe; nothing for 0 runs.
StartFigures MeasureStart(const std::string &exe, int runs);

// The "Start-up" section of the results.
std::string StartReport(const StartFigures &start);
bool StartTargetsMet(const StartFigures &start);

} // namespace bench
