#include <QtTest>

#include "cards/hexpair.h"
#include "cards/identry.h"
#include "cards/numtext.h"

using namespace cards;

// An optional converted for QCOMPARE: "<none>" stands for nullopt.
static QString shown(const std::optional<std::string> &s)
{
    return s ? QString::fromStdString(*s) : QStringLiteral("<none>");
}

class TestNumText : public QObject
{
    Q_OBJECT
  private slots:
    void parseIntText_data();
    void parseIntText();
    void parseHexField_data();
    void parseHexField();
    void formatHex_data();
    void formatHex();
    void decimalFormats_data();
    void decimalFormats();
    void conversions_data();
    void conversions();
    void hexTextsMatch_data();
    void hexTextsMatch();
};

void TestNumText::parseIntText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint32>("value");

    // Decimal accepts leading spaces and one sign, must fit signed 32 bits and must end at its
    // last digit: "2147483647" passes, while "2147483648" and "4294967295" fail.
    QTest::newRow("decimal") << "31" << true << 31;
    QTest::newRow("plus sign") << "+31" << true << 31;
    QTest::newRow("minus sign") << "-1" << true << -1;
    // Leading zeros in decimal do not count against the range.
    QTest::newRow("leading zeros decimal") << "0000000000000031" << true << 31;
    QTest::newRow("zero") << "0" << true << 0;
    QTest::newRow("leading spaces") << "   31" << true << 31;
    QTest::newRow("max int") << "2147483647" << true << 2147483647;
    // Written as -2147483647 - 1 because 2147483648 does not fit an int, so negating it as a
    // literal would give a wider type.
    QTest::newRow("min int") << "-2147483648" << true << int(-2147483647 - 1);
    QTest::newRow("max int plus one") << "2147483648" << false << 0;
    QTest::newRow("min int minus one") << "-2147483649" << false << 0;
    QTest::newRow("unsigned max as decimal") << "4294967295" << false << 0;
    QTest::newRow("huge decimal") << "99999999999999999999999" << false << 0;
    // Hex needs one of the prefixes $, x, X, 0x or 0X and takes up to eight significant digits.
    // The bits are read as two's complement, so "$80000000" is the minimum int and "$FFFFFFFF" is
    // -1.
    QTest::newRow("dollar") << "$1F" << true << 31;
    QTest::newRow("x lower") << "x1f" << true << 31;
    QTest::newRow("X upper") << "X1F" << true << 31;
    QTest::newRow("0x") << "0x1F" << true << 31;
    QTest::newRow("0X") << "0X1f" << true << 31;
    QTest::newRow("spaces then hex") << "  $FF" << true << 255;
    QTest::newRow("hex eight digits") << "$7FFFFFFF" << true << 2147483647;
    QTest::newRow("hex top bit negative") << "$80000000" << true << int(-2147483647 - 1);
    QTest::newRow("hex all ones") << "$FFFFFFFF" << true << -1;
    // Leading zeros after the prefix are free: "$000000000000FF" has fourteen digits but only two
    // significant ones.
    QTest::newRow("hex leading zeros free") << "$000000000000FF" << true << 255;
    // Nine significant digits fail, even when, as in 0x100000000, the low 32 bits alone would be
    // zero.
    QTest::newRow("hex nine digits") << "$123456789" << false << 0;
    QTest::newRow("hex nine digits 0x") << "0x100000000" << false << 0;
    // A prefix, a sign or spaces with no digits after them fails.
    QTest::newRow("hex prefix alone") << "$" << false << 0;
    QTest::newRow("0x alone") << "0x" << false << 0;
    // Only one prefix is taken: after "0x" the rest, "0x1", is not hex.
    QTest::newRow("double prefix") << "0x0x1" << false << 0;
    QTest::newRow("hex bad digit") << "$1G" << false << 0;
    // No sign is allowed on either side of a hex prefix.
    QTest::newRow("sign before hex prefix") << "-$1F" << false << 0;
    QTest::newRow("sign after hex prefix") << "$-1F" << false << 0;
    // Without a prefix the text is decimal, so hex letters fail.
    QTest::newRow("hex letters without prefix") << "1F" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("spaces only") << "   " << false << 0;
    QTest::newRow("lone minus") << "-" << false << 0;
    QTest::newRow("lone plus") << "+" << false << 0;
    // Only leading spaces are skipped: a tab, a trailing space or any inner space fails, as does a
    // decimal point.
    QTest::newRow("trailing space") << "31 " << false << 0;
    QTest::newRow("inner space") << "1 2" << false << 0;
    QTest::newRow("space after sign") << "- 1" << false << 0;
    QTest::newRow("space after prefix") << "$ 1F" << false << 0;
    QTest::newRow("leading tab") << "\t31" << false << 0;
    QTest::newRow("decimal point") << "3.0" << false << 0;
}

