#include "bench/pacebench.h"

#include "bench/clock.h"
#include "bench/markdown.h"
#include "bench/stats.h"

#include <iostream>

namespace bench {
namespace {

constexpr int kSwapMs = 1500;         // the operator's swap
constexpr double kRatioTarget = 1.03; // the station's time per card over its floor

// The window clicked right after each card is placed: the best an operator
// clicking can do. Its period is the cycle and the swap; the poll may hold
// the click back for one tick.
PaceRun MeasureWindowPace(Rig &rig, int cards)
{
    PaceRun run;
    run.name = "window (click right after the swap)";
    sim::ReaderSim &reader = rig.Reader();
    rig.ShowPage(0);
    rig.SetText("edWSite0", QStringLiteral("0A"));
    rig.SetText("edWData0", QStringLiteral("00001000"));
    reader.RemoveCard();
    rig.WaitLineFree();
    rig.TakeExchanges();
    reader.ClearLog();
    sim::SwapScript swaps;
    swaps.swap = std::chrono::milliseconds(kSwapMs);
    swaps.cards = cards;
    reader.StartSwaps(swaps);
    const auto placed = [&reader] {
        int n = 0;
        for (const sim::CardSwap &s : reader.Swaps())
            n += s.kind == sim::CardSwap::Kind::Placed;
        return n;
    };
    std::vector<Clock::time_point> ends;
    std::vector<double> floors;
    for (int k = 0; k < cards; ++k) {
        const auto give_up = Clock::now() + std::chrono::seconds(10);
        while (placed() <= k && Clock::now() < give_up)
            Pump(1);
        const QString okBefore = rig.Text("pnOk0");
        const std::size_t first = reader.Requests().size();
        rig.Window().btnWrite0Click();
        while (rig.Text("pnOk0") == okBefore && rig.Text("pnError0").toInt() == 0 &&
               Clock::now() < give_up + std::chrono::seconds(10))
            Pump(1);
        ends.push_back(Clock::now());
        if (rig.Text("pnMsg") != QStringLiteral("Ok!")) ++run.failures;
        // The cycle's exchanges: from its first block write on.
        std::vector<Exchange> cycle;
        const std::vector<sim::Request> requests = reader.Requests();
        bool began = false;
        for (std::size_t i = first; i < requests.size(); ++i) {
            began = began || IsBlock0Write(requests[i].command);
            if (began) cycle.push_back(rig.Answers().ExchangeOf(requests[i]));
        }
        floors.push_back(CycleFloorOf(cycle, rig.Line()));
    }
    reader.StopSwaps();
    rig.TakeExchanges();
    for (std::size_t k = 1; k < ends.size(); ++k) {
        run.periodsMs.push_back(Ms(ends[k] - ends[k - 1]));
        run.cycleFloorsMs.push_back(floors[k]);
        run.floorsMs.push_back(floors[k] + kSwapMs);
    }
    return run;
}

} // namespace

std::vector<PaceRun> MeasurePace(Rig &rig, int cards, int answerDelayMs)
{
    if (cards < 2) return {};
    std::vector<PaceRun> runs;
    std::cout << "a batch with swaps: the window ..." << std::endl;
    runs.push_back(MeasureWindowPace(rig, cards));
    std::cout << "a batch with swaps: the station ..." << std::endl;
    PaceScript script;
    script.cards = cards;
    script.swap = std::chrono::milliseconds(kSwapMs);
    script.answerDelayMs = answerDelayMs;
    runs.push_back(MeasureStationPace(script, rig.Beeper()));
    return runs;
}

std::string PaceSection(const std::vector<PaceRun> &runs)
{
    if (runs.empty()) return {};
    return PaceReport(runs, kSwapMs) +
           "\nA period runs from one card's last read-back to the next card's. Floor: the "
           "cycle's floor plus the swap, and for the station one probe (a block-0 read) that "
           "finds the card and one that finds the field empty. The simulated operator takes "
           "a card away 300 ms after the cycle's first \"K01F\", while the cycle still reads "
           "back and sounds its tone, so a period can come in under this floor. Target: the "
           "station's median ratio at most " +
           Fixed(kRatioTarget, 2) + ".\n";
}

bool PaceTargetsMet(const std::vector<PaceRun> &runs)
{
    for (const PaceRun &r : runs) {
        if (!r.error.empty() || r.failures) return false;
        if (r.name.starts_with("station")) {
            std::vector<double> ratios;
            for (std::size_t i = 0; i < r.periodsMs.size(); ++i)
                ratios.push_back(r.periodsMs[i] / r.floorsMs[i]);
            if (Median(ratios) > kRatioTarget) return false;
        }
    }
    return true;
}

} // namespace bench
