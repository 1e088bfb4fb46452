// Card-level decoding of the simulated reader: bit by bit through the frame
// decoder, and nothing for any damaged frame or foreign page format.

#include "cards/idframe.h"
#include "cards/mode1format.h"
#include "sim/simcard.h"

#include <QtTest>

using sim::Blocks;

// Registers Blocks with Qt's meta-type system so the data-driven rows below can carry whole cards
// through QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(Blocks)

namespace {

// Inverts frame bit n (1..64) of the page that starts at firstBlock.
Blocks flipFrameBit(Blocks b, int firstBlock, int n)
{
    const auto first = static_cast<std::size_t>(firstBlock);
    // Frame bit 1 is the most significant bit of the page's first block and bit 33 that of its
    // second; for example n = 40 lands in the second block as 1U << 24.
    if (n <= 32)
        b[first] ^= 1U << (32 - n);
    else
        b[first + 1] ^= 1U << (64 - n);
    return b;
}

// Writes the two-word frame that BuildIdFrame makes from five ID bytes into firstBlock and the
// block after it, and leaves every other block as it was; the Mode 1 and Mode 2 cards here keep
// one page at blocks 1-2 and another at 3-4.
Blocks withPage(Blocks b, int firstBlock, const cards::IdBytes &id)
{
    const auto words = cards::BuildIdFrame(id);
    b[static_cast<std::size_t>(firstBlock)] = words.first;
    b[static_cast<std::size_t>(firstBlock) + 1] = words.second;
    return b;
}

// Builds an eight-block card with block 0, the configuration word, and blocks 5 to 7 left zero, so
// only blocks 1 to 4 carry frame data.
Blocks blocksOf(std::uint32_t b1, std::uint32_t b2, std::uint32_t b3 = 0, std::uint32_t b4 = 0)
{
    return {0, b1, b2, b3, b4, 0, 0, 0};
}

// Site 00000001, data 12345678 by hand: check bytes 0x3D and 0xCB.
const Blocks kMode1Card = withPage(withPage(Blocks{}, 1, {0x3D, 0x00, 0x00, 0x00, 0x01}), 3,
                                   {0xCB, 0x12, 0x34, 0x56, 0x78});
// Two Mode 2 pages, at blocks 1-2 and 3-4. In the same-ID row below, the pages' first words differ
// only by 0x2000, which is frame bit 19: the mark the damaged rows expect on page 2 and not on
// page 1.
const Blocks kMode2Card = blocksOf(0xFF800500, 0x1202806A, 0xFF802000, 0x00000062);

} // namespace

class TestSimDecode : public QObject
{
    Q_OBJECT

  private slots:
    void decodesValidCards_data();
    void decodesValidCards();
    void damagedCardsDoNotDecode_data();
    void damagedCardsDoNotDecode();
    void makesCardsFromIds();
    void mode1CardsNeedTheirFormat();
    void parsesCardSpecs_data();
    void parsesCardSpecs();
};

// Each row gives the card, the reader mode and the ID DecodeCard must return as upper-case hex: 2
// site and 8 data digits in mode 0, 8 and 8 in mode 1, 10 and 10 in mode 2.
void TestSimDecode::decodesValidCards_data()
{
    QTest::addColumn<Blocks>("blocks");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("data");

    QTest::newRow("mode 0, 01 00000001") << blocksOf(0xFF806000, 0x00000060) << 0 << "01"
                                         << "00000001";
    QTest::newRow("mode 0, 12 3456789A") << blocksOf(0xFF8CA64A, 0x98F8CA96) << 0 << "12"
                                         << "3456789A";
    // The all-zero ID is still a valid frame: 0xFF8 in the top bits is the nine-bit header, and
    // every other bit, parities and stop bit included, is zero.
    QTest::newRow("mode 0, all zero ID") << blocksOf(0xFF800000, 0x00000000) << 0 << "00"
                                         << "00000000";
    QTest::newRow("mode 0, all F ID") << blocksOf(0xFFFBDEF7, 0xBDEF7BC0) << 0 << "FF"
                                      << "FFFFFFFF";
    QTest::newRow("mode 1, check bytes by hand") << kMode1Card << 1 << "00000001"
                                                 << "12345678";
    QTest::newRow("mode 2, initial page ID") << kMode2Card << 2 << "0020040201"
                                             << "0000000001";
    // Both pages carry the same ID and differ only in the page-2 mark, so the decoder must tell
    // the pages apart by that mark and not by their contents.
    QTest::newRow("mode 2, same ID on both pages")
        << blocksOf(0xFF800000, 0x00000062, 0xFF802000, 0x00000062) << 2 << "0000000001"
        << "0000000001";
}

