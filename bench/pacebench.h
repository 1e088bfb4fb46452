#pragma once
// A batch with the simulated operator swapping the cards: the window clicked
// right after each swap against the station writing each card as it is
// placed.

#include "bench/rig.h"
#include "bench/stationbench.h"

#include <string>
#include <vector>

namespace bench {

// The window's run, then the station's; none for fewer than two cards.
std::vector<PaceRun> MeasurePace(Rig &rig, int cards, int answerDelayMs);

// The batch's section of the results; empty without runs.
std::string PaceSection(const std::vector<PaceRun> &runs);
bool PaceTargetsMet(const std::vector<PaceRun> &runs);

} // namespace bench
