#pragma once
// From the answer's CR to the window's ExchangeCommand returning: the bench
// calls it between the window's own timers and polls, and the simulated
// reader notes when it wrote each answer's CR.

#include "bench/rig.h"
#include "bench/series.h"

#include <string>
#include <vector>

namespace bench {

struct Latency
{
    std::vector<double> direct; // CR written -> ExchangeCommand returned
    Series exchange{"one exchange (\"K01F\", called by the bench)", false};
    int unpaired = 0; // calls whose CR could not be paired with an answer
};

Latency MeasureLatency(Rig &rig, int samples);

// The "From the answer's CR" section, with the CRs the rig saw the window
// read in every routine it measured.
std::string LatencyReport(const Latency &latency, const Rig &rig);
bool LatencyTargetMet(const Latency &latency);

} // namespace bench
