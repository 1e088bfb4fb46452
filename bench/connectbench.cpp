/*
 * Times the given number of connect and disconnect pairs into two Series, with a Mode 0 card set
 * in the simulated reader and 100 ms pumped after each step.
 */
#include "bench/connectbench.h"

#include "sim/simcard.h"

#include <iostream>

namespace bench {

ConnectFigures MeasureConnects(Rig &rig, int pairs)
{
    std::cout << "connect and disconnect ..." << std::endl;
    ConnectFigures figures;
    rig.Reader().SetMode(0);
    rig.Reader().SetCard(sim::MakeMode0Card(0x0A, 0x1000));
    for (int i = 0; i < pairs; ++i) {
        rig.Connect(&figures.connect);
        Pump(100);
        rig.Disconnect(&figures.disconnect);
        Pump(100);
    }
    return figures;
}

} // namespace bench