void TestSimDecode::decodesValidCards()
{
    QFETCH(Blocks, blocks);
    QFETCH(int, mode);
    QFETCH(QString, site);
    QFETCH(QString, data);

    // DecodeCard gives an optional pair of site and data strings; an empty result means no ID
    // could be read in that mode.
    const auto id = sim::DecodeCard(blocks, mode);
    QVERIFY(id);
    QCOMPARE(QString::fromStdString(id->first), site);
    QCOMPARE(QString::fromStdString(id->second), data);

    // Block 0, the configuration word, plays no part in reading the ID.
    Blocks otherConfig = blocks;
    otherConfig[0] = 0xA5A5A5A5;
    QCOMPARE(sim::DecodeCard(otherConfig, mode), id);
    // Mode 3 is the raw block mode: no ID, whatever the card holds.
    QVERIFY(!sim::DecodeCard(blocks, 3));
}

// Cards that must not decode. The mode 0 rows each flip one frame bit, following the layout these
// rows assume: bits 1-9 the header, ten rows of four data bits with a parity bit at 5 * row + 9,
// column parities at 60-63 and the stop bit at 64.
void TestSimDecode::damagedCardsDoNotDecode_data()
{
    QTest::addColumn<Blocks>("card");
    QTest::addColumn<int>("mode");

    const Blocks mode0 = blocksOf(0xFF8CA64A, 0x98F8CA96);
    // Bits 1 and 9 are the first and last bits of the nine-bit header.
    QTest::newRow("header bit 1") << flipFrameBit(mode0, 1, 1) << 0;
    QTest::newRow("header bit 9") << flipFrameBit(mode0, 1, 9) << 0;
    // Flipping only a row's parity bit leaves the data intact, so the row check alone must refuse
    // it; row 1's parity is bit 14 and row 10's is bit 59.
    for (int row = 1; row <= 10; ++row)
        QTest::addRow("row %d parity", row) << flipFrameBit(mode0, 1, 5 * row + 9) << 0;
    // Bit 40 is the first data bit of row 7 (5 * 7 + 5), so both row 7's parity and column 1's
    // parity stop matching.
    QTest::newRow("data bit without its parity") << flipFrameBit(mode0, 1, 40) << 0;
    for (int column = 1; column <= 4; ++column)
        QTest::addRow("column %d parity", column) << flipFrameBit(mode0, 1, 59 + column) << 0;
    // The valid frames end in a 0 stop bit, and setting it alone must be enough to refuse the
    // card.
    QTest::newRow("stop bit") << flipFrameBit(mode0, 1, 64) << 0;
    // An all-zero card has no header at all.
    QTest::newRow("blank card, mode 0") << Blocks{} << 0;

    QTest::newRow("mode 1, page 2 header") << flipFrameBit(kMode1Card, 3, 5) << 1;
    // In Mode 1 the first page byte is a check byte: 0x3D and 0xCB match their pages, and either
    // one off by one is refused.
    QTest::newRow("mode 1, page 1 check byte off by one")
        << withPage(kMode1Card, 1, {0x3C, 0x00, 0x00, 0x00, 0x01}) << 1;
    QTest::newRow("mode 1, page 2 check byte off by one")
        << withPage(kMode1Card, 3, {0xCA, 0x12, 0x34, 0x56, 0x78}) << 1;
    // The top bit of that byte tells the pages apart: page 1's must be clear (0x3D, not 0xBD) and
    // page 2's set (0xCB, not 0x4B).
    QTest::newRow("mode 1, page 1 marker set")
        << withPage(kMode1Card, 1, {0xBD, 0x00, 0x00, 0x00, 0x01}) << 1;
    QTest::newRow("mode 1, page 2 marker clear")
        << withPage(kMode1Card, 3, {0x4B, 0x12, 0x34, 0x56, 0x78}) << 1;
    // Exchanging the two pages keeps both frames valid but puts each marker on the wrong page.
    Blocks swapped = kMode1Card;
    std::swap(swapped[1], swapped[3]);
    std::swap(swapped[2], swapped[4]);
    QTest::newRow("mode 1, pages swapped") << swapped << 1;
    // A valid card of another mode is refused too; one mode does not fall back on another mode's
    // format.
    QTest::newRow("mode 1, mode 0 card") << mode0 << 1;
    QTest::newRow("mode 1, mode 2 card") << kMode2Card << 1;

    // Flipping bit 19 on page 2 removes its mark, and flipping it on page 1 gives both pages a
    // mark.
    QTest::newRow("mode 2, page 2 without mark") << flipFrameBit(kMode2Card, 3, 19) << 2;
    QTest::newRow("mode 2, mark on page 1 too") << flipFrameBit(kMode2Card, 1, 19) << 2;
    QTest::newRow("mode 2, page 2 column parity") << flipFrameBit(kMode2Card, 3, 61) << 2;
    QTest::newRow("mode 2, page 1 stop bit") << flipFrameBit(kMode2Card, 1, 64) << 2;
    QTest::newRow("mode 2, mode 0 card") << mode0 << 2;
    QTest::newRow("mode 2, mode 1 card") << kMode1Card << 2;
    // 4 is no reader mode, so nothing decodes.
    QTest::newRow("unknown mode") << mode0 << 4;
}

