#pragma once
// One tick of the window's poll on the Mode 0 page, a Mode 0 card in the
// field.

#include "bench/rig.h"
#include "bench/series.h"

namespace bench {

Series MeasurePolls(Rig &rig, int ticks);

} // namespace bench
