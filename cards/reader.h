#pragma once
// The two narrow interfaces the card procedures are written against: the
// reader (one exchange at a time) and the desk (the window's fields,
// counters, message panel, indicator, sounds, pauses and poll timer).

#include <string>
#include <string_view>

namespace cards {

class Reader
{
public:
    virtual ~Reader() = default;
    // Sends one command and waits (about 300 ms at most) for one answer
    // whose checksum matches. False when no valid answer came, including
    // when the line is taken or closed.
    virtual bool ExchangeCommand(std::string_view command) = 0;
    // The last frame accepted, LF first and CR last, and its length.
    virtual int ResponseLength() const = 0;
    virtual std::string ResponseText() const = 0;
    virtual void ClearResponseText() = 0;
};

class Desk
{
public:
    virtual ~Desk() = default;
    // Text of a control named as on the form: edWSite0, pnOk3, pnMsg ...
    virtual std::string Text(std::string_view control) const = 0;
    virtual void SetText(std::string_view control, const std::string &text) = 0;
    // Position of a spinner (UpDown0..UpDown2), 0..100, read when asked.
    virtual int Position(std::string_view spinner) const = 0;
    virtual void SetEnabled(std::string_view control, bool enabled) = 0;
    // Card indicator yellow and its flash timer enabled; resetTicks also
    // restarts the flash's tick count.
    virtual void FlashCard(bool resetTicks) = 0;
    // Returns when the tone has ended.
    virtual void Beep(int hz, int ms) = 0;
    // Thread sleep; no window messages are handled during it.
    virtual void Sleep(int ms) = 0;
    virtual void ProcessMessages() = 0;
    virtual void StopPoll() = 0;
    // Restarts the card poll; does nothing once the connection has ended.
    virtual void StartPoll() = 0;
    virtual void SetWriteBusy(bool busy) = 0;
};

} // namespace cards