void TestSimDecode::damagedCardsDoNotDecode()
{
    QFETCH(Blocks, card);
    QFETCH(int, mode);
    QVERIFY(!sim::DecodeCard(card, mode));
}

// Each Make function puts its mode's configuration word in block 0 and lays out the pages exactly
// as the hand-built cards above, and decoding what it makes gives the IDs back.
void TestSimDecode::makesCardsFromIds()
{
    const Blocks mode0 = sim::MakeMode0Card(0x12, 0x3456789A);
    QCOMPARE(mode0, (Blocks{sim::kConfigMode0, 0xFF8CA64A, 0x98F8CA96, 0, 0, 0, 0, 0}));

    const Blocks mode1 = sim::MakeMode1Card(0x00000001, 0x12345678);
    QCOMPARE(mode1[0], sim::kConfigMode1);
    // Blocks 1, 3 and 4 are held to the hand-built frames: block 1 starts page 1, and blocks 3 and
    // 4 hold page 2.
    QCOMPARE(mode1[1], kMode1Card[1]);
    QCOMPARE(mode1[4], kMode1Card[4]);
    QCOMPARE(mode1[3], kMode1Card[3]);
    // Equal parts still give different pages: the markers differ.
    const Blocks equalParts = sim::MakeMode1Card(0x00000001, 0x00000001);
    QVERIFY(equalParts[1] != equalParts[3]);
    QCOMPARE(sim::DecodeCard(equalParts, 1),
             std::optional(std::pair<std::string, std::string>{"00000001", "00000001"}));

    const Blocks mode2 = sim::MakeMode2Card(0x0020040201, 0x0000000001);
    QCOMPARE(mode2,
             (Blocks{sim::kConfigMode2, 0xFF800500, 0x1202806A, 0xFF802000, 0x00000062, 0, 0, 0}));
    // The widest site and a mixed data pattern survive the round trip through make and decode.
    QCOMPARE(sim::DecodeCard(sim::MakeMode2Card(0xFFFFFFFFFF, 0xA5A5A5A5A5), 2),
             std::optional(std::pair<std::string, std::string>{"FFFFFFFFFF", "A5A5A5A5A5"}));
}

// A reader set to another Mode 1 format takes only cards of that format,
// and a card spec is made with the format given.
void TestSimDecode::mode1CardsNeedTheirFormat()
{
    // A Mode 1 format other than the one DecodeCard uses when no format is passed; its fields are
    // taken as they stand.
    const cards::Mode1Format other{0x5A, 0xA5, true};
    const std::optional id(std::pair<std::string, std::string>{"00000001", "12345678"});
    // Pages DB 00 00 00 01 and 2D 12 34 56 78, by hand (see tst_encoders).
    const Blocks otherCard = withPage(withPage(Blocks{}, 1, {0xDB, 0x00, 0x00, 0x00, 0x01}), 3,
                                      {0x2D, 0x12, 0x34, 0x56, 0x78});

    // Each format reads only its own cards: the other format reads otherCard, the default format
    // refuses it, and the other format refuses the default-format card.
    QCOMPARE(sim::DecodeCard(otherCard, 1, other), id);
    QVERIFY(!sim::DecodeCard(otherCard, 1));
    QVERIFY(!sim::DecodeCard(kMode1Card, 1, other));
    // Modes 0 and 2 know nothing of it.
    QCOMPARE(sim::DecodeCard(kMode2Card, 2, other), sim::DecodeCard(kMode2Card, 2));

    // MakeMode1Card and ParseCardSpec both build with the format passed, so the made card matches
    // the hand-built one and the parsed spec matches the made card.
    const Blocks made = sim::MakeMode1Card(0x00000001, 0x12345678, other);
    QCOMPARE(made[1], otherCard[1]);
    QCOMPARE(made[4], otherCard[4]);
    const auto spec = sim::ParseCardSpec("mode1:00000001:12345678", other);
    QVERIFY(spec && spec->card);
    QCOMPARE(*spec->card, made);
}

