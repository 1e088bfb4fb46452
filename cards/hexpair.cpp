/*
 * Converts bytes to and from two-character hex text, and parses and compares eight-digit block
 * texts. Output always comes from the upper-case digit table, and every parse goes through
 * HexDigitValue, which returns -1 for a non-digit. HexPairToByte turns a -1 into 0, while
 * HexTextsMatch and BlockWord reject the whole text.
 */
#include "hexpair.h"

namespace cards {

void ByteToHexPair(std::uint8_t value, char out[2])
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // value >> 4 and value & 0x0F are both 0..15, so each index stays inside the table; 0x3C gives
    // '3' then 'C'.
    out[0] = kDigits[value >> 4];
    out[1] = kDigits[value & 0x0F];
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::uint8_t HexPairToByte(char high, char low)
{
    const int h = HexDigitValue(high);
    const int l = HexDigitValue(low);
    // A bad digit counts as 0: ('G', '5') gives 0 * 16 + 5 = 5.
    return static_cast<std::uint8_t>((h < 0 ? 0 : h) * 16 + (l < 0 ? 0 : l));
}

std::uint8_t HexPairAt(std::string_view text, std::size_t pos)
{
    const char high = pos < text.size() ? text[pos] : '\0';
    // Each character is bounds-checked on its own, so a text of odd length still gives its last
    // digit as a high nibble: "ABC" at pos 2 reads 'C' and '\0', which is 0xC0.
    const char low = pos + 1 < text.size() ? text[pos + 1] : '\0';
    return HexPairToByte(high, low);
}

bool HexTextsMatch(std::string_view read, std::string_view written, std::size_t digits)
{
    if (read.size() != digits || written.size() != digits) return false;
    for (std::size_t i = 0; i < digits; ++i) {
        const int r = HexDigitValue(read[i]);
        // The r < 0 test stops two non-hex characters from matching, since both would give -1.
        if (r < 0 || r != HexDigitValue(written[i])) return false;
    }
    return true;
}

std::optional<std::uint32_t> BlockWord(std::string_view text)
{
    constexpr std::size_t kBlockDigits = 8;
    if (text.size() != kBlockDigits) return std::nullopt;
    std::uint32_t word = 0;
    for (const char c : text) {
        const int digit = HexDigitValue(c);
        if (digit < 0) return std::nullopt;
        // Eight digits of four bits fill exactly 32 bits, so the shift never drops a digit;
        // "0000001F" gives 0x1F.
        word = (word << 4) | static_cast<std::uint32_t>(digit);
    }
    return word;
}

std::string HexOfBytes(const std::uint8_t *bytes, std::size_t count)
{
    // The string is sized up front and each pair is written into it in place; a count of 0 gives
    // an empty string.
    std::string text(2 * count, '0');
    for (std::size_t i = 0; i < count; ++i)
        ByteToHexPair(bytes[i], &text[2 * i]);
    return text;
}

} // namespace cards
