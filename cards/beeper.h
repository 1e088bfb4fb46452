#pragma once
// The beeper: a tone of a frequency (Hz) and a duration (ms) that returns
// when the tone has ended. The window and the batch station sound through
// it; the program's own is ALSA's (app/beeper.h).

namespace cards {

class Beeper
{
  public:
    virtual ~Beeper() = default;
    // Blocks for about ms milliseconds; ms <= 0 returns at once. It never
    // fails: without a sound device it waits the same time in silence.
    virtual void Beep(int hz, int ms) = 0;
};

} // namespace cards
