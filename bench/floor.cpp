/*
 * Works out a routine's floor from its exchanges. ExchangeFloorMs costs each exchange from the
 * line timing, FixedPausesMs adds the routine's sleeps and tone, and FloorMs sums the two. The
 * per-routine helpers walk the exchanges in order and stop adding pauses where a refused block
 * write shows that the cycle ended.
 */
#include "floor.h"

#include "cards/commandset.h"

#include <cstddef>

namespace bench {
namespace {

// Request pauses: TAB 2, command text 20, two checksum digits 2 + 2; the CR's
// own 2 ms pause runs while the answer is already on its way.
constexpr double kRequestPausesMs = 26;
// The CR's own pause, charged only to an exchange that got no answer, since in that case no answer
// overlaps it.
constexpr double kLastBytePauseMs = 2;
constexpr double kBudgetMs = 300;

constexpr double kLineGapMs = 20;
constexpr double kPreWriteMs = 10 * 20;
constexpr double kEndPauseMs = 50;
constexpr double kLongToneMs = 300;
constexpr double kShortToneMs = 100;
constexpr double kVersionPauseMs = 100;
constexpr double kModeCommandPauseMs = 200;
constexpr double kDisconnectPassesMs = 50 * 10;
constexpr int kMode3Blocks = 8;
constexpr int kTrailingCommands = 3; // "K01F", "K01HA", "K01HB"

bool IsModeCommand(const Exchange &e)
{
    return e.command.size() == 5 && e.command.starts_with(cards::kGetMode);
}

bool Counted(const Exchange &e)
{
    return e.answered && e.answerBytes == cards::kWriteBlockLength;
}

double WriteCyclePauses(const std::vector<Exchange> &exchanges)
{
    // Example: 200 + 300 + 50 = 550 ms before any gap. A cycle of four counted block writes, three
    // trailing commands and two reads adds 9 gaps, for 730 ms.
    double ms = kPreWriteMs + kLongToneMs + kEndPauseMs;
    std::size_t i = 0;
    for (; i < exchanges.size() && IsBlockWrite(exchanges[i].command); ++i) {
        // A block write whose answer is missing or not kWriteBlockLength long ends the cycle, so
        // neither its gap nor any trailing command counts.
        if (!Counted(exchanges[i])) return ms; // the cycle fails here
        ms += kLineGapMs;
    }
    for (int t = 0; t < kTrailingCommands && i < exchanges.size(); ++t, ++i)
        ms += kLineGapMs;
    for (; i < exchanges.size(); ++i)
        if (exchanges[i].command == cards::kReadCard) ms += kLineGapMs; // before each try
    return ms;
}

double Mode3WritePauses(const std::vector<Exchange> &exchanges)
{
    double ms = kLongToneMs + kEndPauseMs;
    int written = 0;
    for (const Exchange &e : exchanges) {
        if (IsBlockWrite(e.command)) {
            if (!Counted(e)) return ms;
            // Gaps fall only between the kMode3Blocks writes: eight counted writes add seven gaps,
            // 140 ms.
            if (++written < kMode3Blocks) ms += kLineGapMs;
        } else if (IsBlock0Read(e.command)) {
            ms += kLineGapMs; // each verify attempt begins with one
        }
    }
    return ms;
}

} // namespace

LineTiming LineAt(double baud, double answerDelayMs)
{
    // Example: at 19200 baud one byte takes 11 * 1000 / 19200, about 0.573 ms.
    return {kBitsPerByte * 1000.0 / baud, answerDelayMs};
}

bool IsBlockWrite(const std::string &command)
{
    // Thirteen characters: K01G, one block character and eight digits.
    return command.size() == 13 && command.starts_with("K01G");
}

bool IsBlock0Write(const std::string &command)
{
    return IsBlockWrite(command) && command[4] == '0';
}

bool IsBlock0Read(const std::string &command)
{
    return command == cards::ReadBlockCommand(0);
}

double ExchangeFloorMs(const Exchange &exchange, const LineTiming &line)
{
    if (!exchange.answered) return kRequestPausesMs + kLastBytePauseMs + kBudgetMs;
    // Example: a 10-byte answer at 19200 baud with a 5 ms delay costs 26 + 11 * 0.573 + 5, about
    // 37.3 ms; an unanswered exchange costs 26 + 2 + 300 = 328 ms.
    return kRequestPausesMs + (exchange.answerBytes + 1) * line.byteMs + line.answerDelayMs;
}

double FixedPausesMs(Routine routine, const std::vector<Exchange> &exchanges)
{
    switch (routine) {
    case Routine::WriteCycle:
        return WriteCyclePauses(exchanges);
    case Routine::Mode3Write:
        return Mode3WritePauses(exchanges);
    case Routine::Mode3Read:
        // The settle pause runs only when block 0 answered.
        return kShortToneMs + (!exchanges.empty() && exchanges.front().answered ? kLineGapMs : 0);
    case Routine::Poll:
        return kLineGapMs;
    case Routine::Connect: {
        double ms = kLongToneMs;
        for (const Exchange &e : exchanges) {
            // A version request sleeps 100 ms, and another 100 ms once it was answered.
            if (e.command == cards::kVersion)
                ms += kVersionPauseMs + (e.answered ? kVersionPauseMs : 0);
            if (IsModeCommand(e)) ms += kModeCommandPauseMs;
        }
        return ms;
    }
    case Routine::Disconnect:
        // Ten 50 ms passes and the long tone give 800 ms, whatever the exchanges were.
        return kDisconnectPassesMs + kLongToneMs;
    }
    return 0;
}

double FloorMs(Routine routine, const std::vector<Exchange> &exchanges, const LineTiming &line)
{
    double ms = FixedPausesMs(routine, exchanges);
    for (const Exchange &e : exchanges)
        ms += ExchangeFloorMs(e, line);
    return ms;
}

} // namespace bench
