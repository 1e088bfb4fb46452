// Frames, checksums, hex pairs and the line-settings text: pure functions.

#include "cards/hexpair.h"
#include "link/frame.h"
#include "link/linesettings.h"

#include <QtTest>

using namespace comms;

namespace {

// Builds a byte array from integer values, so rows can spell out control bytes such as TAB (0x09)
// and CR (0x0D) that are awkward to write as text.
QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values)
        out += static_cast<char>(v);
    return out;
}

} // namespace

// Each data-driven slot runs once per row added by its matching _data slot, and the rows are read
// back with QFETCH by column name.
class TestFrame : public QObject
{
    Q_OBJECT

  private slots:
    void requestFrame_data();
    void requestFrame();
    void verifyResponseChecksum_data();
    void verifyResponseChecksum();
    void shortFrameLeavesChecksumTextAlone();
    void byteToHexPair_data();
    void byteToHexPair();
    void hexPairToByte_data();
    void hexPairToByte();
    void lineSettings_data();
    void lineSettings();
    void showBytes_data();
    void showBytes();
};

void TestFrame::requestFrame_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("frame");
    // The two digits before CR are the XOR of TAB and the command bytes: for K01B, 4B^30^31^42 =
    // 08, and 08^09 = 01. The same rule gives 32 for K01A0.
    QTest::newRow("identify") << QByteArray("K01B")
                              << Bytes({0x09, 0x4B, 0x30, 0x31, 0x42, 0x30, 0x31, 0x0D});
    QTest::newRow("set mode 0") << QByteArray("K01A0")
                                << Bytes({0x09, 0x4B, 0x30, 0x31, 0x41, 0x30, 0x33, 0x32, 0x0D});
    QTest::newRow("block write") << QByteArray("K01G301234567")
                                 << QByteArray("\tK01G30123456737\r");
    // With no command the XOR is just TAB itself, so the digits are 09.
    QTest::newRow("empty command") << QByteArray() << QByteArray("\t09\r");
}

void TestFrame::requestFrame()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, frame);
    const std::vector<FramePiece> pieces = BuildRequestFrame(command.toStdString());
    QCOMPARE(QByteArray::fromStdString(FrameBytes(pieces)), frame);
    // The command goes as one block; TAB, the two digits and CR go one by
    // one. The reader needs the pause behind each.
    QCOMPARE(pieces.size(), std::size_t(5));
    QCOMPARE(QByteArray::fromStdString(pieces[1].bytes), command);
    QCOMPARE(pieces[1].pause, kBlockPause);
    // The four one-byte pieces are the first byte of the frame and its last three. Piece 0 takes
    // singles[0], and pieces 2, 3 and 4 take singles[1..3]: the two digits and then CR.
    const QByteArray singles = frame.left(1) + frame.right(3);
    for (const std::size_t i : {0, 2, 3, 4}) {
        QCOMPARE(QByteArray::fromStdString(pieces[i].bytes),
                 singles.mid(i == 0 ? 0 : qsizetype(i) - 1, 1));
        QCOMPARE(pieces[i].pause, kBytePause);
    }
    // frame.size() - 3 and - 2 are the two checksum digits just before CR. The digits on the wire
    // must match what FrameChecksum computes for the bare command.
    QCOMPARE(int(FrameChecksum(reinterpret_cast<const std::uint8_t *>(command.constData()),
                               int(command.size()))),
             cards::HexPairToByte(frame[frame.size() - 3], frame[frame.size() - 2]));
}

