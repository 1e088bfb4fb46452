#pragma once
// Block bytes to the reader's hex text and back, and the rule by which a
// text read back from a card is judged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cards {

// High nibble first, always upper case: the reader checks checksum digits
// and takes block data in upper case only.
void ByteToHexPair(std::uint8_t value, char out[2]);

// Value of one hex digit of either case, or -1 for anything else.
int HexDigitValue(char c);

// The byte a pair of characters stands for, either case. A character that
// is no hex digit, in either place, adds nothing: blocks are built from
// whatever was typed, and a block from such a text cannot pass its
// read-back (HexTextsMatch), so no check of its own is needed.
std::uint8_t HexPairToByte(char high, char low);

// HexPairToByte of text[pos] and text[pos + 1]; past the end of text there
// is nothing to add, so a missing pair gives 0.
std::uint8_t HexPairAt(std::string_view text, std::size_t pos);

// A block text (exactly 8 hex digits, either case) as its 32-bit word, the
// first digit most significant; nullopt for any other text.
std::optional<std::uint32_t> BlockWord(std::string_view text);

// count bytes as upper-case hex pairs, in order.
std::string HexOfBytes(const std::uint8_t *bytes, std::size_t count);

// How a read-back is judged against the text that was written: true when
// both are exactly `digits` hex digits with the same value. Letter case does
// not count, since the reader answers in upper case whatever case the ID was
// typed in; a text of another length or with any other character never
// matches, so such an ID cannot pass for a card that was read.
bool HexTextsMatch(std::string_view read, std::string_view written, std::size_t digits);

} // namespace cards
