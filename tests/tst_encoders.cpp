#include <QtTest>

#include <set>

#include "cards/encoders.h"
#include "cards/hexpair.h"
#include "cards/idframe.h"
#include "cards/mode1format.h"

using namespace cards;

namespace {

std::uint32_t word(const std::string &blockText)
{
    return static_cast<std::uint32_t>(std::stoul(blockText, nullptr, 16));
}

FrameWords page(const std::string &first, const std::string &second)
{
    return {word(first), word(second)};
}

std::uint64_t asFrame(FrameWords w)
{
    return (std::uint64_t{w.first} << 32) | w.second;
}

std::uint64_t frameBit(int n)
{
    return std::uint64_t{1} << (64 - n);
} // n = 1..64

QStringList toList(const auto &blocks)
{
    QStringList out;
    for (const auto &b : blocks)
        out << QString::fromStdString(b);
    return out;
}

IdBytes mode0Bytes(const std::string &site, const std::string &data)
{
    return {HexPairAt(site, 0), HexPairAt(data, 0), HexPairAt(data, 2), HexPairAt(data, 4),
            HexPairAt(data, 6)};
}

} // namespace

class TestEncoders : public QObject
{
    Q_OBJECT
  private slots:
    void blockText();
    void mode0_data();
    void mode0();
    void mode0SingleIdBitChanges();
    void singleFrameBitFlipIsCaught();
    void mode1_data();
    void mode1();
    void mode1ByHand_data();
    void mode1ByHand();
    void mode2_data();
    void mode2();
    void mode2PagesAreMarkedApart();
};

void TestEncoders::blockText()
{
    QCOMPARE(QString::fromStdString(BlockText(0)), QString("00000000"));
    QCOMPARE(QString::fromStdString(BlockText(0x00148C40)), QString("00148C40"));
    QCOMPARE(QString::fromStdString(BlockText(0xFFFBDEF7)), QString("FFFBDEF7"));
}

void TestEncoders::mode0_data()
{
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QStringList>("blocks");

    QTest::newRow("site 01, data 00000001")
        << "01"
        << "00000001" << QStringList{"00148C40", "FF806000", "00000060"};
    QTest::newRow("all zero") << "00"
                              << "00000000" << QStringList{"00148C40", "FF800000", "00000000"};
    QTest::newRow("all F, every parity even")
        << "FF"
        << "FFFFFFFF" << QStringList{"00148C40", "FFFBDEF7", "BDEF7BC0"};
    QTest::newRow("12/3456789A") << "12"
                                 << "3456789A" << QStringList{"00148C40", "FF8CA64A", "98F8CA96"};
    QTest::newRow("lower case as upper")
        << "ff"
        << "ffffffff" << QStringList{"00148C40", "FFFBDEF7", "BDEF7BC0"};
    // A site above 255 comes from the decimal entry; only its first two digits
    // reach the card.
    QTest::newRow("long site uses first two digits")
        << "123"
        << "3456789A" << QStringList{"00148C40", "FF8CA64A", "98F8CA96"};
}

void TestEncoders::mode0()
{
    QFETCH(QString, site);
    QFETCH(QString, data);
    QFETCH(QStringList, blocks);
    const auto built = BuildMode0Blocks(site.toStdString(), data.toStdString());
    QCOMPARE(toList(built), blocks);
    const FrameDecode decoded = DecodeIdFrame(page(built[1], built[2]));
    QVERIFY(decoded.ok());
    QVERIFY(decoded.id == mode0Bytes(site.toStdString(), data.toStdString()));
}

// Flipping ID bit (row r, column c) must flip exactly its data bit, its row's
// parity bit and its column's parity bit in the frame, and nothing else.
void TestEncoders::mode0SingleIdBitChanges()
{
    const std::string site = "12";
    const std::string data = "3456789A";
    const auto base = BuildMode0Blocks(site, data);
    const std::uint64_t baseFrame = asFrame(page(base[1], base[2]));

    for (int row = 1; row <= 10; ++row) {
        for (int col = 1; col <= 4; ++col) {
            IdBytes id = mode0Bytes(site, data);
            const int shift = (row % 2 == 1 ? 4 : 0) + (4 - col);
            id[static_cast<std::size_t>((row - 1) / 2)] ^= static_cast<std::uint8_t>(1 << shift);
            char text[10];
            for (std::size_t i = 0; i < 5; ++i)
                ByteToHexPair(id[i], &text[2 * i]);
            const auto changed = BuildMode0Blocks(std::string(text, 2), std::string(text + 2, 8));
            const std::uint64_t diff = asFrame(page(changed[1], changed[2])) ^ baseFrame;
            const std::uint64_t expected =
                frameBit(5 * row + 4 + col) | frameBit(5 * row + 9) | frameBit(59 + col);
            QVERIFY2(diff == expected, qPrintable(QString("row %1 column %2").arg(row).arg(col)));
            const FrameDecode decoded = DecodeIdFrame(page(changed[1], changed[2]));
            QVERIFY(decoded.ok());
            QVERIFY(decoded.id == id);
        }
    }
}

