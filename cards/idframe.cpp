/*
 * Builds and decodes the frame laid out in idframe.h. BuildIdFrame shifts bits in from the right
 * in frame order, starting from nine header ones, so the first bit ends up most significant after
 * all 64. DecodeIdFrame joins the two words and reads each bit by its frame number. It checks the
 * header, then each row's parity, then the column parity, then the stop bit, and stops at the
 * first fault. On a row-parity fault, id holds only the bytes of the rows read before that row.
 */
#include "idframe.h"

namespace cards {
namespace {

// Frame bit n (1..64) of the 64-bit frame held most significant first.
int frameBit(std::uint64_t frame, int n)
{
    // For n = 1 the shift is 63, giving the top bit; for n = 64 it is 0, giving the lowest.
    return static_cast<int>((frame >> (64 - n)) & 1U);
}

std::uint64_t toFrame(FrameWords w)
{
    return (std::uint64_t{w.first} << 32) | w.second;
}

int nibbleOf(const IdBytes &id, int row) // row 1..10
{
    // Two rows share a byte: odd rows give its high nibble and even rows its low one, so row 3 is
    // the high nibble of id[1].
    const std::uint8_t byte = id[static_cast<std::size_t>((row - 1) / 2)];
    return (row % 2 == 1) ? (byte >> 4) : (byte & 0x0F);
}

} // namespace

FrameWords BuildIdFrame(const IdBytes &id)
{
    std::uint64_t frame = 0x1FF; // 9 bits, header
    int columns[4] = {0, 0, 0, 0};
    for (int row = 1; row <= 10; ++row) {
        const int nibble = nibbleOf(id, row);
        int ones = 0;
        for (int c = 0; c < 4; ++c) {
            const int bit = (nibble >> (3 - c)) & 1;
            frame = (frame << 1) | static_cast<std::uint64_t>(bit);
            ones += bit;
            columns[c] += bit;
        }
        frame = (frame << 1) | static_cast<std::uint64_t>(ones & 1); // 1 bit, row parity
    }
    for (int c = 0; c < 4; ++c)
        frame = (frame << 1) | static_cast<std::uint64_t>(columns[c] & 1); // 4 bits, column parity
    frame <<= 1;                                                           // 1 bit, stop bit 0
    // The shifts total 9 + 10 × 5 + 4 + 1 = 64, so nothing is lost and the header's first one sits
    // in bit 63.
    return {static_cast<std::uint32_t>(frame >> 32), static_cast<std::uint32_t>(frame)};
}

FrameDecode DecodeIdFrame(FrameWords words, bool page2Mark)
{
    const std::uint64_t frame = toFrame(words);
    FrameDecode out;
    for (int n = 1; n <= 9; ++n) {
        if (frameBit(frame, n) != 1) {
            out.fault = FrameFault::Header;
            return out;
        }
    }
    int columns[4] = {0, 0, 0, 0};
    for (int row = 1; row <= 10; ++row) {
        // Row 1 takes bits 10..13 with its parity at 14, and row 10 takes 55..58 with its parity
        // at 59, just before the column parity at 60.
        const int first = 5 * row + 5;
        int nibble = 0;
        int ones = 0;
        for (int c = 0; c < 4; ++c) {
            const int bit = frameBit(frame, first + c);
            nibble = (nibble << 1) | bit;
            ones += bit;
            columns[c] += bit;
        }
        int expected = ones & 1;
        // Row 2's parity is frame bit 5 × 2 + 9 = 19, the bit kPage2MarkBit weighs in the first
        // word.
        if (page2Mark && row == 2) expected ^= 1;
        if (frameBit(frame, first + 4) != expected) {
            out.fault = FrameFault::RowParity;
            out.row = row;
            return out;
        }
        auto &byte = out.id[static_cast<std::size_t>((row - 1) / 2)];
        // An odd row overwrites the byte with its high nibble, and the even row after it ORs in
        // the low nibble.
        byte = static_cast<std::uint8_t>(row % 2 == 1 ? nibble << 4 : byte | nibble);
    }
    for (int c = 0; c < 4; ++c) {
        // The column sums come from the 40 nibble bits only; the row-parity bits are not included.
        if (frameBit(frame, 60 + c) != (columns[c] & 1)) {
            out.fault = FrameFault::ColumnParity;
            return out;
        }
    }
    if (frameBit(frame, 64) != 0) {
        out.fault = FrameFault::StopBit;
        return out;
    }
    return out;
}

} // namespace cards