void TestFrame::verifyResponseChecksum_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("checksum");
    // A response starts with LF (0x0A), so an empty body checks to 0A. The body "0" (0x30) gives
    // 30^0A = 3A.
    QTest::newRow("shortest answer") << QByteArray("\n0A\r") << true << QByteArray("0A");
    QTest::newRow("wrong low digit") << QByteArray("\n0B\r") << false << QByteArray("0A");
    QTest::newRow("wrong high digit") << QByteArray("\n1A\r") << false << QByteArray("0A");
    QTest::newRow("content, upper-case digits")
        << QByteArray("\n03A\r") << true << QByteArray("3A");
    // The digits are compared as text, so lower-case "3a" fails against the expected "3A".
    QTest::newRow("content, lower-case digits")
        << QByteArray("\n03a\r") << false << QByteArray("3A");
    // The explicit length keeps the NUL inside the array; 41^00^42 = 03, and 03^0A = 09.
    QTest::newRow("zero byte in content")
        << QByteArray("\nA\0B09\r", 7) << true << QByteArray("09");
    // The out-text receives the expected checksum, not the digits found, even when the check
    // fails.
    QTest::newRow("digits swapped") << QByteArray("\n0A0\r") << false << QByteArray("3A");
}

void TestFrame::verifyResponseChecksum()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, ok);
    QFETCH(QByteArray, checksum);
    // The text starts as "--", so a call that never writes it would leave a visible mismatch.
    std::string text = "--";
    QCOMPARE(VerifyResponseChecksum(reinterpret_cast<const std::uint8_t *>(frame.constData()),
                                    int(frame.size()), &text),
             ok);
    QCOMPARE(QByteArray::fromStdString(text), checksum);
}

void TestFrame::shortFrameLeavesChecksumTextAlone()
{
    const std::uint8_t frame[] = {'\n', '0', 'A', '\r'};
    // A frame of fewer than four bytes cannot hold LF, two digits and CR. Each such length must
    // fail and leave the text as it was.
    for (int length = 0; length < 4; ++length) {
        std::string text = "xy";
        QVERIFY2(!VerifyResponseChecksum(frame, length, &text),
                 qPrintable(QString::number(length)));
        QCOMPARE(text, std::string("xy"));
    }
    // The text pointer can be left out; the full four-byte frame then just returns true.
    QVERIFY(VerifyResponseChecksum(frame, 4));
}

void TestFrame::byteToHexPair_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("pair");
    QTest::newRow("9F") << 0x9F << QByteArray("9F");
    QTest::newRow("A0") << 0xA0 << QByteArray("A0");
    QTest::newRow("FF") << 0xFF << QByteArray("FF");
    QTest::newRow("00") << 0x00 << QByteArray("00");
    QTest::newRow("0B, letter low") << 0x0B << QByteArray("0B");
}

void TestFrame::byteToHexPair()
{
    QFETCH(int, value);
    QFETCH(QByteArray, pair);
    // The '?' fill shows up if either output character is left unwritten.
    char out[2] = {'?', '?'};
    cards::ByteToHexPair(static_cast<std::uint8_t>(value), out);
    QCOMPARE(QByteArray(out, 2), pair);
    // Converting back must give the starting value, so the two functions are checked against each
    // other.
    QCOMPARE(int(cards::HexPairToByte(out[0], out[1])), value);
}

void TestFrame::hexPairToByte_data()
{
    QTest::addColumn<QByteArray>("pair");
    QTest::addColumn<int>("value");
    QTest::newRow("lower case") << QByteArray("a5") << 0xA5;
    QTest::newRow("upper case") << QByteArray("A5") << 0xA5;
    QTest::newRow("mixed case") << QByteArray("fE") << 0xFE;
    // A character that is not a hex digit counts as 0 in its place, not as an error: "7G" gives
    // 0x70.
    QTest::newRow("second not hex") << QByteArray("7G") << 0x70;
    QTest::newRow("first not hex counts 0") << QByteArray("G7") << 0x07;
    QTest::newRow("neither hex") << QByteArray(" z") << 0x00;
}

void TestFrame::hexPairToByte()
{
    QFETCH(QByteArray, pair);
    QFETCH(int, value);
    QCOMPARE(int(cards::HexPairToByte(pair[0], pair[1])), value);
}

