#pragma once
// The number-text rules every conversion, counter and step relies on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cards {

// Text to a 32-bit integer.
//  - Leading spaces (' ' only) are skipped; an empty or all-space text fails.
//  - "$", "x", "X", "0x" or "0X" next: hexadecimal, at least one digit of
//    either case and nothing else; leading zeros are free, more than 8
//    significant digits fail; the value is a two's complement pattern, so
//    80000000..FFFFFFFF are negative.
//  - Otherwise decimal: an optional '+' or '-', at least one digit and
//    nothing else, within -2147483648..2147483647.
// Any other character, a trailing space included, fails. A sign in front of
// a hex prefix ("-$1F") is decimal and so fails.
std::optional<std::int32_t> ParseIntText(std::string_view text);

// A hexadecimal field's text: ParseIntText("0x" + text). So 1..8 significant
// hex digits of either case and nothing else; a space or a "0x" of its own
// fails.
std::optional<std::int32_t> ParseHexField(std::string_view text);

// value taken as unsigned, upper-case hex, zero-filled to at least width
// digits and never cut: (255, 2) "FF", (256, 2) "100", (-1, 2) "FFFFFFFF".
std::string FormatHex(std::int32_t value, int width);

// value taken as unsigned: 0..4294967295.
std::string FormatUnsignedDecimal(std::int32_t value);

// value as signed, with a leading '-' when negative.
std::string FormatSignedDecimal(std::int32_t value);

} // namespace cards
