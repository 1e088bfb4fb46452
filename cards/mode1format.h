#pragma once
// The maker's two-page card format (Mode 1): each page carries a check byte
// in front of its four ID bytes. These values belong to the reader's card
// format: the encoder and every reader (and the simulated one) must agree.

#include <cstdint>

namespace cards {

// check byte = B1 ^ B2 ^ B3 ^ B4 ^ constant, then its top bit forced to the
// page's marker state.
inline constexpr std::uint8_t kMode1CheckPage1 = 0x3C;
inline constexpr std::uint8_t kMode1CheckPage2 = 0xC3;
inline constexpr bool kMode1MarkerPage1 = false; // top bit of page 1's check byte
inline constexpr bool kMode1MarkerPage2 = true;  // top bit of page 2's check byte

inline constexpr std::uint8_t Mode1CheckByte(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                                             std::uint8_t b4, int page)
{
    const std::uint8_t raw = static_cast<std::uint8_t>(
        b1 ^ b2 ^ b3 ^ b4 ^ (page == 1 ? kMode1CheckPage1 : kMode1CheckPage2));
    const bool marker = page == 1 ? kMode1MarkerPage1 : kMode1MarkerPage2;
    return static_cast<std::uint8_t>(marker ? (raw | 0x80) : (raw & 0x7F));
}

} // namespace cards
