#pragma once
// Block encoders of Modes 0 to 2: the Card ID's two texts in, the block texts
// to write out, block 0 first. A block text is a 32-bit block as 8 upper-case
// hex digits, most significant first (the block's first bit on the card is
// the top bit of the first digit).
//
// ID bytes come from the texts' character pairs, leftmost first, each pair
// by HexPairAt: either case is taken alike, and a character that is missing
// (text too short) or no hex digit counts as 0. Characters behind the ones a
// mode uses are ignored. So Mode 2's "abc" is written as the bytes AB C0 00
// 00 00; such a Card ID never equals the 10-character ID read back, so the
// write it belongs to is counted as failed, never as written.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "mode1format.h"

namespace cards {

// Block 0 of each mode.
inline constexpr std::string_view kMode0ConfigWord = "00148C40";
inline constexpr std::string_view kMode1ConfigWord = "00148C80";
inline constexpr std::string_view kMode2ConfigWord = "00148C82";

std::string BlockText(std::uint32_t word);

// Mode 0: site = 2 hex digits (byte 1), data = 8 (bytes 2..5).
// Blocks: config word, frame bits 1..32, frame bits 33..64.
std::array<std::string, 3> BuildMode0Blocks(std::string_view site, std::string_view data);

// Mode 1: site and data = 8 hex digits each. Page n's ID is its check byte
// (format.CheckByte) then the part's four bytes. Blocks: config word, page 1
// (site) words, page 2 (data) words.
std::array<std::string, 5> BuildMode1Blocks(std::string_view site, std::string_view data,
                                            const Mode1Format &format = {});

// Mode 2: site and data = 10 hex digits each, five bytes per page, no check
// byte; page 2's frame carries the page-2 mark (kPage2MarkBit inverted).
// Blocks: config word, page 1 (site) words, page 2 (data) words.
std::array<std::string, 5> BuildMode2Blocks(std::string_view site, std::string_view data);

} // namespace cards