// One flipped bit of a valid frame never decodes as valid, and is blamed on
// the part of the frame it lies in.
void TestEncoders::singleFrameBitFlipIsCaught()
{
    const auto blocks = BuildMode0Blocks("12", "3456789A");
    const std::uint64_t frame = asFrame(page(blocks[1], blocks[2]));
    for (int n = 1; n <= 64; ++n) {
        const std::uint64_t flipped = frame ^ frameBit(n);
        const FrameDecode d = DecodeIdFrame(
            {static_cast<std::uint32_t>(flipped >> 32), static_cast<std::uint32_t>(flipped)});
        const QString where = QString("frame bit %1").arg(n);
        if (n <= 9) {
            QVERIFY2(d.fault == FrameFault::Header, qPrintable(where));
        } else if (n <= 59) {
            QVERIFY2(d.fault == FrameFault::RowParity, qPrintable(where));
            QVERIFY2(d.row == (n - 10) / 5 + 1, qPrintable(where));
        } else if (n <= 63) {
            QVERIFY2(d.fault == FrameFault::ColumnParity, qPrintable(where));
        } else {
            QVERIFY2(d.fault == FrameFault::StopBit, qPrintable(where));
        }
    }
}

void TestEncoders::mode1_data()
{
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("data");
    QTest::addColumn<int>("check1");
    QTest::addColumn<int>("check2");
    QTest::addColumn<bool>("marker1");

    QTest::newRow("equal parts") << "00000001"
                                 << "00000001" << 0x3C << 0xC3 << false;
    QTest::newRow("all zero") << "00000000"
                              << "00000000" << 0x3C << 0xC3 << false;
    QTest::newRow("all F") << "FFFFFFFF"
                           << "FFFFFFFF" << 0x3C << 0xC3 << false;
    QTest::newRow("mixed") << "12345678"
                           << "9ABCDEF0" << 0x3C << 0xC3 << false;
    QTest::newRow("lower case") << "abcdef01"
                                << "23456789" << 0x3C << 0xC3 << false;
    QTest::newRow("other format, equal parts") << "00000001"
                                               << "00000001" << 0x5A << 0xA5 << true;
    QTest::newRow("equal constants, marker apart") << "12345678"
                                                   << "12345678" << 0x00 << 0x00 << true;
    QTest::newRow("top bits set in the constants") << "FFFFFFFF"
                                                   << "00000000" << 0xFF << 0x80 << false;
}

// The reader checks each page's check byte and marker; the pages must decode
// to exactly those bytes, and two pages of one card never look alike.
void TestEncoders::mode1()
{
    QFETCH(QString, site);
    QFETCH(QString, data);
    QFETCH(int, check1);
    QFETCH(int, check2);
    QFETCH(bool, marker1);
    const Mode1Format format{static_cast<std::uint8_t>(check1), static_cast<std::uint8_t>(check2),
                             marker1};
    const auto blocks = BuildMode1Blocks(site.toStdString(), data.toStdString(), format);
    QCOMPARE(QString::fromStdString(blocks[0]), QString("00148C80"));

    const std::string parts[2] = {site.toStdString(), data.toStdString()};
    for (int p = 1; p <= 2; ++p) {
        const auto &part = parts[p - 1];
        const std::uint8_t b[4] = {HexPairAt(part, 0), HexPairAt(part, 2), HexPairAt(part, 4),
                                   HexPairAt(part, 6)};
        const FrameDecode d = DecodeIdFrame(page(blocks[2 * p - 1], blocks[2 * p]));
        QVERIFY(d.ok());
        QVERIFY((IdBytes{b[0], b[1], b[2], b[3]} == IdBytes{d.id[1], d.id[2], d.id[3], d.id[4]}));
        const bool marker = (d.id[0] & 0x80) != 0;
        QCOMPARE(marker, p == 1 ? marker1 : !marker1);
        QCOMPARE(d.id[0] & 0x7F, (b[0] ^ b[1] ^ b[2] ^ b[3] ^ (p == 1 ? check1 : check2)) & 0x7F);
    }
    QVERIFY(blocks[1] != blocks[3]);
}

