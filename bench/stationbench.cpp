/*
 * Measures how fast the batch station writes cards against an operator who swaps them, over a
 * paced simulated reader. MeasureStationPace connects a ReaderSim to a SerialLink and ReaderLine,
 * runs a Mode 0 batch while the simulator places and lifts cards, then rebuilds each write cycle
 * from the simulator's request log and sets each period against a computed floor.
 * MeasureStationPaces repeats this at each swap in kSwapsMs, sharing only the beeper. PaceReport
 * and StationPaceReport turn the runs into markdown tables, and StationPaceTargetsMet checks them
 * against the constants below; a run with an error carries no periods and is shown as not
 * measured.
 */
#include "bench/stationbench.h"

#include "bench/answerbook.h"
#include "bench/clock.h"
#include "bench/markdown.h"
#include "bench/stats.h"
#include "cards/commandset.h"
#include "link/readerline.h"
#include "link/seriallink.h"
#include "sim/readersim.h"
#include "station/batch.h"
#include "station/output.h"
#include "station/terminaldesk.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>

namespace bench {
namespace {

constexpr double kToneMs = 300;       // the result tone of a write
constexpr double kEndPauseMs = 50;    // after the tone: it runs during the swap
constexpr double kPreWriteMs = 200;   // before block 0
constexpr double kRatioTarget = 1.03; // median per swap
constexpr double kRatioFloor = 0.995; // below it the floor is wrong
// 200 + 60 = 260 ms from a card's placing to its block-0 write, checked at the median.
constexpr double kPlaceToWriteTarget = kPreWriteMs + 60;
// One batch is run at each swap, in this order.
constexpr int kSwapsMs[] = {500, 1500, 3000};

// From a request being heard to the last byte of its answer of m bytes.
double AnswerMs(int answerBytes, const LineTiming &line)
{
    // Counts one byte beyond the answer's length, plus the reader's answer delay; e.g. 9 bytes at
    // a byteMs of 0.5 and a delay of 5 give 10 × 0.5 + 5 = 10 ms.
    return (answerBytes + 1) * line.byteMs + line.answerDelayMs;
}

} // namespace

// Pairs period i with floor i and stops at the shorter list; e.g. a period of 2100 ms against a
// floor of 2050 ms gives about 1.024, just over the floor.
std::vector<double> PaceRun::Ratios() const
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < periodsMs.size() && i < floorsMs.size(); ++i)
        ratios.push_back(periodsMs[i] / floorsMs[i]);
    return ratios;
}

double CycleFloorOf(const std::vector<Exchange> &cycle, const LineTiming &line)
{
    return FloorMs(Routine::WriteCycle, cycle, line);
}

