/*
 * Turns a Card ID's hex texts into the block texts of Modes 0 to 2. pairBytes takes the ID bytes
 * from the texts, BuildIdFrame packs them into two 32-bit words, and BlockText renders each word
 * as eight hex digits. Mode 0 puts one frame behind its config word; Modes 1 and 2 put one frame
 * per page, site page first.
 */
#include "encoders.h"

#include "hexpair.h"
#include "idframe.h"

namespace cards {
namespace {

// Bytes from the character pairs of text, starting at character 1.
template <std::size_t N> std::array<std::uint8_t, N> pairBytes(std::string_view text)
{
    std::array<std::uint8_t, N> bytes{};
    // Pair i starts at character 2*i, so N = 4 reads characters 0..7 and N = 5 reads characters
    // 0..9.
    for (std::size_t i = 0; i < N; ++i)
        bytes[i] = HexPairAt(text, 2 * i);
    return bytes;
}

FrameWords mode1Page(std::string_view part, int page, const Mode1Format &format)
{
    const auto b = pairBytes<4>(part);
    // The page number only enters the check byte, so a site and a data part of the same digits
    // give frames that differ there.
    return BuildIdFrame({format.CheckByte(b[0], b[1], b[2], b[3], page), b[0], b[1], b[2], b[3]});
}

} // namespace

std::string BlockText(std::uint32_t word)
{
    std::string text(8, '0');
    // Byte i is shifted down by 24 - 8*i, top byte first, so the word 0x00148C40 gives "00148C40".
    for (std::size_t i = 0; i < 4; ++i)
        ByteToHexPair(static_cast<std::uint8_t>(word >> (24 - 8 * i)), &text[2 * i]);
    return text;
}

std::array<std::string, 3> BuildMode0Blocks(std::string_view site, std::string_view data)
{
    const auto d = pairBytes<4>(data);
    // Only the first pair of the site text is read; its other characters are ignored.
    const FrameWords frame = BuildIdFrame({HexPairAt(site, 0), d[0], d[1], d[2], d[3]});
    return {std::string(kMode0ConfigWord), BlockText(frame.first), BlockText(frame.second)};
}

std::array<std::string, 5> BuildMode1Blocks(std::string_view site, std::string_view data,
                                            const Mode1Format &format)
{
    const FrameWords page1 = mode1Page(site, 1, format);
    const FrameWords page2 = mode1Page(data, 2, format);
    return {std::string(kMode1ConfigWord), BlockText(page1.first), BlockText(page1.second),
            BlockText(page2.first), BlockText(page2.second)};
}

std::array<std::string, 5> BuildMode2Blocks(std::string_view site, std::string_view data)
{
    const FrameWords page1 = BuildIdFrame(pairBytes<5>(site));
    FrameWords page2 = BuildIdFrame(pairBytes<5>(data));
    // The mark is flipped after the frame is built, in page 2's first word only.
    page2.first ^= kPage2MarkBit;
    return {std::string(kMode2ConfigWord), BlockText(page1.first), BlockText(page1.second),
            BlockText(page2.first), BlockText(page2.second)};
}

} // namespace cards
