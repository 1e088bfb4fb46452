/*
 * Converts between text and 32-bit integers. ParseIntText skips leading spaces, then sends text
 * with a $, x, X, 0x or 0X prefix to parseHexDigits and everything else to parseDecimal.
 * ParseHexField reuses ParseIntText by putting "0x" in front of its text. The formatters work on
 * the value's unsigned 32-bit pattern, so a negative value prints as its two's-complement hex or
 * as a large unsigned decimal.
 */
#include "numtext.h"

#include "hexpair.h"

namespace cards {
namespace {

std::optional<std::int32_t> parseHexDigits(std::string_view digits)
{
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    int significant = 0;
    for (const char c : digits) {
        const int d = HexDigitValue(c);
        if (d < 0) return std::nullopt;
        // Leading zeros do not count toward the 8-digit limit: "000000001" has one significant
        // digit, while "123456789" fails at its ninth.
        if (significant > 0 || d != 0) ++significant;
        if (significant > 8) return std::nullopt;
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    // The bit pattern is kept as it is: "FFFFFFFF" gives 0xFFFFFFFF, which is returned as -1.
    return static_cast<std::int32_t>(value);
}

// Precondition: text is non-empty, because front() is read at once; ParseIntText only calls this
// after finding a non-space character.
std::optional<std::int32_t> parseDecimal(std::string_view text)
{
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A lone sign such as "-" ends here as nullopt.
    if (text.empty()) return std::nullopt;
    // One past the largest magnitude, so any run of leading zeros still fits.
    constexpr std::int64_t kNegativeLimit = 2147483648;
    std::int64_t magnitude = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        // Checking after each digit keeps magnitude well inside int64, and leading zeros leave it
        // at 0, so "+007" still parses.
        if (magnitude > kNegativeLimit) return std::nullopt;
    }
    // 2147483648 is accepted only with a minus sign: "-2147483648" gives INT32_MIN, while
    // "2147483648" gives nullopt.
    if (!negative && magnitude == kNegativeLimit) return std::nullopt;
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

} // namespace

std::optional<std::int32_t> ParseIntText(std::string_view text)
{
    const auto start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    text.remove_prefix(start);
    // A sign before a prefix, as in "-$1F", falls through to parseDecimal, which then rejects the
    // '$'.
    if (text[0] == '$' || text[0] == 'x' || text[0] == 'X') return parseHexDigits(text.substr(1));
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return parseHexDigits(text.substr(2));
    return parseDecimal(text);
}

std::optional<std::int32_t> ParseHexField(std::string_view text)
{
    std::string prefixed = "0x";
    prefixed += text;
    // An empty field becomes just "0x", whose empty digit run gives nullopt.
    return ParseIntText(prefixed);
}

std::string FormatHex(std::int32_t value, int width)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    auto bits = static_cast<std::uint32_t>(value);
    std::string out;
    // A do/while is used so that zero still yields the single digit "0" before any padding.
    do {
        out.insert(out.begin(), kDigits[bits & 0x0F]);
        bits >>= 4;
    } while (bits != 0);
    if (width > static_cast<int>(out.size()))
        out.insert(0, static_cast<std::size_t>(width) - out.size(), '0');
    return out;
}

std::string FormatUnsignedDecimal(std::int32_t value)
{
    // The cast keeps the bits, so -1 gives "4294967295".
    return std::to_string(static_cast<std::uint32_t>(value));
}

std::string FormatSignedDecimal(std::int32_t value)
{
    return std::to_string(value);
}

} // namespace cards
