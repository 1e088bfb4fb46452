/*
 * Gives every desk control its form name and hands out the fixed control sets of the card pages.
 * The name arrays are built from the same lists that define the enums, so each array holds one
 * name per enumerator in declaration order, and an enumerator's value is its index.
 */
#include "desk.h"

#include <array>
#include <stdexcept>

namespace cards {
namespace {

// Turns each list entry into its quoted name and a comma; a control added to a list thus gets its
// enumerator and its name together.
#define CARDS_DESK_NAME(name) #name,
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    CARDS_DESK_FIELDS(CARDS_DESK_NAME)};
constexpr std::array<std::string_view, kSpinnerCount> kSpinnerNames = {
    CARDS_DESK_SPINNERS(CARDS_DESK_NAME)};
constexpr std::array<std::string_view, kButtonCount> kButtonNames = {
    CARDS_DESK_BUTTONS(CARDS_DESK_NAME)};
constexpr std::array<std::string_view, kIndicatorCount> kIndicatorNames = {
    CARDS_DESK_INDICATORS(CARDS_DESK_NAME)};
#undef CARDS_DESK_NAME

// Indexed by mode; Mode 2's page has no decimal fields, so its readSiteDec and readDataDec are
// nullopt.
constexpr ModePage kPages[3] = {
    {Field::edWSite0, Field::edWData0, Field::edRSite0, Field::edRData0, Field::edRSiteDec0,
     Field::edRDataDec0, Spinner::UpDown0, Field::pnOk0, Field::pnError0, Field::pnTotal0},
    {Field::edWSite1, Field::edWData1, Field::edRSite1, Field::edRData1, Field::edRSiteDec1,
     Field::edRDataDec1, Spinner::UpDown1, Field::pnOk1, Field::pnError1, Field::pnTotal1},
    {Field::edWSite2, Field::edWData2, Field::edRSite2, Field::edRData2, std::nullopt, std::nullopt,
     Spinner::UpDown2, Field::pnOk2, Field::pnError2, Field::pnTotal2},
};

} // namespace

std::string_view Name(Field field)
{
    // at() throws std::out_of_range for a value cast from outside the enum instead of reading past
    // the array.
    return kFieldNames.at(static_cast<std::size_t>(field));
}

std::string_view Name(Spinner spinner)
{
    return kSpinnerNames.at(static_cast<std::size_t>(spinner));
}

std::string_view Name(Button button)
{
    return kButtonNames.at(static_cast<std::size_t>(button));
}

std::string_view Name(Indicator indicator)
{
    return kIndicatorNames.at(static_cast<std::size_t>(indicator));
}

const ModePage &PageOfMode(int mode)
{
    // Mode 3 has no entry here and throws like any other number outside 0..2.
    if (mode < 0 || mode > 2)
        throw std::out_of_range("no page of card fields for mode " + std::to_string(mode));
    return kPages[mode];
}

} // namespace cards
