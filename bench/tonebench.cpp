/*
 * Times the beeper's blocking Beep at 300 and 100 ms and reports, per length, its calls, the
 * median and the maximum time taken, and the median overshoot over the nominal length.
 */
#include "bench/tonebench.h"

#include "bench/clock.h"
#include "bench/markdown.h"
#include "bench/stats.h"

#include <iostream>
#include <sstream>

namespace bench {

ToneTimes MeasureTones(AlsaBeeper &beeper, int calls)
{
    std::cout << "tones ..." << std::endl;
    ToneTimes tones;
    for (int ms : {300, 100}) {
        for (int i = 0; i < calls; ++i) {
            const auto began = Clock::now();
            beeper.Beep(1000, ms);
            // Wall time of one blocking call, filed under its nominal length; the map lists 100
            // before 300 in the report.
            tones[ms].push_back(Ms(Clock::now() - began));
        }
    }
    return tones;
}

std::string ToneReport(const ToneTimes &tones)
{
    std::ostringstream md;
    md << "\n### Tone\n\n| tone | calls | median ms | max ms | median overshoot ms |\n"
          "|---|---:|---:|---:|---:|\n";
    for (const auto &[ms, took] : tones)
        md << "| 1000 Hz, " << ms << " ms | " << took.size() << " | " << Fixed(Median(took), 2)
           << " | " << Fixed(Max(took), 2) << " | " << Fixed(Median(took) - ms, 2) << " |\n";
    return md.str();
}

} // namespace bench
