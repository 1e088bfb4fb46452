/*
 * Times Mode 3 on page 3 of the window, starting from a blank card. It first runs the given number
 * of write cycles, then as many reads. A read counts as done when the read edit matches the site
 * edit.
 */
#include "bench/mode3bench.h"

#include "bench/writebench.h"

#include <iostream>

namespace bench {

Mode3Figures MeasureMode3(Rig &rig, int cycles)
{
    std::cout << "Mode 3 write cycles and reads ..." << std::endl;
    Mode3Figures figures;
    rig.ShowPage(3);
    rig.Reader().PutBlankCard();
    for (int i = 0; i < cycles; ++i) {
        Pump(100);
        MeasureWriteCycle(rig, figures.write, Routine::Mode3Write, 3,
                          [&rig] { rig.Window().btnWrite3Click(); });
    }

    for (int i = 0; i < cycles; ++i) {
        Pump(100);
        // The read edit is blanked first, so a match can only come from this read and not from an
        // earlier one.
        rig.SetText("edR1Site3", QStringLiteral("00000000"));
        rig.Measure(
            figures.read, Routine::Mode3Read, [&rig] { rig.Window().Button1Click(); },
            [&rig] { return rig.Text("edR1Site3") == rig.Text("edS1Site3"); });
    }
    return figures;
}

} // namespace bench
