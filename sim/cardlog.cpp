/*
 * Turns swaps and card records into text lines, with blocks as eight hex digits each joined by a
 * separator, and times as seconds since `start` with three decimals.
 */
#include "cardlog.h"

#include "protocol.h"

#include <cstdio>

namespace sim {
namespace {

std::string hex8(std::uint32_t block)
{
    std::string text;
    // Most significant byte first, so the block 0x0A0B0C0D hands the bytes 0x0A, 0x0B, 0x0C, 0x0D
    // to HexByte in that order.
    for (int shift = 24; shift >= 0; shift -= 8)
        text += HexByte(static_cast<std::uint8_t>(block >> shift));
    return text;
}

std::string blocksText(const Blocks &blocks, char separator)
{
    std::string text;
    for (const std::uint32_t block : blocks) {
        if (!text.empty()) text += separator;
        text += hex8(block);
    }
    return text;
}

std::string seconds(Clock::time_point at, Clock::time_point start)
{
    char text[32];
    // Width 9 pads on the left, so 12.345 s becomes three spaces then 12.345 and the verbose log
    // lines up; CardsLogLine strips that padding.
    std::snprintf(text, sizeof text, "%9.3f", std::chrono::duration<double>(at - start).count());
    return text;
}

} // namespace

std::string DescribeSwap(const CardSwap &swap, Clock::time_point start)
{
    std::string line = seconds(swap.at, start) + " card " + std::to_string(swap.card);
    if (swap.kind == CardSwap::Kind::Placed) {
        line += swap.used ? " placed, used: " : " placed, blank: ";
    } else {
        line += " taken away";
        // Only a card that left at its planned lift says where; a planned lift that never happened
        // adds nothing to a removal line.
        if (swap.liftedEarly && swap.lift) {
            line += swap.lift->afterBlock ? " after block " + std::to_string(*swap.lift->afterBlock)
                                          : std::string(" before the read-back");
        }
        line += swap.written ? ", written: " : ", not written: ";
    }
    line += blocksText(swap.blocks, ' ');
    if (swap.refusedBlock) line += " (refuses block " + std::to_string(*swap.refusedBlock) + ")";
    // On placement the planned lift is told ahead of time instead.
    if (swap.kind == CardSwap::Kind::Placed && swap.lift) {
        line += swap.lift->afterBlock
                    ? " (to be lifted after block " + std::to_string(*swap.lift->afterBlock) + ")"
                    : std::string(" (to be lifted before the read-back)");
    }
    return line;
}

std::string CardsLogLine(const PhysicalCard &card, Clock::time_point start, Clock::time_point now)
{
    // A card still in the field is timed to `now`, so its time grows between calls.
    std::string line = seconds(card.removed.value_or(now), start);
    line.erase(0, line.find_first_not_of(' '));
    line += " card=" + std::to_string(card.number);
    line += card.removed ? " state=removed" : " state=in-field";
    line += " placed=" + blocksText(card.placedBlocks, ',');
    line += " blocks=" + blocksText(card.blocks, ',');
    line += " writes=" + std::to_string(card.writesTaken);
    line += card.used ? " used=1" : " used=0";
    line += " refuses=" + (card.refusedBlock ? std::to_string(*card.refusedBlock) : "-");
    line += " lift=";
    if (!card.lift)
        line += "-";
    else if (card.lift->afterBlock)
        line += "after-block-" + std::to_string(*card.lift->afterBlock);
    else
        line += "before-read-back";
    line += card.liftedEarly ? " lifted-early=1" : " lifted-early=0";
    return line;
}

} // namespace sim