// valid says whether ParseCardSpec returns a spec at all, and hasCard whether that spec holds a
// card: "none" is valid with no card, "blank" is valid with an all-zero card. The rows show the
// lengths are exact: 2 and 8 hex digits in mode 0, 10 and 10 in mode 2, and for raw blocks exactly
// eight comma-separated words of exactly eight digits each, in either case.
void TestSimDecode::parsesCardSpecs_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("hasCard");
    QTest::addColumn<Blocks>("card");

    QTest::newRow("mode 0, lower case")
        << "mode0:12:3456789a" << true << true << sim::MakeMode0Card(0x12, 0x3456789A);
    QTest::newRow("mode 1") << "mode1:00000001:12345678" << true << true
                            << sim::MakeMode1Card(1, 0x12345678);
    QTest::newRow("mode 2") << "mode2:0020040201:0000000001" << true << true
                            << sim::MakeMode2Card(0x0020040201, 1);
    QTest::newRow("blank") << "blank" << true << true << Blocks{};
    QTest::newRow("none") << "none" << true << false << Blocks{};
    QTest::newRow("mode 0, one site digit") << "mode0:1:00000001" << false << false << Blocks{};
    QTest::newRow("mode 0, non-hex digit") << "mode0:01:0000000G" << false << false << Blocks{};
    QTest::newRow("mode 1, data missing") << "mode1:00000001" << false << false << Blocks{};
    QTest::newRow("mode 2, 11 data digits")
        << "mode2:0020040201:00000000011" << false << false << Blocks{};
    // Mode 3 has no ID spec; raw cards go through "blocks:" instead.
    QTest::newRow("mode 3") << "mode3:00:00000000" << false << false << Blocks{};
    QTest::newRow("raw blocks, either case")
        << "blocks:00148c40,FFFFFFFF,00000000,DEADBEEF,00000001,00000002,00000003,00000004" << true
        << true << Blocks{0x00148C40, 0xFFFFFFFF, 0, 0xDEADBEEF, 1, 2, 3, 4};
    // Short words are not padded, so seven one-digit words fail on both their count and their
    // length.
    QTest::newRow("raw blocks, seven") << "blocks:0,0,0,0,0,0,0" << false << false << Blocks{};
    QTest::newRow("raw blocks, seven of 8 digits")
        << "blocks:00000000,00000000,00000000,00000000,00000000,00000000,00000000" << false << false
        << Blocks{};
    QTest::newRow("raw blocks, nine")
        << "blocks:00000000,00000000,00000000,00000000,00000000,00000000,00000000,00000000,"
           "00000000"
        << false << false << Blocks{};
    QTest::newRow("raw blocks, a 7-digit block")
        << "blocks:00000000,0000000,00000000,00000000,00000000,00000000,00000000,00000000" << false
        << false << Blocks{};
    // A trailing comma after eight good words is refused.
    QTest::newRow("raw blocks, a trailing comma")
        << "blocks:00000000,00000000,00000000,00000000,00000000,00000000,00000000,00000000,"
        << false << false << Blocks{};
    QTest::newRow("empty") << "" << false << false << Blocks{};
}

void TestSimDecode::parsesCardSpecs()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(bool, hasCard);
    QFETCH(Blocks, card);

    // Parsed with no format argument, so the mode 1 row's card is built with MakeMode1Card's
    // default format too.
    const auto spec = sim::ParseCardSpec(text.toStdString());
    QCOMPARE(spec.has_value(), valid);
    // An invalid spec has no card to check.
    if (!valid) return;
    QCOMPARE(spec->card.has_value(), hasCard);
    if (hasCard) QCOMPARE(*spec->card, card);
}

// Runs the tests without a GUI application; the .moc include is needed because the Q_OBJECT class
// is declared in this .cpp.
QTEST_GUILESS_MAIN(TestSimDecode)
#include "tst_simdecode.moc"
