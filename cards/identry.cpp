/*
 * Each conversion parses its source with one numtext helper and formats the value with another. It
 * returns nullopt as soon as the parse fails, so nothing is formatted from text that is not a
 * number.
 */
#include "identry.h"

#include "numtext.h"

namespace cards {

std::optional<std::string> DecimalToHexText(std::string_view decimalText, int width)
{
    const auto value = ParseIntText(decimalText);
    if (!value) return std::nullopt;
    return FormatHex(*value, width);
}

std::optional<std::string> HexToUnsignedDecimalText(std::string_view hexField)
{
    const auto value = ParseHexField(hexField);
    if (!value) return std::nullopt;
    return FormatUnsignedDecimal(*value);
}

std::optional<std::string> HexToSignedDecimalText(std::string_view hexField)
{
    const auto value = ParseHexField(hexField);
    if (!value) return std::nullopt;
    return FormatSignedDecimal(*value);
}

std::optional<std::string> LoadHexText(std::string_view hexField, int width)
{
    const auto value = ParseHexField(hexField);
    if (!value) return std::nullopt;
    return FormatHex(*value, width);
}

// This is the signed conversion under the name the poll uses, so a read field follows the Mode 1
// page's signed rule.
std::optional<std::string> ReadFieldDecimalText(std::string_view hexText)
{
    return HexToSignedDecimalText(hexText);
}

} // namespace cards
