#pragma once
// The reader's line framing, seen from the reader's side.
//
// Request:  TAB, command text, 2 upper-case hex digits, CR
// Answer:   LF, content, 2 upper-case hex digits, CR
// Each checksum is the XOR of the frame's start byte and every byte after it
// up to the digits.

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
