#pragma once
// Signals that ask the run to stop turn into a flag that the loop reads
// between steps, so that the card in progress is finished and reported
// (at most one write cycle) before the summary: SIGINT (Ctrl+C), SIGTERM,
// SIGHUP (the terminal went away) and SIGPIPE (the reader of standard
// output went away; the failed write itself is dropped).
//
// The handler only stores the first signal's number in a sig_atomic_t;
// further signals change nothing, so an impatient second Ctrl+C cannot cut
// a card short. Handlers are installed with SA_RESTART, but a sleep that a
// signal interrupts still returns early: the loop's pauses must sleep on
// to their end.

namespace station {

class StopSignals final
{
  public:
    // Installs the handlers and clears the flag. One object at a time.
    StopSignals();
    // Gives back the handlers found at construction.
    ~StopSignals();
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    // The first stop signal's number, 0 while none came.
    static int requested();
};

} // namespace station
