#pragma once
// The conversions behind the ID entry fields. Each gives the target field's
// new text, or nullopt when the source is no number; the window then leaves
// the target alone and says nothing.

#include <optional>
#include <string>
#include <string_view>

namespace cards {

// Decimal set field -> hexadecimal set field. ParseIntText also takes a
// prefixed hex number, so "$1F" typed in a decimal field works.
// "256", width 2 -> "100"; "-1", width 8 -> "FFFFFFFF".
std::optional<std::string> DecimalToHexText(std::string_view decimalText, int width);

// Hexadecimal set field -> decimal set field, unsigned ("FFFFFFFF" ->
// "4294967295") as on the Mode 0 page.
std::optional<std::string> HexToUnsignedDecimalText(std::string_view hexField);

// Hexadecimal set field -> decimal set field, signed ("FFFFFFFF" -> "-1") as
// on the Mode 1 page.
std::optional<std::string> HexToSignedDecimalText(std::string_view hexField);

// A load: the hexadecimal set field as a Card ID part of at least width
// upper-case digits ("abc", 8 -> "00000ABC").
std::optional<std::string> LoadHexText(std::string_view hexField, int width);

// The poll's decimal read field: the hex read field (at most 8 significant
// digits) as a signed 32-bit value ("FF" -> "255", "FFFFFFFF" -> "-1").
// Text that is no hex number (the reader sends hex digits, so only a faulty
// answer gets here) gives nullopt: the decimal field keeps its text.
std::optional<std::string> ReadFieldDecimalText(std::string_view hexText);

} // namespace cards
