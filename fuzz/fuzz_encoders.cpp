// The block encoders of Modes 0 to 2 and Mode 3's block text on arbitrary
// Card ID texts.
//
// Input: one byte whose low five bits give the site text's length (its top
// three bits and the input's length pick a Mode 1 format), the site text,
// then the data text (the rest).
//
// Every block must be 8 upper-case hex digits, and every page must decode
// to the bytes the texts' character pairs stand for (a missing or non-hex
// character counting 0). The ID a card holding those bytes reads back (in
// upper-case hex) matches the Card ID by HexTextsMatch exactly when the
// Card ID's text is hex of the mode's length: a proper ID always verifies,
// any other text never.

#include "fuzzcheck.h"

#include "cards/encoders.h"
#include "cards/hexpair.h"
#include "cards/idframe.h"
#include "cards/mode1format.h"
#include "cards/mode3.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace cards;

namespace {

int DigitAt(std::string_view text, std::size_t i)
{
    if (i >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i]))) return 0;
    const char s[2] = {text[i], '\0'};
    return static_cast<int>(std::strtol(s, nullptr, 16));
}

std::uint8_t ByteAt(std::string_view text, std::size_t n)
{
    return static_cast<std::uint8_t>(DigitAt(text, 2 * n) * 16 + DigitAt(text, 2 * n + 1));
}

bool IsHexOfLength(std::string_view text, std::size_t length)
{
    if (text.size() != length) return false;
    for (const char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string Upper(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string HexOf(const std::uint8_t *bytes, std::size_t n)
{
    std::string out;
    char pair[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>(bytes[i]));
        out += pair;
    }
    return out;
}

std::uint32_t BlockWord(const std::string &block)
{
    FUZZ_CHECK(block.size() == 8);
    FUZZ_CHECK(block.find_first_not_of("0123456789ABCDEF") == std::string::npos);
    return static_cast<std::uint32_t>(std::strtoul(block.c_str(), nullptr, 16));
}

// The read-back of a card that holds exactly what was written.
void CheckReadBack(const std::uint8_t *bytes, std::size_t n, std::string_view text)
{
    const std::string read = HexOf(bytes, n);
    FUZZ_CHECK(HexTextsMatch(read, text, 2 * n) ==
               (IsHexOfLength(text, 2 * n) && Upper(text) == read));
    if (IsHexOfLength(text, 2 * n)) FUZZ_CHECK(HexTextsMatch(read, text, 2 * n));
}

IdBytes DecodePage(const std::string &first, const std::string &second, bool page2Mark)
{
    const FrameWords words{BlockWord(first), BlockWord(second)};
    const FrameDecode decoded = DecodeIdFrame(words, page2Mark);
    FUZZ_CHECK(decoded.ok());
    // The other page's reading must refuse it: only row 2's parity differs.
    const FrameDecode other = DecodeIdFrame(words, !page2Mark);
    FUZZ_CHECK(other.fault == FrameFault::RowParity && other.row == 2);
    return decoded.id;
}

void CheckMode0(std::string_view site, std::string_view data)
{
    const auto blocks = BuildMode0Blocks(site, data);
    FUZZ_CHECK(blocks[0] == kMode0ConfigWord);
    const IdBytes id = DecodePage(blocks[1], blocks[2], false);
    FUZZ_CHECK(id[0] == ByteAt(site, 0));
    for (std::size_t i = 0; i < 4; ++i)
        FUZZ_CHECK(id[i + 1] == ByteAt(data, i));
    CheckReadBack(id.data(), 1, site);
    CheckReadBack(id.data() + 1, 4, data);
}

void CheckMode1Page(const std::string &first, const std::string &second, std::string_view part,
                    int page, const Mode1Format &format)
{
    const IdBytes id = DecodePage(first, second, false);
    for (std::size_t i = 0; i < 4; ++i)
        FUZZ_CHECK(id[i + 1] == ByteAt(part, i));
    const std::uint8_t constant = page == 1 ? format.check1 : format.check2;
    FUZZ_CHECK((id[0] & 0x7F) == ((id[1] ^ id[2] ^ id[3] ^ id[4] ^ constant) & 0x7F));
    FUZZ_CHECK(((id[0] & 0x80) != 0) == (page == 1 ? format.marker1 : !format.marker1));
    CheckReadBack(id.data() + 1, 4, part);
}

void CheckMode1(std::string_view site, std::string_view data, const Mode1Format &format)
{
    const auto blocks = BuildMode1Blocks(site, data, format);
    FUZZ_CHECK(blocks[0] == kMode1ConfigWord);
    CheckMode1Page(blocks[1], blocks[2], site, 1, format);
    CheckMode1Page(blocks[3], blocks[4], data, 2, format);
    // The markers differ, so the pages' first words always differ.
    FUZZ_CHECK(blocks[1] != blocks[3]);
}

void CheckMode2(std::string_view site, std::string_view data)
{
    const auto blocks = BuildMode2Blocks(site, data);
    FUZZ_CHECK(blocks[0] == kMode2ConfigWord);
    const IdBytes page1 = DecodePage(blocks[1], blocks[2], false);
    const IdBytes page2 = DecodePage(blocks[3], blocks[4], true);
    for (std::size_t i = 0; i < 5; ++i) {
        FUZZ_CHECK(page1[i] == ByteAt(site, i));
        FUZZ_CHECK(page2[i] == ByteAt(data, i));
    }
    CheckReadBack(page1.data(), 5, site);
    CheckReadBack(page2.data(), 5, data);
}

void CheckMode3(std::string_view text)
{
    const std::string block = Mode3BlockText(text);
    BlockWord(block);
    const std::uint8_t bytes[4] = {ByteAt(text, 0), ByteAt(text, 1), ByteAt(text, 2),
                                   ByteAt(text, 3)};
    FUZZ_CHECK(block == HexOf(bytes, 4));
    if (IsHexOfLength(text.substr(0, 8), 8)) FUZZ_CHECK(block == Upper(text.substr(0, 8)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1) return 0;
    const std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::size_t siteLength = std::min<std::size_t>(data[0] & 0x1F, rest.size());
    const std::string_view site = rest.substr(0, siteLength);
    const std::string_view dataText = rest.substr(siteLength);

    CheckMode0(site, dataText);
    CheckMode1(site, dataText, Mode1Format{});
    const Mode1Format other{static_cast<std::uint8_t>(size * 37),
                            static_cast<std::uint8_t>(data[0]), (data[0] & 0x20) != 0};
    CheckMode1(site, dataText, other);
    CheckMode2(site, dataText);
    CheckMode3(site);
    CheckMode3(dataText);
    return 0;
}
