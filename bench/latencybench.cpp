/*
 * Measures how long after the simulated reader writes an answer's CR the window's ExchangeCommand
 * returns. It does this over single kReadCard exchanges made through a lease, between the window's
 * own polls, and reports the p99 against a 2 ms target next to the rig's CR-to-read figures from
 * the other routines.
 */
#include "bench/latencybench.h"

#include "bench/clock.h"
#include "bench/markdown.h"
#include "bench/stats.h"
#include "cards/commandset.h"
#include "sim/simcard.h"

#include <iostream>
#include <sstream>

namespace bench {
namespace {

constexpr double kP99TargetMs = 2;

} // namespace

Latency MeasureLatency(Rig &rig, int samples)
{
    std::cout << "answer CR to ExchangeCommand's return ..." << std::endl;
    Latency latency;
    // Back on a polling page: the window's timers and polls go on around
    // these exchanges as they would around any other.
    rig.ShowPage(0);
    rig.Reader().SetCard(sim::MakeMode0Card(0x0A, 0x1000));
    for (int i = 0; i < samples; ++i) {
        // Waits 5 to 15 ms in a repeating cycle, so each call starts at a different moment of the
        // window's timers.
        Pump(5 + i % 11);
        rig.WaitLineFree();
        // Clearing the logs leaves only this call's request and exchange to pair.
        rig.ClearLogs();
        // Through a lease, as every routine: the window's poll keeps off.
        comms::ReaderLine::Lease lease(rig.Window().line(), comms::ReaderLine::Owner::Procedure);
        const auto began = Clock::now();
        // A lease that was not granted counts as a failed call.
        const bool ok = lease && lease.ExchangeCommand(cards::kReadCard);
        const auto returned = Clock::now();
        const std::vector<sim::Request> log = rig.Reader().Requests();
        // Only a single answered request pairs; anything else counts as unpaired.
        if (ok && log.size() == 1 && log.front().answered) {
            // Direct runs from the CR time the reader noted to the return; the whole call, with
            // its floor, goes to the exchange series.
            latency.direct.push_back(Ms(returned - *log.front().answered));
            const std::vector<Exchange> exchanges = rig.TakeExchanges();
            latency.exchange.Add(Ms(returned - began),
                                 ExchangeFloorMs(exchanges.front(), rig.Line()));
        } else {
            ++latency.unpaired;
        }
    }
    rig.ClearLogs();
    return latency;
}

bool LatencyTargetMet(const Latency &latency)
{
    // The target looks at the direct figures only.
    return Percentile(latency.direct, 99) <= kP99TargetMs;
}

std::string LatencyReport(const Latency &latency, const Rig &rig)
{
    std::ostringstream md;
    md << "\n### From the answer's CR\n\n"
          "| measured | exchanges | median ms | p99 ms | max ms | target |\n"
          "|---|---:|---:|---:|---:|---|\n";
    md << "| CR written -> `ExchangeCommand` returned | " << latency.direct.size() << " | "
       << Fixed(Median(latency.direct), 3) << " | " << Fixed(Percentile(latency.direct, 99), 3)
       << " | " << Fixed(Max(latency.direct), 3) << " | p99 at most " << Fixed(kP99TargetMs, 0)
       << " ms: " << Verdict(LatencyTargetMet(latency)) << " |\n";
    const std::vector<double> &read = rig.CrToRead();
    md << "| CR written -> read by the link, in the routines above | " << read.size() << " | "
       << Fixed(Median(read), 3) << " | " << Fixed(Percentile(read, 99), 3) << " | "
       << Fixed(Max(read), 3) << " | (for reference) |\n";
    // The bench's own unpaired calls plus those the rig counted; the line appears only when the
    // sum is non-zero.
    if (const int unpaired = latency.unpaired + rig.Unpaired())
        md << "\n" << unpaired << " exchange(s) or routine(s) could not be paired.\n";
    return md.str();
}

} // namespace bench
