#include "bench/pollbench.h"

#include "sim/simcard.h"

#include <iostream>

namespace bench {

Series MeasurePolls(Rig &rig, int ticks)
{
    std::cout << "poll ticks ..." << std::endl;
    Series poll{"poll tick"};
    rig.Reader().SetCard(sim::MakeMode0Card(0x0A, 0x1000));
    rig.ShowPage(0);
    for (int i = 0; i < ticks; ++i) {
        // Each tick restarts tmrRead, so no tick of its own comes between.
        Pump(100);
        rig.SetText("edRData0", QString());
        rig.Measure(
            poll, Routine::Poll, [&rig] { rig.Window().tmrReadTimer(); },
            [&rig] { return rig.Text("pnMsg") == "Ok." && rig.Text("edRData0") == "00001000"; });
    }
    return poll;
}

} // namespace bench
