#pragma once
// The 64-bit ID frame of a 125 kHz read-only ID card.
//
// Frame bits are numbered 1..64 in the order they stand on the card:
//   1..9    header, nine ones
//   5r+5 .. 5r+8  nibble r (r = 1..10), most significant bit first
//   5r+9    row parity of row r (even parity over the row's five bits)
//   60..63  column parity of the ten nibbles, column 1 = weight 8
//   64      stop bit, 0
// The frame travels as two 32-bit words: the first holds bits 1..32, the
// second bits 33..64, the earlier bit always the more significant.

#include <array>
#include <cstdint>
#include <optional>

namespace cards {

using IdBytes = std::array<std::uint8_t, 5>;

struct FrameWords
{
    std::uint32_t first = 0;  // frame bits 1..32
    std::uint32_t second = 0; // frame bits 33..64
    friend bool operator==(const FrameWords &, const FrameWords &) = default;
};

// Frame bit 19, the parity of row 2, inverted marks page 2 of a two-page
// card; in the first word that bit has the weight 0x2000.
inline constexpr std::uint32_t kPage2MarkBit = 0x2000;

FrameWords BuildIdFrame(const IdBytes &id);

// Why a pair of words is no valid frame.
enum class FrameFault { None, Header, RowParity, ColumnParity, StopBit };

struct FrameDecode
{
    FrameFault fault = FrameFault::None;
    int row = 0; // 1..10 for RowParity
    IdBytes id{};
    bool ok() const { return fault == FrameFault::None; }
};

// Reads a frame bit by bit from its definition. With page2Mark the parity
// of row 2 is expected inverted (odd), as on page 2 of a Mode 2 card.
FrameDecode DecodeIdFrame(FrameWords words, bool page2Mark = false);

} // namespace cards
