#pragma once
// Conversions between block bytes and the reader's hex text.

#include <cstdint>
#include <string_view>

namespace cards {

// Two upper-case ASCII hex digits, high nibble first; never lower case.
void ByteToHexPair(std::uint8_t value, char out[2]);

// Value of one hex digit of either case, or -1 for anything else.
int HexDigitValue(char c);

// First digit * 16 + second digit. A second character that is no hex digit
// counts as 0; so does a first one (callers pass hex digits there, and a
// block that holds such a pair fails its read-back comparison anyway).
std::uint8_t HexPairToByte(char high, char low);

// HexPairToByte of the pair at [pos, pos + 1] of text; a character past the
// end of text counts as no hex digit, so a missing pair gives 0.
std::uint8_t HexPairAt(std::string_view text, std::size_t pos);

// How a read-back is judged against the text that was written: true when
// both are exactly `digits` hex digits with the same value. Letter case does
// not count, since the reader answers in upper case whatever case the ID was
// typed in; a text of another length or with any other character never
// matches, so such an ID cannot pass for a card that was read.
bool HexTextsMatch(std::string_view read, std::string_view written, std::size_t digits);

} // namespace cards
