#pragma once
// The floor of a routine: the time that the program cannot shorten, worked
// out from the exchanges it actually made. A request's bytes leave inside
// its own 2 ms and 20 ms pauses, so one exchange whose answer has m bytes
// costs 26 ms, then the request's CR and the m answer bytes on the line
// ((m + 1) byte times), plus the reader's answer delay. On top come the
// routine's fixed sleeps and its tone.

#include <string>
#include <vector>

namespace bench {

// One exchange as the simulated reader saw it.
struct Exchange
{
    std::string command;
    int answerBytes = 0;   // bytes of the answer written, LF and CR counted
    bool answered = false; // the answer went out complete
};

enum class Routine {
    WriteCycle, // "3. &Write Card" of Modes 0 to 2
    Mode3Write, // "3. &Write Card" of Mode 3
    Mode3Read,  // "1.&Read Card"
    Poll,       // one tick of tmrRead
    Connect,    // "1. &Connect" up to the end of its page change
    Disconnect, // "&DisConnect"
};

inline constexpr int kBitsPerByte = 11; // start, 8 data, parity, stop

struct LineTiming
{
    double byteMs = 0;        // one byte on the line: kBitsPerByte bits at the baud rate
    double answerDelayMs = 0; // the reader's pause between a CR and its answer
};

LineTiming LineAt(double baud, double answerDelayMs);

// A block write: "K01G", the block and 8 digits.
bool IsBlockWrite(const std::string &command);
// The write of block 0, with which every write cycle begins.
bool IsBlock0Write(const std::string &command);
// The read of block 0, which is also the station's probe for a card.
bool IsBlock0Read(const std::string &command);

// 26 ms + (m + 1) byte times + the answer delay; an exchange that got no
// answer costs its sending pauses and the whole 300 ms budget instead.
double ExchangeFloorMs(const Exchange &exchange, const LineTiming &line);

// The routine's sleeps and tone, as far as the exchanges made show which
// of them ran (a block write refused ends the block writes, a read-back
// that matches early ends the tries).
double FixedPausesMs(Routine routine, const std::vector<Exchange> &exchanges);

double FloorMs(Routine routine, const std::vector<Exchange> &exchanges, const LineTiming &line);

} // namespace bench