// Whole cards worked out bit by bit on paper, so that the encoder is held to
// the format itself rather than to its own reading of it.
void TestEncoders::mode1ByHand_data()
{
    QTest::addColumn<int>("check1");
    QTest::addColumn<int>("check2");
    QTest::addColumn<bool>("marker1");
    QTest::addColumn<QStringList>("blocks");

    // Site 00000001, data 12345678 in both rows. Each page: the check byte,
    // the ID's rows (four data bits, even parity), column parity, stop bit,
    // then the 64 bits regrouped into the two block words.
    //
    // Constants 3C and C3, page 1 marker 0:
    //   page 1: 00^00^00^01^3C = 3D, top bit 0 -> 3D; ID 3D 00 00 00 01
    //     111111111 00110 11011 00000 (7 times) 00011, columns 1111, stop 0
    //     1111 1111 1001 1011 0110 0000 0000 0000 = FF9B6000
    //     0000 0000 0000 0000 0000 0000 0111 1110 = 0000007E
    //   page 2: 12^34^56^78 = 08, 08^C3 = CB, top bit 1 -> CB; ID CB 12 34 56 78
    //     111111111 11000 10111 00011 00101 00110 01001 01010 01100 01111
    //     10001, columns 1111, stop 0
    //     1111 1111 1110 0010 1110 0011 0010 1001 = FFE2E329
    //     1001 0010 1010 0110 0011 1110 0011 1110 = 92A63E3E
    QTest::newRow("constants 3C C3, marker 0")
        << 0x3C << 0xC3 << false
        << QStringList{"00148C80", "FF9B6000", "0000007E", "FFE2E329", "92A63E3E"};
    // Constants 5A and A5, page 1 marker 1:
    //   page 1: 01^5A = 5B, top bit 1 -> DB; ID DB 00 00 00 01
    //     111111111 11011 10111 00000 (7 times) 00011, columns 0111, stop 0
    //     1111 1111 1110 1110 1110 0000 0000 0000 = FFEEE000
    //     0000 0000 0000 0000 0000 0000 0110 1110 = 0000006E
    //   page 2: 08^A5 = AD, top bit 0 -> 2D; ID 2D 12 34 56 78
    //     111111111 00101 11011 00011 00101 00110 01001 01010 01100 01111
    //     10001, columns 0111, stop 0
    //     1111 1111 1001 0111 0110 0011 0010 1001 = FF976329
    //     1001 0010 1010 0110 0011 1110 0010 1110 = 92A63E2E
    QTest::newRow("constants 5A A5, marker 1")
        << 0x5A << 0xA5 << true
        << QStringList{"00148C80", "FFEEE000", "0000006E", "FF976329", "92A63E2E"};
}

void TestEncoders::mode1ByHand()
{
    QFETCH(int, check1);
    QFETCH(int, check2);
    QFETCH(bool, marker1);
    QFETCH(QStringList, blocks);
    const Mode1Format format{static_cast<std::uint8_t>(check1), static_cast<std::uint8_t>(check2),
                             marker1};
    QCOMPARE(toList(BuildMode1Blocks("00000001", "12345678", format)), blocks);
}

void TestEncoders::mode2_data()
{
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QStringList>("blocks");

    const QStringList initial{"00148C82", "FF800500", "1202806A", "FF802000", "00000062"};
    QTest::newRow("initial card id") << "0020040201"
                                     << "0000000001" << initial;
    QTest::newRow("same digits on both pages")
        << "0000000001"
        << "0000000001" << QStringList{"00148C82", "FF800000", "00000062", "FF802000", "00000062"};
    QTest::newRow("lower case hex letters")
        << "abcdefabcd"
        << "0000000000" << toList(BuildMode2Blocks("ABCDEFABCD", "0000000000"));
    // Missing and non-hex characters count 0; the write can never verify.
    QTest::newRow("short text as zero filled")
        << "abc"
        << "1" << toList(BuildMode2Blocks("ABC0000000", "1000000000"));
    QTest::newRow("non hex as zero")
        << "zz20040201"
        << "00000000z1" << toList(BuildMode2Blocks("0020040201", "0000000001"));
}

void TestEncoders::mode2()
{
    QFETCH(QString, site);
    QFETCH(QString, data);
    QFETCH(QStringList, blocks);
    QCOMPARE(toList(BuildMode2Blocks(site.toStdString(), data.toStdString())), blocks);
}

void TestEncoders::mode2PagesAreMarkedApart()
{
    const auto blocks = BuildMode2Blocks("0020040201", "12FFFFFF00");
    const FrameWords page1 = page(blocks[1], blocks[2]);
    const FrameWords page2 = page(blocks[3], blocks[4]);

    const FrameDecode p1 = DecodeIdFrame(page1);
    QVERIFY(p1.ok());
    QVERIFY((p1.id == IdBytes{0x00, 0x20, 0x04, 0x02, 0x01}));
    QCOMPARE(DecodeIdFrame(page1, true).fault, FrameFault::RowParity);

    const FrameDecode p2 = DecodeIdFrame(page2, true);
    QVERIFY(p2.ok());
    QVERIFY((p2.id == IdBytes{0x12, 0xFF, 0xFF, 0xFF, 0x00}));
    const FrameDecode unmarked = DecodeIdFrame(page2);
    QCOMPARE(unmarked.fault, FrameFault::RowParity);
    QCOMPARE(unmarked.row, 2);
    // Only the mark differs from a plain frame of the same bytes.
    const FrameWords plain = BuildIdFrame({0x12, 0xFF, 0xFF, 0xFF, 0x00});
    QCOMPARE(page2.first ^ plain.first, kPage2MarkBit);
    QCOMPARE(page2.second, plain.second);
}

QTEST_GUILESS_MAIN(TestEncoders)
#include "tst_encoders.moc"
