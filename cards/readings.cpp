/*
 * Works out which ID layout a card's blocks carry and which Mode 0 frames a reader would see in
 * them. pageBytes turns a pair of blocks into a frame's five bytes through BlockWord and
 * DecodeIdFrame. ReadingsOf checks page 1 first, then a Mode 1 pair of pages, then a Mode 2 page 2
 * carrying its mark, and otherwise falls back to Mode 0. The key helpers convert a Mode 0 ID to
 * and from its ten-digit ledger key.
 */
#include "readings.h"

#include "hexpair.h"
#include "idframe.h"

namespace cards {
namespace {

std::optional<IdBytes> pageBytes(const std::array<std::string, kCardBlocks> &blocks, int first,
                                 bool page2Mark)
{
    // first is 1 or 3 in this file, so the pair read is blocks 1-2 or blocks 3-4.
    const auto a = BlockWord(blocks[static_cast<std::size_t>(first)]);
    const auto b = BlockWord(blocks[static_cast<std::size_t>(first) + 1]);
    if (!a || !b) return std::nullopt;
    const FrameDecode decode = DecodeIdFrame({*a, *b}, page2Mark);
    if (!decode.ok()) return std::nullopt;
    return decode.id;
}

CardId asMode0(const IdBytes &bytes)
{
    // Byte 0 becomes the two-digit site, and bytes 1-4 the eight data digits.
    return {HexOfBytes(bytes.data(), 1), HexOfBytes(bytes.data() + 1, 4)};
}

} // namespace

CardReadings ReadingsOf(const std::array<std::string, kCardBlocks> &blocks,
                        const Mode1Format &format)
{
    CardReadings out;
    const auto p1 = pageBytes(blocks, 1, false);
    if (!p1) return out; // no layout of an ID without a frame on page 1
    out.frames.push_back({1, asMode0(*p1)});

    const auto plain2 = pageBytes(blocks, 3, false);
    if (plain2) {
        const IdBytes &a = *p1;
        const IdBytes &b = *plain2;
        // Each page's byte 0 must equal format's check byte for that page (1, then 2); a match on
        // one page alone is not a Mode 1 layout.
        if (a[0] == format.CheckByte(a[1], a[2], a[3], a[4], 1) &&
            b[0] == format.CheckByte(b[1], b[2], b[3], b[4], 2)) {
            out.id = DecodedId{1, {HexOfBytes(a.data() + 1, 4), HexOfBytes(b.data() + 1, 4)}};
            // Page 2 is added only when it reads differently from page 1, so each reading is
            // listed once.
            if (!(asMode0(b) == out.frames.front().id)) out.frames.push_back({2, asMode0(b)});
            return out;
        }
    }
    if (const auto marked = pageBytes(blocks, 3, true)) {
        // A Mode 2 ID takes all five bytes of page 1 as its site and all five bytes of page 2 as
        // its data.
        out.id = DecodedId{2, {HexOfBytes(p1->data(), 5), HexOfBytes(marked->data(), 5)}};
        return out;
    }
    // Only page 1 decoded as a layout, so its Mode 0 reading is the ID.
    out.id = DecodedId{0, out.frames.front().id};
    return out;
}

CardReadings ReadingsOf(const std::vector<std::string> &blocks, const Mode1Format &format)
{
    std::array<std::string, kCardBlocks> all;
    // Blocks past the eighth are dropped, and blocks not given stay empty, which carry nothing.
    for (std::size_t n = 0; n < blocks.size() && n < all.size(); ++n)
        all[n] = blocks[n];
    return ReadingsOf(all, format);
}

std::string ReadingKey(const CardId &mode0)
{
    return mode0.site + mode0.data;
}

CardId ReadingOfKey(const std::string &key)
{
    // The first two characters are the site and the rest the data; a key of two or fewer
    // characters gives empty data.
    return {key.substr(0, 2), key.size() > 2 ? key.substr(2) : std::string()};
}

} // namespace cards