void TestNumText::parseIntText()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(qint32, value);
    const auto parsed = ParseIntText(text.toStdString());
    QCOMPARE(parsed.has_value(), ok);
    // The value column is compared only for rows expected to parse; the 0 in failing rows is never
    // checked.
    if (ok) QCOMPARE(*parsed, value);
}

void TestNumText::parseHexField_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint32>("value");

    // ParseHexField takes bare hex only, with no prefix and no spaces, in either case. Leading
    // zeros do not count toward the eight-digit limit, so "00FFFFFFFF" is -1 while "1FFFFFFFF"
    // fails.
    QTest::newRow("one digit") << "1" << true << 1;
    QTest::newRow("leading zeros") << "0001" << true << 1;
    QTest::newRow("lower case") << "abc" << true << 0xABC;
    QTest::newRow("all ones") << "FFFFFFFF" << true << -1;
    QTest::newRow("ten digits two zeros") << "00FFFFFFFF" << true << -1;
    QTest::newRow("nine significant") << "1FFFFFFFF" << false << 0;
    QTest::newRow("own 0x prefix") << "0x1" << false << 0;
    QTest::newRow("inner space") << "1 2" << false << 0;
    QTest::newRow("leading space") << " 1" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("non hex") << "zz" << false << 0;
}

void TestNumText::parseHexField()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(qint32, value);
    const auto parsed = ParseHexField(text.toStdString());
    QCOMPARE(parsed.has_value(), ok);
    if (ok) QCOMPARE(*parsed, value);
}

void TestNumText::formatHex_data()
{
    QTest::addColumn<qint32>("value");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("text");

    // FormatHex upper-cases and pads with zeros to width but never cuts, so 256 at width 2 is
    // "100". Negative values print their 32-bit pattern, so -1 at width 2 is eight F's.
    QTest::newRow("fits width") << 255 << 2 << "FF";
    QTest::newRow("never cut") << 256 << 2 << "100";
    QTest::newRow("negative as unsigned") << -1 << 2 << "FFFFFFFF";
    QTest::newRow("zero filled") << 1 << 8 << "00000001";
    QTest::newRow("upper case") << 0xabcdef << 8 << "00ABCDEF";
    QTest::newRow("min int") << int(-2147483647 - 1) << 8 << "80000000";
    // Width 0 still gives one digit for zero.
    QTest::newRow("zero width zero") << 0 << 0 << "0";
    QTest::newRow("wider than value") << 0x1F << 10 << "000000001F";
}

void TestNumText::formatHex()
{
    QFETCH(qint32, value);
    QFETCH(int, width);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(FormatHex(value, width)), text);
}

void TestNumText::decimalFormats_data()
{
    QTest::addColumn<qint32>("value");
    QTest::addColumn<QString>("unsignedText");
    QTest::addColumn<QString>("signedText");

    // The same bits are read two ways: -1 is 4294967295 unsigned, and the minimum int is
    // 2147483648 unsigned.
    QTest::newRow("zero") << 0 << "0"
                          << "0";
    QTest::newRow("all ones") << -1 << "4294967295"
                              << "-1";
    QTest::newRow("max int") << 2147483647 << "2147483647"
                             << "2147483647";
    QTest::newRow("min int") << int(-2147483647 - 1) << "2147483648"
                             << "-2147483648";
}

