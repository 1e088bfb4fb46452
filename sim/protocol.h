#pragma once
// The line's framing, from the reader's end:
//   request  TAB command hh CR
//   answer   LF  content hh CR
// hh is XorChecksum(start, body) in upper-case hex. The start byte takes
// part in the sum, so LF "0A" CR is a whole answer with no content.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

inline constexpr char kRequestStart = '\x09';
inline constexpr char kAnswerStart = '\x0A';
inline constexpr char kFrameEnd = '\x0D';

// start XOR every byte of text.
std::uint8_t XorChecksum(char start, std::string_view text);

// Two upper-case hex digits, high nibble first.
std::string HexByte(std::uint8_t value);

std::string RequestFrame(std::string_view command);
std::string AnswerFrame(std::string_view content);

// The body of a request (the bytes between TAB and CR): its command text
// when the last two characters are the right checksum in upper-case
// digits, nothing otherwise (including bodies shorter than 3 bytes).
std::optional<std::string> CheckedCommand(std::string_view body);

} // namespace sim
