#pragma once
// Cards per hour of a batch: the station writing each card as it is placed,
// against the window clicked right after each swap, both over a simulated
// reader whose operator swaps the cards.
//
// The station's own figure cannot flatter it: its operator takes a card away
// only when the card's result tone has ended and puts the next one down a
// swap later (0.5, 1.5 and 3 s). Floor per card: the cycle's floor up to
// the end of its tone (its end pause runs during the swap) + the swap + the
// answer time of one probe (a card put down just before a probe is seen by
// that probe). A ratio below 0.995 means the floor is wrong.

#include "bench/floor.h"

#include "cards/beeper.h"

#include <chrono>
#include <string>
#include <vector>

namespace bench {

struct PaceRun
{
    std::string name;
    double swapMs = 0;
    // Between one card and the next, from the second card on.
    std::vector<double> periodsMs;
    // Per period: the floor it is set against.
    std::vector<double> floorsMs;
    std::vector<double> cycleFloorsMs;
    // The station: from a card's placing to its first block write (the
    // request's first byte), per card.
    std::vector<double> placeToWriteMs;
    int failures = 0;
    std::string error;

    std::vector<double> Ratios() const;
};

struct PaceScript
{
    int cards = 10;
    std::chrono::milliseconds swap{1500};
    int answerDelayMs = 5;
};

// The batch station over a paced simulated reader of its own, in Mode 0,
// the operator lifting each card at the end of its tone. Periods run from
// one card's block-0 write to the next card's.
PaceRun MeasureStationPace(const PaceScript &script, cards::Beeper &beeper);
// The same at each of the swaps the targets name.
std::vector<PaceRun> MeasureStationPaces(int cards, int answerDelayMs, cards::Beeper &beeper);

// The floor of one write cycle, from its exchanges in order (the window's
// figure has the cycle only).
double CycleFloorOf(const std::vector<Exchange> &cycle, const LineTiming &line);

// "| name | cards | median s | cards/h | floor s | median ratio | max ratio |" rows
// for the window's comparison.
std::string PaceReport(const std::vector<PaceRun> &runs, double swapMs);
// The station's section: one row per swap, its notes and targets.
std::string StationPaceReport(const std::vector<PaceRun> &runs);
// Median ratio at most 1.03 at each swap, no ratio below 0.995, placing to
// the first block write at most the pre-write pause + 60 ms at the median,
// no card failed.
bool StationPaceTargetsMet(const std::vector<PaceRun> &runs);

} // namespace bench
