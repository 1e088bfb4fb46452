#pragma once
// Cards per hour of a batch: the station writing each card as it is placed,
// against the window clicked right after each swap, both over a simulated
// reader whose operator swaps the cards.

#include "bench/floor.h"

#include "cards/beeper.h"

#include <chrono>
#include <string>
#include <vector>

namespace bench {

struct PaceRun
{
    std::string name;
    // Between one card written OK and the next, from the second card on.
    std::vector<double> periodsMs;
    // Per period: the cycle's floor + the swap + one probe that finds the
    // card + one probe that finds the field empty.
    std::vector<double> floorsMs;
    std::vector<double> cycleFloorsMs;
    int failures = 0;
    std::string error;
};

struct PaceScript
{
    int cards = 10;
    std::chrono::milliseconds swap{1500};
    int answerDelayMs = 5;
};

// The batch station over a paced simulated reader of its own, in Mode 0.
PaceRun MeasureStationPace(const PaceScript &script, cards::Beeper &beeper);

// The floor of one period of the station, from its exchanges in order: the
// probes that wait for the card to leave and for the next one, then the
// cycle. Exposed for the window's figure, which has the cycle only.
double CycleFloorOf(const std::vector<Exchange> &cycle, const LineTiming &line);

// "| name | cards | median s | cards/h | floor s | median ratio | max ratio |" rows
// and their notes.
std::string PaceReport(const std::vector<PaceRun> &runs, double swapMs);

} // namespace bench
