/*
 * Parses the store's four-field line text into LineSettings. The text is split at every comma,
 * each field is trimmed of spaces, then each field is checked on its own, and any failure makes
 * the whole text nullopt.
 */
#include "linesettings.h"

#include <array>
#include <limits>

namespace comms {

namespace {

// Only spaces are trimmed, so a tab around a field stays and makes that field fail.
std::string_view Trimmed(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

std::optional<std::int32_t> ParseBaud(std::string_view s)
{
    // Ten digits at most keeps the int64 accumulator from overflowing; the range check then
    // rejects values above INT32_MAX, such as 9999999999.
    if (s.empty() || s.size() > 10) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<Parity> ParseParity(std::string_view s)
{
    if (s.size() != 1) return std::nullopt;
    switch (s[0]) {
    case 'n':
    case 'N':
        return Parity::None;
    case 'e':
    case 'E':
        return Parity::Even;
    case 'o':
    case 'O':
        return Parity::Odd;
    case 'm':
    case 'M':
        return Parity::Mark;
    case 's':
    case 'S':
        return Parity::Space;
    default:
        return std::nullopt;
    }
}

std::optional<StopBits> ParseStopBits(std::string_view s)
{
    if (s == "1") return StopBits::One;
    if (s == "1.5") return StopBits::OneAndHalf;
    if (s == "2") return StopBits::Two;
    return std::nullopt;
}

} // namespace

std::optional<LineSettings> ParseLineSettings(std::string_view text)
{
    std::array<std::string_view, 4> fields;
    std::size_t count = 0;
    while (true) {
        const auto comma = text.find(',');
        // Checked before storing, so a fifth field returns nullopt instead of writing past the
        // array; "1,n,8,1,x" fails here on the fifth pass.
        if (count == fields.size()) return std::nullopt;
        fields[count++] = Trimmed(text.substr(0, comma));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    // Fewer than four fields, as in "19200,e,8", fail here; an empty text yields one empty field.
    if (count != fields.size()) return std::nullopt;

    const auto baud = ParseBaud(fields[0]);
    const auto parity = ParseParity(fields[1]);
    const auto stop = ParseStopBits(fields[3]);
    const bool dataOk = fields[2].size() == 1 && fields[2][0] >= '5' && fields[2][0] <= '8';
    if (!baud || !parity || !stop || !dataOk) return std::nullopt;
    return LineSettings{*baud, *parity, fields[2][0] - '0', *stop};
}

} // namespace comms
