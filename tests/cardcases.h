#pragma once
// Edge cases that are run at two levels: the procedures of cards/ against a
// scripted reader and a recording desk (tst_connectprocs, tst_writecycle,
// tst_mode3), and the real window and link against the simulated reader
// (tst_connect, tst_polling, tst_cardwrite, tst_mode3gui). Each test's
// _data() adds one row per case, named as here, with the case's index.

#include <QTest>

#include <array>
#include <initializer_list>

namespace cases {

// How the reader refuses a request.
enum class Refusal {
    Silent,      // no answer at all
    BadChecksum, // an answer whose checksum digits are wrong
    WrongLength, // an answer one byte longer than it should be
    Refused,     // a block write the card did not take: an answer of another length
};

template <typename Case, std::size_t N> void AddRows(const Case (&table)[N])
{
    QTest::addColumn<int>("row");
    for (std::size_t i = 0; i < N; ++i)
        QTest::newRow(table[i].name) << int(i);
}

// clang-format off

// ---- Connect

inline constexpr int kNever = -1;

struct IdentifyCase
{
    const char *name;
    int silentIdentifies; // "K01B" requests that get no answer; kNever: all of them
    bool connects;
};
inline constexpr IdentifyCase kIdentify[] = {
    {"answers at once", 0, true},
    {"answers on the third try", 2, true},
    {"never answers", kNever, false},
};

// The "K01A" digit: the page shown after the connect, and whether the poll
// runs there.
struct ModeDigitCase
{
    const char *name;
    int readerMode;
    const char *reported; // the digit "K01A" answers; nullptr: the reader's mode
    int startPage;        // the page shown before the connect
    int page;             // and after it
    bool polls;
};
inline constexpr ModeDigitCase kModeDigits[] = {
    {"mode 0", 0, nullptr, 2, 0, true},
    {"mode 1", 1, nullptr, 0, 1, true},
    {"mode 2", 2, nullptr, 0, 2, true},
    {"mode 3", 3, nullptr, 0, 3, false},
    {"digit 4 keeps the page", 0, "4", 1, 1, true},
    {"digit 9 keeps the page", 0, "9", 2, 2, true},
    {"no digit keeps the page", 2, "X", 3, 3, false},
};

// An opening of the port that fails: the connect stops there, keeping what
// it showed; no connection exists.
struct OpeningCase
{
    const char *name;
    int failing; // 1, 2 or 3
    std::initializer_list<const char *> commands; // what the reader received
};
inline const OpeningCase kOpenings[] = {
    {"first opening", 1, {}},
    {"second opening", 2, {"K01B"}},
    {"third opening", 3, {"K01B", "K01V", "K01A"}},
};

// ---- Poll

// One "K01F" answer: mode, site and data make an ID answer of that mode's
// length; mode -1 sends content as the answer's content instead. fields:
// "name=text" after the poll; read fields it does not name keep the texts
// the form starts with (kReadFieldsAtStart).
struct PollCase
{
    const char *name;
    int page; // the page shown
    int mode;
    const char *site;
    const char *data;
    const char *content;
    std::initializer_list<const char *> fields;
    bool flash;
};
inline const PollCase kPolls[] = {
    {"Mode 0 ID while Mode 1 is shown", 1, 0, "AB", "12345678", nullptr,
     {"edRSite0=AB", "edRData0=12345678", "edRSiteDec0=171", "edRDataDec0=305419896",
      "edRSite1=00000000", "edRSiteDec1=0"}, true},
    {"site FF, data FFFFFFFF", 0, 0, "FF", "FFFFFFFF", nullptr,
     {"edRSite0=FF", "edRData0=FFFFFFFF", "edRSiteDec0=255", "edRDataDec0=-1"}, true},
    {"Mode 1 at the sign boundary", 1, 1, "7FFFFFFF", "80000000", nullptr,
     {"edRSite1=7FFFFFFF", "edRData1=80000000", "edRSiteDec1=2147483647",
      "edRDataDec1=-2147483648"}, true},
    {"Mode 2 fills only its hex fields", 2, 2, "0123456789", "ABCDEF0123", nullptr,
     {"edRSite2=0123456789", "edRData2=ABCDEF0123", "edRSite0=00", "edRSiteDec0=0",
      "edRSite1=00000000", "edRSiteDec1=0"}, true},
    {"no hex digits keep the decimal field", 0, 0, "G1", "0000000A", nullptr,
     {"edRSite0=G1", "edRSiteDec0=0", "edRData0=0000000A", "edRDataDec0=10"}, true},
    {"a length that carries no ID", 0, -1, nullptr, nullptr, "K01F0ABCD",
     {"edRSite0=00", "edRData0=00000000", "edRSiteDec0=0"}, false},
};
// The read fields as the form starts.
inline constexpr std::array<std::pair<const char *, const char *>, 10> kReadFieldsAtStart = {{
    {"edRSite0", "00"}, {"edRData0", "00000000"}, {"edRSiteDec0", "0"}, {"edRDataDec0", "0"},
    {"edRSite1", "00000000"}, {"edRData1", "00000000"}, {"edRSiteDec1", "0"},
    {"edRDataDec1", "0"}, {"edRSite2", "0000000000"}, {"edRData2", "0000000000"},
}};

// ---- Write cycle of Modes 0 to 2

// A Card ID written to a card that takes it and read back: the Card ID's
// data part afterwards (next); its site part stays as it was.
struct WriteCase
{
    const char *name;
    int mode;
    const char *site;
    const char *data;
    int step;
    const char *next;
};
inline constexpr WriteCase kWrites[] = {
    {"Mode 0, data wraps to zero", 0, "FF", "FFFFFFFF", 1, "00000000"},
    {"Mode 0, spinner at 0", 0, "12", "3456789A", 0, "3456789A"},
    {"Mode 1, carry into the second half", 1, "20040201", "0000FFFF", 2, "00010001"},
    {"Mode 1, past the top bit", 1, "00000001", "7FFFFFFF", 100, "80000063"},
    {"Mode 1, wraps to zero", 1, "FFFFFFFF", "FFFFFFFF", 1, "00000000"},
    {"Mode 2, the form's Card ID", 2, "0020040201", "0000000001", 1, "0000000002"},
    {"Mode 2, first two digits kept", 2, "0020040201", "12FFFFFFFF", 1, "1200000000"},
    {"Mode 2, spinner at 0", 2, "A5A5A5A5A5", "0123456789", 0, "0123456789"},
    // Written in upper case, read back in upper case, and still this Card ID.
    {"Mode 2, data in lower case", 2, "0020040201", "12fffffffe", 1, "12FFFFFFFF"},
    {"Mode 2, lower case, first two digits kept as typed", 2, "00abcdef01", "ab0000000f", 1,
     "ab00000010"},
};

// A Card ID each mode writes in the cases below.
inline const char *SiteOf(int mode)
{
    return mode == 0 ? "01" : mode == 1 ? "00000001" : "0020040201";
}
inline const char *DataOf(int mode)
{
    return mode == 2 ? "0000000001" : "00000001";
}

// A block write refused: nothing goes to the reader behind it.
struct BlockWriteCase
{
    const char *name;
    int mode;
    int block;
    Refusal refusal;
};
inline constexpr BlockWriteCase kBlockWrites[] = {
    {"first block, silent", 0, 0, Refusal::Silent},
    {"first block, bad checksum", 0, 0, Refusal::BadChecksum},
    {"first block refused", 0, 0, Refusal::Refused},
    {"Mode 0 last block, wrong length", 0, 2, Refusal::WrongLength},
    {"Mode 0 last block refused", 0, 2, Refusal::Refused},
    {"Mode 1 block 3, silent", 1, 3, Refusal::Silent},
    {"Mode 2 block 4, wrong length", 2, 4, Refusal::WrongLength},
};

// Every read-back of the Card ID (SiteOf, DataOf) gets this answer: five
// tries, then a failure. shown: the read fields show what it carried.
struct ReadBackCase
{
    const char *name;
    int mode;
    int answerMode; // -1: no answer at all
    const char *site;
    const char *data;
    bool shown;
};
inline constexpr ReadBackCase kReadBacks[] = {
    {"data one digit off", 0, 0, "01", "00000002", true},
    {"site differs, data equal", 0, 0, "02", "00000001", true},
    {"Mode 0 gets a Mode 1 answer", 0, 1, "00000001", "00000001", false},
    {"Mode 0 gets a Mode 2 answer", 0, 2, "0000000001", "0000000001", false},
    {"Mode 2 gets a Mode 0 answer", 2, 0, "01", "00000001", false},
    {"no card answers", 1, -1, "", "", false},
};

// ---- Mode 3

// "1.&Read Card": the first block without an answer ends the pass; a block
// answered with another length keeps its read field. Only a silent block 1
// shows "Error!"; the card indicator flashes whenever block 0 answered.
struct Mode3ReadCase
{
    const char *name;
    int silentFrom; // 8: every block answers
    int oddBlock;   // -1: none
    bool error;
    bool flash;
};
inline constexpr Mode3ReadCase kMode3Reads[] = {
    {"every block answers", 8, -1, false, true},
    {"no answer at all", 0, -1, false, false},
    {"block 1 silent", 1, -1, true, true},
    {"stops at block 4", 4, -1, false, true},
    {"block 2 of another length", 8, 2, false, true},
};

// A set field's text as typed, and the block written for it; only a text of
// eight hex digits reads back as itself. (A text longer than the field's
// eight characters only comes from a load: tst_mode3gui's
// loadAfterPartialRead, tst_mode3's longSetText.)
struct Mode3SetCase
{
    const char *name;
    int block; // -1: the set fields as the page starts
    const char *text;
    const char *written;
    bool ok;
};
inline constexpr Mode3SetCase kMode3Sets[] = {
    {"as the page starts", -1, nullptr, nullptr, true},
    {"lower-case digits", 1, "fffbdef7", "FFFBDEF7", true},
    {"short text", 5, "ABC", "ABC00000", false},
    {"no hex digits", 6, "zz", "00000000", false},
};
// The set fields as the page starts: a whole Mode 0 card.
inline constexpr std::array<const char *, 8> kMode3SetAtStart = {
    "00148C40", "FFFBDEF7", "BDEF7BC0", "00000000", "00000000", "00000000", "00000000",
    "00000000"};

// A Mode 3 block write refused: the write fails at once.
struct Mode3WriteCase
{
    const char *name;
    int block;
    Refusal refusal;
};
inline constexpr Mode3WriteCase kMode3Writes[] = {
    {"block 3 refused", 3, Refusal::Refused},
    {"block 3 silent", 3, Refusal::Silent},
    {"block 0 wrong length", 0, Refusal::WrongLength},
    {"block 7 bad checksum", 7, Refusal::BadChecksum},
};

// Every write taken, but these blocks read back not at all (silent) or
// with another length: the read fields still show the set texts, from the
// card before, and must not pass for this one.
struct Mode3UnreadCase
{
    const char *name;
    std::initializer_list<int> blocks;
    bool silent;
};
inline const Mode3UnreadCase kMode3Unread[] = {
    {"no block read answers", {0, 1, 2, 3, 4, 5, 6, 7}, true},
    {"every block read of another length", {0, 1, 2, 3, 4, 5, 6, 7}, false},
    {"only block 5 of another length", {5}, false},
    {"only block 7 silent", {7}, true},
};

// clang-format on

} // namespace cases
