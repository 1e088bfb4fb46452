#pragma once
// The reader as a procedure uses it: one exchange at a time. The other
// interface procedures are written against is the desk (desk.h).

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

} // namespace cards
