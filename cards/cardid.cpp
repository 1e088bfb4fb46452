#include "cardid.h"

namespace cards {

std::optional<IdWidths> WidthsOfMode(int mode)
{
    switch (mode) {
    case 0:
        return IdWidths{2, 8};
    case 1:
        return IdWidths{8, 8};
    case 2:
        return IdWidths{10, 10};
    default:
        return std::nullopt;
    }
}

namespace {

// ASCII alone: a locale's or Unicode's case rules could raise a character
// the encoder takes byte by byte to a hex digit.
std::optional<std::string> exactPart(std::string_view text, std::size_t width)
{
    if (text.size() != width) return std::nullopt;
    std::string upper(text);
    for (char &c : upper) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        if (!hex) return std::nullopt;
    }
    return upper;
}

} // namespace

std::optional<CardId> ExactId(int mode, const CardId &id)
{
    const auto widths = WidthsOfMode(mode);
    if (!widths) return std::nullopt;
    auto site = exactPart(id.site, widths->site);
    auto data = exactPart(id.data, widths->data);
    if (!site || !data) return std::nullopt;
    return CardId{std::move(*site), std::move(*data)};
}

} // namespace cards