void TestNumText::decimalFormats()
{
    QFETCH(qint32, value);
    QFETCH(QString, unsignedText);
    QFETCH(QString, signedText);
    QCOMPARE(QString::fromStdString(FormatUnsignedDecimal(value)), unsignedText);
    QCOMPARE(QString::fromStdString(FormatSignedDecimal(value)), signedText);
}

// The window's conversions: which function, its source text and the target
// text it yields ("<none>": the target keeps its text).
void TestNumText::conversions_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("target");

    // In these rows decToHex follows the ParseIntText rules: "$1F", "0x1F", "31" and " 31" all
    // give "0000001F" at width 8. A trailing space, nine hex digits or a value above the signed
    // range yield nothing.
    QTest::newRow("site dec 255") << "decToHex"
                                  << "255" << 2 << "FF";
    QTest::newRow("site dec 256 not cut") << "decToHex"
                                          << "256" << 2 << "100";
    QTest::newRow("data dec -1") << "decToHex"
                                 << "-1" << 8 << "FFFFFFFF";
    QTest::newRow("data dec dollar") << "decToHex"
                                     << "$1F" << 8 << "0000001F";
    QTest::newRow("data dec 0x") << "decToHex"
                                 << "0x1F" << 8 << "0000001F";
    QTest::newRow("data dec plain") << "decToHex"
                                    << "31" << 8 << "0000001F";
    QTest::newRow("data dec leading space") << "decToHex"
                                            << " 31" << 8 << "0000001F";
    QTest::newRow("data dec trailing space") << "decToHex"
                                             << "31 " << 8 << "<none>";
    QTest::newRow("data dec nine hex digits") << "decToHex"
                                              << "$123456789" << 8 << "<none>";
    QTest::newRow("data dec eight hex digits") << "decToHex"
                                               << "$000000FF" << 8 << "000000FF";
    QTest::newRow("data dec beyond signed") << "decToHex"
                                            << "4294967295" << 8 << "<none>";
    // A lone "-" is what the field holds partway through typing a negative number, and it yields
    // nothing rather than a value.
    QTest::newRow("lone minus while typing") << "decToHex"
                                             << "-" << 8 << "<none>";

    // hexToUnsigned and hexToSigned take bare hex as ParseHexField does, so "0x1", "1 2" and empty
    // yield nothing. FFFFFFFF reads as 4294967295 unsigned or -1 signed.
    QTest::newRow("unsigned all ones") << "hexToUnsigned"
                                       << "FFFFFFFF" << 0 << "4294967295";
    QTest::newRow("unsigned one") << "hexToUnsigned"
                                  << "1" << 0 << "1";
    QTest::newRow("unsigned leading zeros") << "hexToUnsigned"
                                            << "0001" << 0 << "1";
    QTest::newRow("unsigned own prefix") << "hexToUnsigned"
                                         << "0x1" << 0 << "<none>";
    QTest::newRow("unsigned inner space") << "hexToUnsigned"
                                          << "1 2" << 0 << "<none>";
    QTest::newRow("unsigned empty") << "hexToUnsigned"
                                    << "" << 0 << "<none>";

    QTest::newRow("signed all ones") << "hexToSigned"
                                     << "FFFFFFFF" << 0 << "-1";
    QTest::newRow("signed lower case") << "hexToSigned"
                                       << "abc" << 0 << "2748";
    QTest::newRow("signed top bit") << "hexToSigned"
                                    << "80000000" << 0 << "-2147483648";

    // load pads valid bare hex to width and upper-cases it, never cutting longer text ("100" stays
    // "100" at width 2). Non-hex text or a trailing space yields nothing.
    QTest::newRow("load lower case") << "load"
                                     << "abc" << 8 << "00000ABC";
    QTest::newRow("load site") << "load"
                               << "1" << 2 << "01";
    QTest::newRow("load long site") << "load"
                                    << "100" << 2 << "100";
    QTest::newRow("load non hex") << "load"
                                  << "zz" << 2 << "<none>";
    QTest::newRow("load with space") << "load"
                                     << "12 " << 8 << "<none>";

    // readDec shows a block's hex as signed decimal: 7FFFFFFF is the largest positive value, and
    // 80000000 wraps to -2147483648.
    QTest::newRow("read FF") << "readDec"
                             << "FF" << 0 << "255";
    QTest::newRow("read 7FFFFFFF") << "readDec"
                                   << "7FFFFFFF" << 0 << "2147483647";
    QTest::newRow("read 80000000") << "readDec"
                                   << "80000000" << 0 << "-2147483648";
    QTest::newRow("read FFFFFFFF") << "readDec"
                                   << "FFFFFFFF" << 0 << "-1";
    QTest::newRow("read non hex") << "readDec"
                                  << "G1" << 0 << "<none>";
    QTest::newRow("read empty") << "readDec"
                                << "" << 0 << "<none>";
}

