#pragma once
// Every number the window reads or writes as text goes through these: the
// conversions between the ID fields, the counters and the Card ID's step.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cards {

// Text to a 32-bit integer. Leading ' ' are skipped, then either
//   - decimal: an optional sign and digits, within the int32 range ("-1",
//     "+007"), or
//   - hex: a prefix $, x, X, 0x or 0X and digits of either case, at most 8
//     once leading zeros are dropped, read as the raw 32-bit pattern ("$ff"
//     is 255, "0xFFFFFFFF" is -1).
// Anything else gives nullopt: a trailing space, a sign before a prefix
// ("-$1F"), a bare prefix, an empty text.
std::optional<std::int32_t> ParseIntText(std::string_view text);

// What a hexadecimal field holds, read as if "0x" stood in front of it:
// bare hex digits only, so a field that brings its own prefix, or a space,
// gives nullopt.
std::optional<std::int32_t> ParseHexField(std::string_view text);

// The 32-bit pattern in upper-case hex, zero-padded to width. A value that
// needs more digits keeps them all: 256 at width 2 is "100", -1 is
// "FFFFFFFF" at any width up to 8.
std::string FormatHex(std::int32_t value, int width);

// The 32-bit pattern as an unsigned number, 0..4294967295.
std::string FormatUnsignedDecimal(std::int32_t value);

// As a signed number: "-1" for FFFFFFFF.
std::string FormatSignedDecimal(std::int32_t value);

} // namespace cards
