#include "bench/stationbench.h"

#include "bench/answerbook.h"
#include "bench/clock.h"
#include "bench/markdown.h"
#include "bench/stats.h"
#include "link/readerline.h"
#include "link/seriallink.h"
#include "sim/readersim.h"
#include "station/batch.h"
#include "station/output.h"
#include "station/terminaldesk.h"

#include <algorithm>
#include <sstream>

namespace bench {
double CycleFloorOf(const std::vector<Exchange> &cycle, const LineTiming &line)
{
    return FloorMs(Routine::WriteCycle, cycle, line);
}

PaceRun MeasureStationPace(const PaceScript &script, cards::Beeper &beeper)
{
    PaceRun run;
    run.name = "station (orvel-card-batch's run)";
    AnswerBook answers;
    sim::ReaderSim reader;
    reader.SetPacing(true);
    reader.SetAnswerDelay(script.answerDelayMs);
    answers.Watch(reader);

    comms::SerialLink link;
    const QString device = QString::fromStdString(reader.DevicePath());
    link.SetPortResolver([device](int) { return device; });
    comms::ReaderLine line(link);
    line.SetPort(1, QStringLiteral("19200,e,8,1"));
    station::TerminalDesk desk(beeper);

    station::Output output(station::Form::Quiet, script.cards, [](const QByteArray &) {});
    station::BatchPlan plan;
    plan.mode = 0;
    plan.ids.emplace(0, station::CardId{"0A", "00001000"}, 1);
    plan.count = script.cards;
    station::Batch batch(line, desk, output, std::move(plan));
    sim::SwapScript swaps;
    swaps.swap = script.swap;
    reader.StartSwaps(swaps);
    // The batch is one call; the request log tells when each cycle ended
    // (the answer to its last read-back).
    const station::Summary summary = batch.run();
    if (summary.ok != script.cards) {
        run.error = "the station wrote " + std::to_string(summary.ok) + " of " +
                    std::to_string(script.cards) + " cards: " + summary.reason.toStdString();
        return run;
    }
    run.failures = summary.failed;

    const LineTiming timing = LineAt(std::max(1, reader.LineBaud()), double(script.answerDelayMs));
    const std::vector<sim::Request> requests = reader.Requests();
    // Each cycle: from its first block write up to the next probe. Its end
    // is its last request's answer.
    std::vector<sim::Clock::time_point> ends;
    std::vector<double> cycleFloors;
    Exchange found{}, empty{};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (!IsBlock0Write(requests[i].command)) {
            if (IsBlock0Read(requests[i].command)) {
                const Exchange e = answers.ExchangeOf(requests[i]);
                (e.answerBytes == 17 ? found : empty) = e;
            }
            continue;
        }
        std::vector<Exchange> cycle;
        std::size_t j = i;
        for (; j < requests.size() && !IsBlock0Read(requests[j].command); ++j)
            cycle.push_back(answers.ExchangeOf(requests[j]));
        const sim::Request &last = requests[j - 1];
        ends.push_back(last.answered.value_or(last.crArrived));
        cycleFloors.push_back(CycleFloorOf(cycle, timing));
        i = j - 1;
    }
    const double probes = ExchangeFloorMs(found, timing) + ExchangeFloorMs(empty, timing);
    for (std::size_t k = 1; k < ends.size(); ++k) {
        run.periodsMs.push_back(Ms(ends[k] - ends[k - 1]));
        run.cycleFloorsMs.push_back(cycleFloors[k]);
        run.floorsMs.push_back(cycleFloors[k] + double(script.swap.count()) + probes);
    }
    return run;
}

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
        std::vector<double> ratios;
        for (std::size_t i = 0; i < r.periodsMs.size(); ++i)
            ratios.push_back(r.periodsMs[i] / r.floorsMs[i]);
        const double median = Median(r.periodsMs);
        md << "| " << r.name << " | " << r.periodsMs.size() << " | " << Fixed(median / 1000.0, 3)
           << " | " << Fixed(median > 0 ? 3600000.0 / median : 0, 0) << " | "
           << Fixed(Median(r.cycleFloorsMs), 1) << " | " << Fixed(Median(r.floorsMs) / 1000.0, 3)
           << " | " << Fixed(Median(ratios), 4) << " | " << Fixed(Max(ratios), 4) << " |\n";
    }
    return md.str();
}

} // namespace bench