void TestNumText::conversions()
{
    QFETCH(QString, kind);
    QFETCH(QString, source);
    QFETCH(int, width);
    QFETCH(QString, target);
    const std::string s = source.toStdString();
    std::optional<std::string> out;
    // kind picks the function; width reaches only decToHex and load.
    if (kind == "decToHex")
        out = DecimalToHexText(s, width);
    else if (kind == "hexToUnsigned")
        out = HexToUnsignedDecimalText(s);
    else if (kind == "hexToSigned")
        out = HexToSignedDecimalText(s);
    else if (kind == "load")
        out = LoadHexText(s, width);
    else if (kind == "readDec")
        out = ReadFieldDecimalText(s);
    else
        QFAIL("unknown conversion");
    // QFAIL returns from the test, so an unknown kind never reaches this comparison.
    QCOMPARE(shown(out), target);
}

void TestNumText::hexTextsMatch_data()
{
    QTest::addColumn<QString>("read");
    QTest::addColumn<QString>("written");
    QTest::addColumn<int>("digits");
    QTest::addColumn<bool>("match");

    // HexTextsMatch ignores case but requires both texts to be exactly digits hex characters.
    // "ABC" against "00000ABC" fails even though the values agree, and equal texts fail when they
    // are not hex, contain a space or are empty.
    QTest::newRow("equal") << "12FFFFFFFE"
                           << "12FFFFFFFE" << 10 << true;
    QTest::newRow("written in lower case") << "12FFFFFFFE"
                                           << "12fffffffe" << 10 << true;
    QTest::newRow("read in lower case") << "abcdef01"
                                        << "ABCDEF01" << 8 << true;
    QTest::newRow("mixed case both") << "aB"
                                     << "Ab" << 2 << true;
    QTest::newRow("one digit differs") << "00000001"
                                       << "00000002" << 8 << false;
    QTest::newRow("written text short") << "00000ABC"
                                        << "ABC" << 8 << false;
    QTest::newRow("written text long") << "10"
                                       << "100" << 2 << false;
    // A read text one digit short fails, even when it equals the written text.
    QTest::newRow("read text short") << "0000000"
                                     << "0000000" << 8 << false;
    QTest::newRow("equal non-hex texts") << "zz"
                                         << "zz" << 2 << false;
    QTest::newRow("equal texts with a space") << "1 2"
                                              << "1 2" << 3 << false;
    QTest::newRow("both empty, digits asked") << ""
                                              << "" << 8 << false;
}

void TestNumText::hexTextsMatch()
{
    QFETCH(QString, read);
    QFETCH(QString, written);
    QFETCH(int, digits);
    QFETCH(bool, match);
    QCOMPARE(
        HexTextsMatch(read.toStdString(), written.toStdString(), static_cast<std::size_t>(digits)),
        match);
}

// Runs the test class with a core application only, with no GUI.
QTEST_GUILESS_MAIN(TestNumText)
#include "tst_numtext.moc"
