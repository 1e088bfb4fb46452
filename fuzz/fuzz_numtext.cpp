// ParseIntText, the ID entry conversions and the hex pairs on arbitrary text.
//
// Input: one byte whose low four bits give a width for FormatHex (0..15),
// then the text. The parse is held against a reference that checks the
// characters first and leaves the arithmetic to the C library.

#include "fuzzcheck.h"

#include "cards/hexpair.h"
#include "cards/identry.h"
#include "cards/numtext.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

using namespace cards;

namespace {

// Returns true for an empty string, so callers test emptiness first; the cast to unsigned char
// keeps bytes above 0x7F a valid argument to isxdigit.
bool AllHex(const std::string &s)
{
    for (const char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool AllDecimal(const std::string &s)
{
    for (const char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Counts the digits after the leading zeros, so "000" gives 0 and "00FF" gives 2; the reference
// can then accept any number of leading zeros while still bounding the magnitude.
std::size_t Significant(const std::string &digits)
{
    const auto first = digits.find_first_not_of('0');
    return first == std::string::npos ? 0 : digits.size() - first;
}

// Leading spaces (not tabs) are skipped, and any trailing text fails the character checks, so "12
// " is refused. Hex takes at most 8 significant digits and wraps through uint32, so "$FFFFFFFF"
// gives -1. Decimal takes at most 10, which keeps strtoll within long long before the int32 range
// check.
std::optional<std::int32_t> ReferenceParse(std::string_view text)
{
    // With only spaces, find_first_not_of gives npos; min clamps it to the size, so substr yields
    // an empty string instead of throwing.
    std::string rest(text.substr(std::min(text.size(), text.find_first_not_of(' '))));
    if (rest.empty()) return std::nullopt;

    std::optional<std::string> hex;
    // The single-character prefixes are tested first; a lone "x" or "0x" leaves an empty hex part
    // and is refused.
    if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')
        hex = rest.substr(1);
    else if (rest.rfind("0x", 0) == 0 || rest.rfind("0X", 0) == 0)
        hex = rest.substr(2);
    if (hex) {
        if (hex->empty() || !AllHex(*hex) || Significant(*hex) > 8) return std::nullopt;
        return static_cast<std::int32_t>(
            static_cast<std::uint32_t>(std::strtoull(hex->c_str(), nullptr, 16)));
    }

    // The sign is stripped only for the character check and strtoll still reads it, so
    // "-2147483648" parses while "+" alone or "--1" is refused.
    const std::string digits = (rest[0] == '+' || rest[0] == '-') ? rest.substr(1) : rest;
    if (digits.empty() || !AllDecimal(digits) || Significant(digits) > 10) return std::nullopt;
    const long long value = std::strtoll(rest.c_str(), nullptr, 10);
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

bool UpperHex(const std::string &s)
{
    return !s.empty() && s.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// Prints the value's 32-bit pattern as unsigned, so -1 gives "4294967295"; 16 bytes hold those 10
// digits and the terminator.
std::string UnsignedText(std::int32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%lu",
                  static_cast<unsigned long>(static_cast<std::uint32_t>(value)));
    return text;
}

// FormatHex and the decimal formats give texts that parse back to value.
void CheckFormats(std::int32_t value, int width)
{
    const std::string hex = FormatHex(value, width);
    char plain[16];
    std::snprintf(plain, sizeof plain, "%X", static_cast<unsigned>(value));
    FUZZ_CHECK(UpperHex(hex));
    // FormatHex pads on the left up to width and never truncates: 255 at width 4 must give "00FF",
    // and -1 at width 2 the full "FFFFFFFF".
    FUZZ_CHECK(hex.size() == std::max<std::size_t>(static_cast<std::size_t>(width),
                                                   std::string_view(plain).size()));
    FUZZ_CHECK(hex.substr(hex.size() - std::string_view(plain).size()) == plain);
    FUZZ_CHECK(ParseHexField(hex) == value);
    FUZZ_CHECK(ParseIntText("$" + hex) == value);
    FUZZ_CHECK(ParseIntText("  0X" + hex) == value);

    FUZZ_CHECK(ParseIntText(FormatSignedDecimal(value)) == value);
    const std::string unsignedText = FormatUnsignedDecimal(value);
    FUZZ_CHECK(unsignedText == UnsignedText(value));
    // Above 2147483647 the unsigned text is out of range for the parse.
    FUZZ_CHECK(ParseIntText(unsignedText) == (value >= 0 ? std::optional(value) : std::nullopt));
}

// Gives -1 for a non-hex byte, else the digit's value from strtol, so 'a' and 'A' both give 10.
int ReferenceDigit(char c)
{
    if (!std::isxdigit(static_cast<unsigned char>(c))) return -1;
    const char s[2] = {c, '\0'};
    return static_cast<int>(std::strtol(s, nullptr, 16));
}

void CheckHexPairs(std::string_view text)
{
    // Each byte of the text is tried both as a digit and as a byte value, which reaches 0x80 to
    // 0xFF through the uint8_t cast.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        FUZZ_CHECK(HexDigitValue(c) == ReferenceDigit(c));

        const auto b = static_cast<std::uint8_t>(c);
        char pair[2];
        ByteToHexPair(b, pair);
        char expected[3];
        std::snprintf(expected, sizeof expected, "%02X", static_cast<unsigned>(b));
        FUZZ_CHECK(pair[0] == expected[0] && pair[1] == expected[1]);
        FUZZ_CHECK(HexPairToByte(pair[0], pair[1]) == b);
        FUZZ_CHECK(HexPairToByte(static_cast<char>(std::tolower(pair[0])),
                                 static_cast<char>(std::tolower(pair[1]))) == b);
    }
    // pos runs two past the last index, so HexPairAt must accept positions at and beyond the end.
    // A missing or non-hex digit counts as zero: "G5" at 0 gives 5, and pos equal to the size
    // gives 0.
    for (std::size_t pos = 0; pos <= text.size() + 1; ++pos) {
        const int high = pos < text.size() ? ReferenceDigit(text[pos]) : -1;
        const int low = pos + 1 < text.size() ? ReferenceDigit(text[pos + 1]) : -1;
        const int expected = std::max(high, 0) * 16 + std::max(low, 0);
        FUZZ_CHECK(HexPairAt(text, pos) == expected);
        if (pos + 1 < text.size()) FUZZ_CHECK(HexPairToByte(text[pos], text[pos + 1]) == expected);
    }
}

} // namespace

// The first byte only chooses the width; an empty input is skipped, and the remaining text may be
// empty.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1) return 0;
    const int width = data[0] & 0x0F;
    const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);

    const auto value = ParseIntText(text);
    FUZZ_CHECK(value == ReferenceParse(text));
    const auto hexValue = ParseHexField(text);
    // ParseHexField must act as if "0x" were put in front: "$12" becomes "0x$12" and is refused,
    // and leading spaces fail too.
    FUZZ_CHECK(hexValue == ReferenceParse("0x" + std::string(text)));

    const auto decimalToHex = DecimalToHexText(text, width);
    // DecimalToHexText succeeds exactly when ParseIntText does, and its text must read back as the
    // same value.
    FUZZ_CHECK(decimalToHex.has_value() == value.has_value());
    if (value) {
        FUZZ_CHECK(ParseHexField(*decimalToHex) == value);
        CheckFormats(*value, width);
    }

    const auto loaded = LoadHexText(text, width);
    const auto asUnsigned = HexToUnsignedDecimalText(text);
    const auto asSigned = HexToSignedDecimalText(text);
    const auto readField = ReadFieldDecimalText(text);
    // The four hex-field conversions succeed exactly when ParseHexField does, and the read-field
    // text must equal the signed one.
    FUZZ_CHECK(loaded.has_value() == hexValue.has_value());
    FUZZ_CHECK(asUnsigned.has_value() == hexValue.has_value());
    FUZZ_CHECK(asSigned.has_value() == hexValue.has_value());
    FUZZ_CHECK(readField == asSigned);
    if (hexValue) {
        FUZZ_CHECK(UpperHex(*loaded) && loaded->size() >= static_cast<std::size_t>(width));
        FUZZ_CHECK(ParseHexField(*loaded) == hexValue);
        FUZZ_CHECK(*asUnsigned == UnsignedText(*hexValue));
        FUZZ_CHECK(ParseIntText(*asSigned) == hexValue);
        CheckFormats(*hexValue, width);
    }

    CheckHexPairs(text);
    return 0;
}
