#include "bench/pacebench.h"

#include "bench/clock.h"
#include "bench/markdown.h"
#include "bench/stats.h"

#include <iostream>

namespace bench {
namespace {

constexpr int kSwapMs = 1500; // the operator's swap

// The window clicked right after each card is placed: the best an operator
// clicking can do. Its period is the cycle and the swap; the poll may hold
// the click back for one tick.
PaceRun MeasureWindowPace(Rig &rig, int cards)
{
    PaceRun run;
    run.name = "window (click right after the swap)";
    run.swapMs = kSwapMs;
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
    // The station runs alone, as in production: the window, connected,
    // would poll its own reader on the same event loop meanwhile.
    const bool wasConnected = rig.Window().state() == TfrmMain::State::Connected;
    if (wasConnected) rig.Disconnect();
    for (PaceRun &r : MeasureStationPaces(cards, answerDelayMs, rig.Beeper()))
        runs.push_back(std::move(r));
    if (wasConnected) rig.Connect();
    return runs;
}

std::string PaceSection(const std::vector<PaceRun> &runs)
{
    if (runs.empty()) return {};
    // The window's run, then the station's at the same swap.
    std::vector<PaceRun> compared{runs.front()};
    for (auto r = runs.begin() + 1; r != runs.end(); ++r)
        if (r->swapMs == kSwapMs) compared.push_back(*r);
    return PaceReport(compared, kSwapMs) +
           "\nA period runs from one card to the next (the window: from one last read-back to "
           "the next; the station: from one block-0 write to the next). The window's floor: "
           "the cycle's floor plus the swap; its operator takes a card away 300 ms after the "
           "cycle's first \"K01F\", while the cycle still reads back and sounds its tone, so a "
           "period can come in under it. The station's row is the one below at this swap.\n" +
           StationPaceReport(std::vector<PaceRun>(runs.begin() + 1, runs.end()));
}

bool PaceTargetsMet(const std::vector<PaceRun> &runs)
{
    if (runs.empty()) return true;
    if (!runs.front().error.empty() || runs.front().failures) return false;
    return StationPaceTargetsMet(std::vector<PaceRun>(runs.begin() + 1, runs.end()));
}

} // namespace bench