PaceRun MeasureStationPace(const PaceScript &script, cards::Beeper &beeper)
{
    PaceRun run;
    run.swapMs = double(script.swap.count());
    run.name = "station, swap " + Fixed(run.swapMs / 1000.0, 1) + " s";
    AnswerBook answers;
    sim::ReaderSim reader;
    // The simulator is given the same answer delay that timing is built with below, so the floor
    // and the simulated line agree.
    reader.SetPacing(true);
    reader.SetAnswerDelay(script.answerDelayMs);
    answers.Watch(reader);
    // The same baud rate that SetPort opens below, so floors are computed for the line the
    // simulator actually runs.
    const LineTiming timing = LineAt(19200, double(script.answerDelayMs));

    comms::SerialLink link;
    const QString device = QString::fromStdString(reader.DevicePath());
    // Any port number resolves to the simulator's device, so SetPort(1, ...) opens the simulator.
    link.SetPortResolver([device](int) { return device; });
    comms::ReaderLine line(link);
    line.SetPort(1, QStringLiteral("19200,e,8,1"));
    station::TerminalDesk desk(beeper);

    // Quiet output whose bytes are thrown away: only the summary and the simulator's log are used.
    station::Output output(station::Form::Quiet, script.cards, [](const QByteArray &) {});
    station::BatchPlan plan;
    plan.mode = 0;
    plan.ids.emplace(0, station::CardId{"0A", "00001000"}, 1);
    plan.count = script.cards;
    station::Batch batch(line, desk, output, std::move(plan));
    // The operator lifts a card when its tone has ended: the hold counts
    // from the read-back being heard, through its answer, to the tone's end.
    sim::SwapScript swaps;
    swaps.swap = script.swap;
    // Rounded up to whole milliseconds: the answer to the read-back plus the 300 ms tone.
    swaps.hold = std::chrono::milliseconds(
        static_cast<int>(std::ceil(AnswerMs(cards::kCardAnswers[0].length, timing) + kToneMs)));
    reader.StartSwaps(swaps);
    // Swaps run only while run() blocks, and are stopped before the log is read.
    const station::Summary summary = batch.run();
    reader.StopSwaps();
    // Any card not written makes the whole run an error with no periods, which also fails the
    // targets.
    if (summary.ok != script.cards) {
        run.error = "the station wrote " + std::to_string(summary.ok) + " of " +
                    std::to_string(script.cards) + " cards: " + summary.reason.toStdString();
        return run;
    }
    run.failures = summary.failed;

    std::vector<sim::Clock::time_point> placed;
    // upper_bound below treats these as sorted by time, the order in which the log records them.
    for (const sim::CardSwap &s : reader.Swaps())
        if (s.kind == sim::CardSwap::Kind::Placed) placed.push_back(s.at);
    const std::vector<sim::Request> requests = reader.Requests();
    // Each cycle: from its block-0 write up to the next probe.
    std::vector<sim::Clock::time_point> starts;
    std::vector<double> cycleFloors;
    // Each block-0 write starts a cycle; its exchanges run up to, but not including, the next
    // block-0 read (the probe).
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (!IsBlock0Write(requests[i].command)) continue;
        const sim::Clock::time_point start = requests[i].firstByte;
        starts.push_back(start);
        const auto card = std::upper_bound(placed.begin(), placed.end(), start);
        // upper_bound finds the first placing after the write; the one before it is the card's
        // own. A write with no placing before it adds no entry, so this list can be shorter than
        // starts.
        if (card != placed.begin()) run.placeToWriteMs.push_back(Ms(start - *(card - 1)));
        std::vector<Exchange> cycle;
        std::size_t j = i;
        for (; j < requests.size() && !IsBlock0Read(requests[j].command); ++j)
            cycle.push_back(answers.ExchangeOf(requests[j]));
        cycleFloors.push_back(CycleFloorOf(cycle, timing));
        // The block-0 write is not a read, so j > i and j - 1 never underflows; the loop's ++i
        // resumes at the probe that ended this cycle.
        i = j - 1;
    }
    const double probe = AnswerMs(cards::kReadBlockLength, timing);
    // Period k runs from start k-1 to start k and is set against the floor of the earlier card's
    // cycle: e.g. a cycle floor of 1200, a swap of 1500 and a probe of 20 give 1200 - 50 + 1500 +
    // 20 = 2670 ms.
    for (std::size_t k = 1; k < starts.size(); ++k) {
        run.periodsMs.push_back(Ms(starts[k] - starts[k - 1]));
        run.cycleFloorsMs.push_back(cycleFloors[k - 1]);
        run.floorsMs.push_back(cycleFloors[k - 1] - kEndPauseMs + run.swapMs + probe);
    }
    return run;
}

std::vector<PaceRun> MeasureStationPaces(int cards, int answerDelayMs, cards::Beeper &beeper)
{
    std::vector<PaceRun> runs;
    // Each run builds its own simulator, line and batch inside MeasureStationPace.
    for (const int swapMs : kSwapsMs) {
        std::cout << "a batch with swaps: the station, swap " << swapMs << " ms ..." << std::endl;
        PaceScript script;
        script.cards = cards;
        script.swap = std::chrono::milliseconds(swapMs);
        script.answerDelayMs = answerDelayMs;
        runs.push_back(MeasureStationPace(script, beeper));
    }
    return runs;
}

