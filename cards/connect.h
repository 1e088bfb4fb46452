#pragma once
// The identification of a connect: who the reader is, which firmware it
// runs and which card mode it is in, learnt over three openings of its port.

#include "desk.h"
#include "reader.h"

#include <optional>
#include <string_view>

namespace cards {

// Shows "Connect ....", then
//   1. opens the port and sends "K01B" up to three times; the first answer
//      of the identity's length keeps the settings (SaveSettings) and shows
//      the serial number; the port is closed whatever came;
//   2. opens it again: "K01V" up to twice, 100 ms before and after it, then
//      "K01A" once; its digit 0..3 shows that mode's page (any other
//      keeps the page), "Connect Ok." and shComm yellow; closed again;
//   3. opens it a third time, for the connection.
// True when the port is open after the third opening. False as soon as a
// step fails; what was shown by then stays. An opening that fails and an
// identification that never came are reported (Desk::Report).
bool IdentifyReader(Reader &reader, Desk &desk);

// The page of a mode digit as the reader sends it: 0..3, or nullopt for any
// other text (4 to 9, or no digit).
std::optional<int> ModeOfDigit(std::string_view digit);

} // namespace cards
