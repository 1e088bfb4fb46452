/*
 * Reads what lies on the reader through single exchanges: ProbePresence reads block 0, ProbeField
 * repeats it to decide whether the field is empty, and ReasonAfterProbe uses that to recast a
 * write failure as a card that left. ReadCardContent starts from a block 0 that a probe has
 * already read. It uses configuredMode to choose which blocks ReadBlocks fetches, and DecodeBlocks
 * to turn pages of two blocks into an ID. Each read clears the reader's response text first, so a
 * failed exchange cannot leave an earlier answer behind.
 */
#include "cardonreader.h"

#include "commandset.h"
#include "encoders.h"
#include "hexpair.h"
#include "idframe.h"

namespace cards {
namespace {

constexpr std::string_view kBlankBlock = "00000000";

// Raises only ASCII a to f, so block texts compare with the configuration words whatever case the
// reader sent.
std::string upper(std::string text)
{
    for (char &c : text)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The page whose first word is block `first`.
std::optional<FrameDecode> page(const std::array<std::string, kCardBlocks> &blocks, int first,
                                bool page2Mark = false)
{
    // A page spans blocks first and first + 1; either word failing to parse, or a frame failing to
    // decode, gives nullopt.
    const auto a = BlockWord(blocks[static_cast<std::size_t>(first)]);
    const auto b = BlockWord(blocks[static_cast<std::size_t>(first) + 1]);
    if (!a || !b) return std::nullopt;
    const FrameDecode decode = DecodeIdFrame({*a, *b}, page2Mark);
    if (!decode.ok()) return std::nullopt;
    return decode;
}

// The mode whose configuration word block 0 is; nullopt for any other.
std::optional<int> configuredMode(const std::string &block0)
{
    const std::string word = upper(block0);
    if (word == kMode0ConfigWord) return 0;
    if (word == kMode1ConfigWord) return 1;
    if (word == kMode2ConfigWord) return 2;
    return std::nullopt;
}

// The last block that carries mode's ID.
int lastIdBlock(int mode)
{
    // Mode 0's ID fills blocks 1 and 2; Modes 1 and 2 fill blocks 1 to 4.
    return mode == 0 ? 2 : 4;
}

} // namespace

PresenceProbe ProbePresence(Reader &reader)
{
    reader.ClearResponseText();
    if (!reader.ExchangeCommand(ReadBlockCommand(0))) return {Presence::Silent, {}};
    // An answer of another length means no card; the text is kept only for a full block read.
    if (reader.ResponseLength() != kReadBlockLength) return {Presence::NoCard, {}};
    return {Presence::Card, ResponseField(reader.ResponseText(), kBlockField)};
}

bool ReaderAnswers(Reader &reader)
{
    return reader.ExchangeCommand(kGetMode);
}

FieldState ProbeField(Reader &reader, int emptyProbes)
{
    // Returns on the first Card or Silent; only NoCard goes on. E.g. with emptyProbes 3, NoCard,
    // NoCard, Card gives Card, and three NoCards give Empty; 0 gives Unknown without any probe.
    for (int n = 0; n < emptyProbes; ++n) {
        switch (ProbePresence(reader).presence) {
        case Presence::Card:
            return FieldState::Card;
        case Presence::Silent:
            return FieldState::Unknown;
        case Presence::NoCard:
            break;
        }
    }
    return emptyProbes > 0 ? FieldState::Empty : FieldState::Unknown;
}

Reason ReasonAfterProbe(Reader &reader, int emptyProbes, Reason failure)
{
    // Only failed block writes and read-backs are probed; any other reason returns unchanged
    // without an exchange.
    switch (failure.code) {
    case ReasonCode::BlockRefused:
    case ReasonCode::BlockUnanswered:
        if (ProbeField(reader, emptyProbes) == FieldState::Empty)
            return CardLeftDuringBlock(failure.block);
        break;
    case ReasonCode::ReadBackMismatch:
    case ReasonCode::ReadBackUnanswered:
        if (ProbeField(reader, emptyProbes) == FieldState::Empty) return CardLeftBeforeReadBack();
        break;
    default:
        break;
    }
    return failure;
}

bool BlockReads::Complete(int first, int last) const
{
    // first and last are both included.
    for (int n = first; n <= last; ++n)
        if (!texts[static_cast<std::size_t>(n)]) return false;
    return true;
}

BlockReads ReadBlocks(Reader &reader, int first, int last,
                      const std::function<void(int, const std::string &)> &shown)
{
    BlockReads reads;
    for (int n = first; n <= last; ++n) {
        reader.ClearResponseText();
        // A silent block ends the reads; it and every later block keep no text.
        if (!reader.ExchangeCommand(ReadBlockCommand(n))) {
            reads.silentAt = n;
            return reads;
        }
        // A wrong length leaves this block without text, and the next block is still read.
        if (reader.ResponseLength() != kReadBlockLength) continue;
        const auto &text = reads.texts[static_cast<std::size_t>(n)] =
            ResponseField(reader.ResponseText(), kBlockField);
        if (shown) shown(n, *text);
    }
    return reads;
}

std::optional<DecodedId> DecodeBlocks(const std::array<std::string, kCardBlocks> &blocks,
                                      const Mode1Format &format)
{
    const auto mode = configuredMode(blocks[0]);
    if (!mode) return std::nullopt;
    switch (*mode) {
    case 0: {
        const auto p = page(blocks, 1);
        if (!p) return std::nullopt;
        // Mode 0: the first ID byte is the site (2 hex digits) and the next four are the data (8
        // digits).
        return DecodedId{0, {HexOfBytes(p->id.data(), 1), HexOfBytes(p->id.data() + 1, 4)}};
    }
    case 1: {
        const auto p1 = page(blocks, 1);
        const auto p2 = page(blocks, 3);
        if (!p1 || !p2) return std::nullopt;
        // A reader of this format takes only the check bytes it expects.
        const auto &a = p1->id;
        const auto &b = p2->id;
        // Page numbers 1 and 2 go into the check, so the two pages' check bytes are not
        // interchangeable.
        if (a[0] != format.CheckByte(a[1], a[2], a[3], a[4], 1) ||
            b[0] != format.CheckByte(b[1], b[2], b[3], b[4], 2))
            return std::nullopt;
        return DecodedId{1, {HexOfBytes(a.data() + 1, 4), HexOfBytes(b.data() + 1, 4)}};
    }
    default: {
        const auto p1 = page(blocks, 1);
        const auto p2 = page(blocks, 3, true);
        if (!p1 || !p2) return std::nullopt;
        // Mode 2: five bytes per page, the second page decoded with its page-2 mark.
        return DecodedId{2, {HexOfBytes(p1->id.data(), 5), HexOfBytes(p2->id.data(), 5)}};
    }
    }
}

std::string CardContent::Describe() const
{
    switch (kind) {
    case CardKind::Id:
        return "mode " + std::to_string(decoded->mode) + ' ' + decoded->id.Text();
    case CardKind::RawBlocks: {
        std::string text = "blocks";
        for (const std::string &b : blocks)
            text += ' ' + (b.empty() ? std::string("--------") : b);
        return text;
    }
    case CardKind::Blank:
    case CardKind::Unreadable:
        break;
    }
    // Blank and Unreadable fall through to an empty text.
    return {};
}

CardContent ReadCardContent(Reader &reader, const std::string &block0, const Mode1Format &format)
{
    CardContent content;
    content.blocks[0] = upper(block0);
    // Compared after raising its case; a blank card is classified with no further exchange.
    if (content.blocks[0] == kBlankBlock) {
        content.kind = CardKind::Blank;
        return content;
    }
    auto readInto = [&](int first, int last) {
        const BlockReads reads = ReadBlocks(reader, first, last);
        for (int n = first; n <= last; ++n)
            if (const auto &t = reads.texts[static_cast<std::size_t>(n)])
                content.blocks[static_cast<std::size_t>(n)] = upper(*t);
        // False when a block went silent; the caller then returns content still marked Unreadable,
        // with the blocks read so far.
        return reads.silentAt < 0;
    };
    // Blank cards cost nothing and a card of a known mode only its ID
    // blocks: the station reads every card placed before writing it.
    if (const auto mode = configuredMode(block0)) {
        if (!readInto(1, lastIdBlock(*mode))) return content;
        if (const auto decoded = DecodeBlocks(content.blocks, format)) {
            content.kind = CardKind::Id;
            content.decoded = decoded;
            return content;
        }
        // ID blocks that do not decode, such as Mode 1 pages with the wrong check bytes, lead to
        // reading only the remaining blocks; the ones already read are kept.
        if (!readInto(lastIdBlock(*mode) + 1, kCardBlocks - 1)) return content;
    } else if (!readInto(1, kCardBlocks - 1)) {
        return content;
    }
    content.kind = CardKind::RawBlocks;
    return content;
}

} // namespace cards