// swapMs only titles the section. Cards per hour is 3,600,000 divided by the median period, e.g.
// 2670 ms gives 1348; with no periods it shows 0.
std::string PaceReport(const std::vector<PaceRun> &runs, double swapMs)
{
    std::ostringstream md;
    md << "\n### A batch with a swap of " << Fixed(swapMs / 1000.0, 1) << " s (Mode 0)\n\n"
       << "| writer | periods | median s per card | cards per hour | cycle floor ms (median) "
          "| floor s per card (median) | median ratio | max ratio |\n"
          "|---|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const PaceRun &r : runs) {
        if (!r.error.empty()) {
            md << "| " << r.name << " | not measured: " << r.error << " | | | | | | |\n";
            continue;
        }
        const std::vector<double> ratios = r.Ratios();
        const double median = Median(r.periodsMs);
        md << "| " << r.name << " | " << r.periodsMs.size() << " | " << Fixed(median / 1000.0, 3)
           << " | " << Fixed(median > 0 ? 3600000.0 / median : 0, 0) << " | "
           << Fixed(Median(r.cycleFloorsMs), 1) << " | " << Fixed(Median(r.floorsMs) / 1000.0, 3)
           << " | " << Fixed(Median(ratios), 4) << " | " << Fixed(Max(ratios), 4) << " |\n";
    }
    return md.str();
}

std::string StationPaceReport(const std::vector<PaceRun> &runs)
{
    // No runs give no section at all.
    if (runs.empty()) return {};
    std::ostringstream md;
    md << "\n### The station against an operator who waits for the tone (Mode 0)\n\n"
       << "| swap s | periods | median s per card | cards per hour | floor s per card (median) "
          "| median ratio | min ratio | max ratio | placing to first block write ms (median, "
          "max) |\n"
          "|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const PaceRun &r : runs) {
        if (!r.error.empty()) {
            md << "| " << Fixed(r.swapMs / 1000.0, 1) << " | not measured: " << r.error
               << " | | | | | | | |\n";
            continue;
        }
        const std::vector<double> ratios = r.Ratios();
        const double median = Median(r.periodsMs);
        md << "| " << Fixed(r.swapMs / 1000.0, 1) << " | " << r.periodsMs.size() << " | "
           << Fixed(median / 1000.0, 3) << " | " << Fixed(median > 0 ? 3600000.0 / median : 0, 0)
           << " | " << Fixed(Median(r.floorsMs) / 1000.0, 3) << " | " << Fixed(Median(ratios), 4)
           << " | " << Fixed(Min(ratios), 4) << " | " << Fixed(Max(ratios), 4) << " | "
           << Fixed(Median(r.placeToWriteMs), 1) << ", " << Fixed(Max(r.placeToWriteMs), 1)
           << " |\n";
    }
    // The notes print the target constants themselves, so the text follows any change to them.
    md << "\nThe operator takes each card away when its result tone has ended (the hold, "
          "counted from the read-back being heard, is its answer and the 300 ms tone) and puts "
          "a blank one down a swap later. A period runs from one card's block-0 write to the "
          "next card's. Floor per card: the cycle's floor up to the end of its tone (its 50 ms "
          "end pause runs during the swap) + the swap + the answer time of one probe (a card "
          "put down just before a probe is seen by that probe). Targets: median ratio at most "
       << Fixed(kRatioTarget, 2) << " at each swap, no ratio below " << Fixed(kRatioFloor, 3)
       << " (the floor would be wrong), and from a card's placing to its block-0 write "
          "(the request's first byte) at most "
       << Fixed(kPlaceToWriteTarget, 0)
       << " ms at the median (the 200 ms pre-write pause + "
          "60 ms): "
       << Verdict(StationPaceTargetsMet(runs)) << ".\n";
    return md.str();
}

// Every run must pass. A run with an error, a failed card or no periods fails; e.g. a median ratio
// of 1.02 passes, but a minimum of 0.99 (below 0.995) fails. An empty list of runs passes.
bool StationPaceTargetsMet(const std::vector<PaceRun> &runs)
{
    for (const PaceRun &r : runs) {
        if (!r.error.empty() || r.failures || r.periodsMs.empty()) return false;
        const std::vector<double> ratios = r.Ratios();
        if (Median(ratios) > kRatioTarget || Min(ratios) < kRatioFloor) return false;
        if (Median(r.placeToWriteMs) > kPlaceToWriteTarget) return false;
    }
    return true;
}

} // namespace bench
