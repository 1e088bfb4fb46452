#pragma once
// Write cycles through the window's write buttons on a blank card: Modes 0
// to 2, and Mode 0 with the window recording in a ledger.

#include "bench/floor.h"
#include "bench/rig.h"
#include "bench/series.h"

#include <QString>

#include <functional>
#include <vector>

namespace bench {

// Modes 0, 1 and 2, cycles each.
std::vector<Series> MeasureWrites(Rig &rig, int cycles);

// Mode 0 cycles with the window recording in a new SQLite file in folder,
// then in a new database on the rig's PostgreSQL server. The floor leaves
// the ledger's time out. The window goes on recording in the last one.
std::vector<Series> MeasureLedgerWrites(Rig &rig, int cycles, const QString &folder);

// One press of a write button, timed into series; it must end with "Ok!"
// and one more card on the mode's OK counter.
void MeasureWriteCycle(Rig &rig, Series &series, Routine routine, int mode,
                       const std::function<void()> &press);

// The floor of a Mode 0 cycle that matches at its first read-back, with
// instant answers.
double QuickestMode0FloorMs(double baud);

} // namespace bench
