#pragma once
// The reader's inner working without the line: its identity, its mode and
// the card in its field. Not thread-safe; ReaderSim guards it.

#include "simcard.h"

#include <optional>
#include <string>
#include <string_view>

namespace sim {

// The block commands: "K01G" and the block's digit 0..7, then nothing (a
// read) or exactly 8 hex digits of either case (a write). Anything else
// that starts so is no block command.
bool IsBlockRead(std::string_view command);
bool IsBlockWrite(std::string_view command);

class Device
{
  public:
    // How one command is to be carried out; both are injected faults.
    struct Conditions
    {
        bool noCard = false;      // act as if the field were empty
        bool rejectWrite = false; // refuse a block write (block unchanged)
    };

    // Carries out one command and returns the answer's content (what goes
    // between the LF and the checksum). Positions 2 to 5 of the answer to a
    // known command echo its first four characters; any other command gets
    // the content "?" and changes nothing. The fields callers read
    // stand where the command set puts them; an answer that has no ID or
    // block to give (no card, no decode, mode 3, refused write) has a length
    // that no caller accepts for that command.
    std::string Answer(std::string_view command, Conditions conditions);
    std::string Answer(std::string_view command) { return Answer(command, Conditions{}); }

    int mode = 0;                    // 0..3
    std::string serial = "00012345"; // sent as 8 characters: cut or padded with spaces
    std::string version = "01.00-01";
    cards::Mode1Format mode1Format; // what a Mode 1 page must carry to be read
    std::optional<Blocks> card;
};

} // namespace sim
