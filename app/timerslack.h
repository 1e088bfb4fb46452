#pragma once
// The reader's pauses are many and short (a byte's time, 20 ms gaps), and
// the kernel may by default wake a sleeper 50 us late on each; over a write
// cycle that adds up to a visible share. A slack of one microsecond makes
// each pause end when it should. Threads inherit it, so call it first.

#include <sys/prctl.h>

namespace app {

inline void TightenTimerSlack()
{
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
}

} // namespace app
