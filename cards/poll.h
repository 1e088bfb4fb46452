#pragma once
// The mode pages and the card poll: switching the reader to a page's mode,
// and one poll for the card in the field.

#include "desk.h"
#include "reader.h"

#include <string_view>

namespace cards {

inline constexpr int kModes = 4;

// pnMode's text for mode 0..3 ("0 : Normal 1 Page Mode"); throws
// std::out_of_range for any other mode.
std::string_view ModeText(int mode);

// The page of mode 0..3 became the one shown: the poll stops, 200 ms pass
// (no messages handled), pnMode names the mode and the reader is told it
// (its answer is not looked at). The poll starts again afterwards, except
// on the Mode 3 page.
void ChangeMode(Reader &reader, Desk &desk, int mode);

// One poll: "K01F", then "Ok." or "Error!" in pnMsg; an answer of a length
// that carries an ID fills the read fields of that length's mode (the hex
// fields as they stand in the answer, then the decimal ones, on the pages
// of Modes 0 and 1, from the hex fields' texts) and flashes the card
// indicator. Messages are handled around a 20 ms pause, and the poll starts
// again. A connection that ended during the wait keeps what it showed.
void PollCard(Reader &reader, Desk &desk);

} // namespace cards
