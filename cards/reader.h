#pragma once
// The reader as a procedure uses it: the line to the reader for the length
// of one routine, one exchange at a time, and the card poll that runs
// between routines. The other interface procedures are written against is
// the desk (desk.h).

#include <string>
#include <string_view>

namespace cards {

class Reader
{
  public:
    virtual ~Reader() = default;
    // Opens the reader's port, the one this routine was given, with its line
    // settings. False when the port could not be had, or the connection
    // this routine began in has ended.
    virtual bool Open() = 0;
    // Closes the port; an exchange still waiting keeps it until it returns.
    virtual void Close() = 0;
    // Sends one command and waits (about 300 ms at most) for one answer
    // whose checksum matches. False when no valid answer came, including
    // when the line is taken or closed and once SessionEnded().
    virtual bool ExchangeCommand(std::string_view command) = 0;
    // The last frame accepted, LF first and CR last, and its length.
    virtual int ResponseLength() const = 0;
    virtual std::string ResponseText() const = 0;
    virtual void ClearResponseText() = 0;

    // The connection this routine began in has ended (a disconnect, a
    // closed window, a lost line, handled while it waited), or there was
    // none: nothing more goes to the reader.
    virtual bool SessionEnded() const = 0;
    // The connection ended because its line was lost (a hang-up, an I/O
    // error), not because someone ended it.
    virtual bool LineLost() const = 0;
    // The card poll: stopped now, and started again once this routine is
    // over, unless its connection has ended by then.
    virtual void StopPoll() = 0;
    virtual void StartPoll() = 0;
};

} // namespace cards