void TestFrame::lineSettings_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("stopBits");

    // The enums are stored as int because the data columns are declared int.
    const int n = int(Parity::None), e = int(Parity::Even), o = int(Parity::Odd);
    const int m = int(Parity::Mark), s = int(Parity::Space);
    const int one = int(StopBits::One), half = int(StopBits::OneAndHalf), two = int(StopBits::Two);
    QTest::newRow("default") << QByteArray("19200,e,8,1") << true << 19200 << e << 8 << one;
    QTest::newRow("upper-case parity") << QByteArray("9600,N,7,2") << true << 9600 << n << 7 << two;
    QTest::newRow("odd, 1.5 stop") << QByteArray("300,o,5,1.5") << true << 300 << o << 5 << half;
    QTest::newRow("mark") << QByteArray("115200,m,8,1") << true << 115200 << m << 8 << one;
    QTest::newRow("space") << QByteArray("1200,S,6,1") << true << 1200 << s << 6 << one;
    // Blanks around each field are ignored.
    QTest::newRow("spaces around fields")
        << QByteArray(" 19200 , e , 8 , 1 ") << true << 19200 << e << 8 << one;
    // The largest baud accepted is 2147483647, the top of a signed 32-bit int; one more is
    // rejected.
    QTest::newRow("largest baud") << QByteArray("2147483647,n,8,1") << true << 2147483647 << n << 8
                                  << one;

    const auto bad = [](const char *name, const char *text) {
        // Failing rows carry zeros in the number columns; lineSettings returns before fetching
        // them.
        QTest::newRow(name) << QByteArray(text) << false << 0 << 0 << 0 << 0;
    };
    bad("empty", "");
    bad("right length, no sense", "abcdefghijk");
    bad("unknown parity", "19200,x,8,1");
    // Only 5 to 8 data bits and stop bits 1, 1.5 or 2 parse.
    bad("nine data bits", "19200,e,9,1");
    bad("four data bits", "19200,e,4,1");
    bad("three stop bits", "19200,e,8,3");
    bad("baud zero", "0,e,8,1");
    bad("baud past 32 bits", "2147483648,e,8,1");
    bad("baud with letters", "19k2,e,8,1");
    bad("negative baud", "-19200,e,8,1");
    bad("three fields", "19200,e,8");
    bad("five fields", "19200,e,8,1,x");
    bad("empty field", "19200,,8,1");
    // Parity must be a single letter (n, e, o, m or s, in either case), not a word.
    bad("word parity", "19200,even,8,1");
    bad("trailing comma", "19200,e,8,1,");
}

void TestFrame::lineSettings()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, parses);
    const auto parsed = ParseLineSettings(text.toStdString());
    QCOMPARE(parsed.has_value(), parses);
    if (!parses) return;
    QFETCH(int, baud);
    QFETCH(int, parity);
    QFETCH(int, dataBits);
    QFETCH(int, stopBits);
    QCOMPARE(parsed->baud, baud);
    QCOMPARE(int(parsed->parity), parity);
    QCOMPARE(parsed->dataBits, dataBits);
    QCOMPARE(int(parsed->stopBits), stopBits);
}

void TestFrame::showBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("answer") << QByteArray("\n0A\r") << QByteArray("<LF>0A<CR>");
    QTest::newRow("request") << QByteArray("\tK01B01\r") << QByteArray("<TAB>K01B01<CR>");
    // NUL gets a name like TAB, LF and CR. Other bytes outside printable ASCII, 0x7F included, are
    // shown as two upper-case hex digits in angle brackets.
    QTest::newRow("nul and high bytes")
        << QByteArray("a\0\x7F\xFF", 4) << QByteArray("a<NUL><7F><FF>");
}

void TestFrame::showBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, shown);
    // The conversion goes through std::string, whose length-aware copy keeps the embedded NUL.
    QCOMPARE(QByteArray::fromStdString(ShowBytes(bytes.toStdString())), shown);
}

QTEST_GUILESS_MAIN(TestFrame)
#include "tst_frame.moc"
