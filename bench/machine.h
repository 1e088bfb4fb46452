#pragma once
// The machine the figures are taken on, as the results name it.

#include <string>

namespace bench {

// "1.00, 0.50, 0.20": the load average over 1, 5 and 15 minutes.
std::string LoadAverage();
// Cores, processor, kernel and Qt.
std::string MachineName();
// How many sound cards there are, or that there is none.
std::string SoundDevices();

} // namespace bench
