#pragma once
// The lines orvel-reader-sim writes about cards: the --verbose log of each
// swap, and the --cards-log line of each card, for a person and for a script
// that judges a run by the cards.

#include "cardbook.h"
#include "operator.h"

#include <string>

namespace sim {

// "  12.345 card 3 placed, blank: B0 ... B7 (refuses block 1)", the time
// counted from `start`.
std::string DescribeSwap(const CardSwap &swap, Clock::time_point start);

// One line of space-separated key=value fields, the time counted from
// `start` to the card's leaving (or `now` for a card still in the field):
//   12.345 card=3 state=removed placed=B0,...,B7 blocks=B0,...,B7 writes=3
//   used=0 refuses=1 lift=after-block-1 lifted-early=1
// state is removed or in-field; refuses and lift are "-" when none, lift
// otherwise after-block-K or before-read-back.
std::string CardsLogLine(const PhysicalCard &card, Clock::time_point start, Clock::time_point now);

} // namespace sim
