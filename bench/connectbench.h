#pragma once
// Connect and disconnect through the window's button, in pairs, with a
// Mode 0 card in the field.

#include "bench/rig.h"
#include "bench/series.h"

namespace bench {

struct ConnectFigures
{
    Series connect{"connect"};
    Series disconnect{"disconnect"};
};

ConnectFigures MeasureConnects(Rig &rig, int pairs);

} // namespace bench
