#pragma once
// Mode 3 through the window: write cycles of eight blocks on a blank card,
// then reads of the eight blocks back.

#include "bench/rig.h"
#include "bench/series.h"

namespace bench {

struct Mode3Figures
{
    Series write{"Mode 3 write cycle"};
    Series read{"Mode 3 read of 8 blocks"};
};

Mode3Figures MeasureMode3(Rig &rig, int cycles);

} // namespace bench
