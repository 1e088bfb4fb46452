#pragma once
// The maker's two-page card format (Mode 1): each page carries a check byte
// in front of its four ID bytes, and a reader of that format takes only the
// pages whose check byte it expects. The constants are the site's readers':
// the window reads them from its settings, the simulated reader from its
// command line, and both default to the values below.

#include <cstdint>

namespace cards {

struct Mode1Format
{
    std::uint8_t check1 = 0x3C; // page 1's check constant
    std::uint8_t check2 = 0xC3; // page 2's check constant
    bool marker1 = false;       // top bit of page 1's check byte; page 2 takes the other state

    // B1 ^ B2 ^ B3 ^ B4 ^ the page's constant, top bit then forced to the
    // page's marker. page is 1 or 2.
    constexpr std::uint8_t CheckByte(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                                     std::uint8_t b4, int page) const
    {
        const std::uint8_t raw =
            static_cast<std::uint8_t>(b1 ^ b2 ^ b3 ^ b4 ^ (page == 1 ? check1 : check2));
        const bool marker = page == 1 ? marker1 : !marker1;
        return static_cast<std::uint8_t>(marker ? (raw | 0x80) : (raw & 0x7F));
    }

    friend bool operator==(const Mode1Format &, const Mode1Format &) = default;
};

} // namespace cards
