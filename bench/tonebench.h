#pragma once
// The tone on its own: how long the beeper takes to sound one of 300 ms and
// one of 100 ms, against their lengths.

#include "app/alsabeeper.h"

#include <map>
#include <string>
#include <vector>

namespace bench {

// Milliseconds each call took, by the tone's length.
using ToneTimes = std::map<int, std::vector<double>>;

ToneTimes MeasureTones(AlsaBeeper &beeper, int calls);

// The "Tone" section of the results.
std::string ToneReport(const ToneTimes &tones);

} // namespace bench
