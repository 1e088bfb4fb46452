#pragma once
// A Card ID of Modes 0 to 2: the site part and the data part as hex texts.
// The one ID type of the whole program: the window reads its Card ID fields
// into one, the station's sequence hands one out, the write cycle takes one
// and returns the next, the ledger claims one.
//
// The texts are kept as given. Only ExactIdText says whether they are the
// mode's exact form; the encoders take any text (encoders.h).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cards {

struct CardId
{
    std::string site;
    std::string data;

    // "01 0000002A": how every face prints an ID.
    std::string Text() const { return site + ' ' + data; }
    friend bool operator==(const CardId &, const CardId &) = default;
};

// Hex digits of the site and data parts of mode 0..2 (Mode 0: 2 + 8,
// Mode 1: 8 + 8, Mode 2: 10 + 10); nullopt for any other mode.
struct IdWidths
{
    std::size_t site;
    std::size_t data;
};
std::optional<IdWidths> WidthsOfMode(int mode);

// The ID in its exact form: ASCII hex digits of the mode's widths, letters
// raised to upper case in ASCII alone. nullopt for anything else, also for
// a character outside ASCII that some other rule would raise to a hex
// digit: the blocks encode the text's bytes, so only such an ID names what
// goes to the card.
std::optional<CardId> ExactId(int mode, const CardId &id);

} // namespace cards
