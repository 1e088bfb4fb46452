#pragma once
// How the store spells the serial line's state: "19200,e,8,1" is baud,
// parity, data bits and stop bits, in that order. Standard C++ only.

#include <cstdint>
#include <optional>
#include <string_view>

namespace comms {

enum class Parity { None, Even, Odd, Mark, Space };
enum class StopBits { One, OneAndHalf, Two };

struct LineSettings
{
    std::int32_t baud = 0; // bits per second, > 0
    Parity parity = Parity::None;
    int dataBits = 8; // 5..8
    StopBits stopBits = StopBits::One;
    friend bool operator==(const LineSettings &, const LineSettings &) = default;
};

// Exactly four fields; spaces around a field are ignored. Baud: decimal
// digits only, 1 to 2^31 - 1. Parity: one of n, e, o, m, s in either case.
// Data bits: 5 to 8. Stop bits: 1, 1.5 or 2. Anything else is no settings
// text at all (nullopt), and the line keeps the state it has.
std::optional<LineSettings> ParseLineSettings(std::string_view text);

} // namespace comms
