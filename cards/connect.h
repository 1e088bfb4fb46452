#pragma once
// The identification of a connect: who the reader is, which firmware it
// runs and which card mode it is in, learnt over three openings of its port.

#include "desk.h"
#include "reader.h"

#include <optional>
#include <string>
#include <string_view>

namespace cards {

struct Identification
{
    enum class Result {
        Connected,      // identified, its mode learnt, the port open for the connection
        PortNotOpened,  // one of the three openings failed
        NoReaderAnswer, // the port opened, but no reader identified itself
        NoModeAnswer,   // identified, but the version and mode were not learnt
    };
    Result result = Result::PortNotOpened;
    std::string serial;      // from "K01B", once identified
    std::string version;     // from "K01V", once it answered
    std::optional<int> mode; // the reader's mode digit, when it was 0..3

    bool Connected() const { return result == Result::Connected; }
};

// Shows "Connect ....", then
//   1. opens the port and sends "K01B" up to three times; the first answer
//      of the identity's length keeps the settings (SaveSettings) and shows
//      the serial number; the port is closed whatever came;
//   2. opens it again: "K01V" up to twice, 100 ms before and after it, then
//      "K01A" once; its digit 0..3 shows that mode's page (any other
//      keeps the page), "Connect Ok." and shComm yellow; closed again;
//   3. opens it a third time, for the connection.
// Stops as soon as a step fails; what was shown by then stays.
Identification IdentifyReader(Reader &reader, Desk &desk);

// The page of a mode digit as the reader sends it: 0..3, or nullopt for any
// other text (4 to 9, or no digit).
std::optional<int> ModeOfDigit(std::string_view digit);

// The serial number alone from pnSerial's text ("S/N : 00012345"), as the
// ledger keeps it.
std::string SerialNumberOfPanel(std::string_view panel);

} // namespace cards
