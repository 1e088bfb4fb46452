// What lies on the reader, against a scripted reader: the presence probe's
// three answers, the block reads, the IDs blocks carry, and how a placed
// card is classified with as few exchanges as its kind allows. Also the
// exact form an ID is claimed in.

#include <QtTest>

#include "cards/cardid.h"
#include "cards/cardonreader.h"
#include "cards/encoders.h"
#include "cards/failedwrite.h"
#include "cards/readings.h"
#include "tst_cardfakes.h"

using namespace cards;
using fakes::FakeReader;
using fakes::Reply;

namespace {

using Blocks = std::array<std::string, kCardBlocks>;

// Copies the N encoded blocks to the front of a full card and leaves every later block at
// "00000000". N must not exceed kCardBlocks. An empty array therefore gives the all-zero card used
// as the blank in several rows.
template <std::size_t N> Blocks CardOf(const std::array<std::string, N> &written)
{
    Blocks blocks;
    blocks.fill("00000000");
    for (std::size_t n = 0; n < N; ++n)
        blocks[n] = written[n];
    return blocks;
}

// A block with one bit flipped: its frame no longer decodes.
std::string Flipped(const std::string &block, std::uint32_t bit)
{
    // Parses the block as one 32-bit hex word, XORs in the given bit, and prints it back as eight
    // upper-case, zero-padded hex digits. For example, "00000000" with bit 0x1 becomes "00000001".
    // Input that is not hex makes std::stoul throw.
    const std::uint32_t word = static_cast<std::uint32_t>(std::stoul(block, nullptr, 16)) ^ bit;
    return QString("%1").arg(word, 8, 16, QChar('0')).toUpper().toStdString();
}

// A Mode 1 format that differs from the default Mode1Format{}. Mode 1 blocks built with it decode
// only when the same format is passed in, and the rows below rely on that.
const Mode1Format kOtherFormat{0x11, 0x22, true};

// A ledger that holds every ID it is asked about by one row (none: 0).
class HoldingLog final : public IssueLog
{
  public:
    // With 0, HolderOf reports no holder. Any other value is reported as the holding row for every
    // ID asked about, whatever its mode.
    std::int64_t holderRow = 0;
    // HolderOf appends one entry per lookup: the mode number, a space, then the ID's Text().
    QStringList asked; // "mode site data"
    // Claims and marks are never meaningful here: they return empty results or false and record
    // nothing. Only holder lookups shape what LookForCardOf decides.
    IssueClaim ClaimId(const ClaimRequest &) override { return {}; }
    IssueClaim ClaimCopy(const std::string &, const std::vector<std::string> &) override
    {
        return {};
    }
    // The lookup always succeeds (ok is true), so a failed ledger query never appears in these
    // tests. A holder is attached only when holderRow is non-zero, and it always has the state
    // "issued".
    HolderLookup HolderOf(int mode, const CardId &id) override
    {
        asked << QString::number(mode) + " " + QString::fromStdString(id.Text());
        HolderLookup l;
        l.ok = true;
        if (holderRow != 0) l.holder = IssueHolder{holderRow, "issued", "desk-b", "t0", "t1"};
        return l;
    }
    // Readings are looked up as mode 0 IDs, so their entries in asked begin with "0".
    HolderLookup HolderOfReading(const CardId &reading) override { return HolderOf(0, reading); }
    bool MarkIssued(std::int64_t, const std::string &, const std::vector<std::string> &,
                    const std::string &, std::string *) override
    {
        return false;
    }
    bool MarkFailed(std::int64_t, Failure, const std::string &, const std::vector<std::string> &,
                    std::string *) override
    {
        return false;
    }
};

// Encodes an ID with the default Mode 1 format and returns the blocks as a vector whose length
// depends on the mode. Any mode other than 0 or 1 falls to the Mode 2 builder.
std::vector<std::string> BlocksOfId(int mode, const std::string &site, const std::string &data)
{
    switch (mode) {
    case 0: {
        const auto b = BuildMode0Blocks(site, data);
        return {b.begin(), b.end()};
    }
    case 1: {
        const auto b = BuildMode1Blocks(site, data, {});
        return {b.begin(), b.end()};
    }
    default: {
        const auto b = BuildMode2Blocks(site, data);
        return {b.begin(), b.end()};
    }
    }
}

} // namespace

// Each _data slot fills the table of the slot with the same name, and QFETCH pulls its columns in
// the same order.
class TestCardOnReader : public QObject
{
    Q_OBJECT
  private slots:
    void presence_data();
    void presence();
    void blockReadsStopAtSilence();
    void decode_data();
    void decode();
    void readings_data();
    void readings();
    void content_data();
    void content();
    void exactIds_data();
    void exactIds();
    void cardOfFailedWrite_data();
    void cardOfFailedWrite();
};

// The answer codes are turned into scripted replies in presence(). A bad checksum counts as
// Silent, just like no answer, and only a refusal reads as NoCard.
void TestCardOnReader::presence_data()
{
    QTest::addColumn<int>("answer"); // 0 block, 1 refusal, 2 silence, 3 bad checksum
    QTest::addColumn<int>("presence");
    QTest::newRow("a card") << 0 << int(Presence::Card);
    QTest::newRow("the reader says no card") << 1 << int(Presence::NoCard);
    QTest::newRow("no answer") << 2 << int(Presence::Silent);
    QTest::newRow("a garbled answer") << 3 << int(Presence::Silent);
}

// Only an answered refusal says the field is empty; silence says nothing.
void TestCardOnReader::presence()
{
    QFETCH(int, answer);
    QFETCH(int, presence);
    fakes::Trace trace;
    FakeReader reader(trace);
    reader.blocks[0] = "00148C40";
    // Returning nullopt leaves the reply to the reader's own blocks, which is how code 0 yields
    // block 0's text "00148C40".
    reader.script = [&](const std::string &) -> std::optional<Reply> {
        switch (answer) {
        case 1:
            return fakes::Refuse(cases::Refusal::Refused);
        case 2:
            return fakes::Refuse(cases::Refusal::Silent);
        case 3:
            return fakes::Refuse(cases::Refusal::BadChecksum);
        }
        return std::nullopt;
    };
    // The probe is a single read of block 0, and block0 carries its text only when a card
    // answered.
    const PresenceProbe probe = ProbePresence(reader);
    QCOMPARE(int(probe.presence), presence);
    QCOMPARE(QString::fromStdString(probe.block0), presence == 0 ? QString("00148C40") : QString());
    // Exactly one command goes out for every answer, so a silence or a garbled reply is not
    // retried by the probe.
    QCOMPARE(fakes::List(reader.sent), QStringList{"K01G0"});
}

void TestCardOnReader::blockReadsStopAtSilence()
{
    fakes::Trace trace;
    FakeReader reader(trace);
    for (int n = 0; n < kCardBlocks; ++n)
        reader.blocks[static_cast<std::size_t>(n)] = "0000000" + std::to_string(n);
    // Block 2 gets an answer of the wrong length and block 5 gets none. The other blocks answer
    // with "0000000n", where n is the block number.
    reader.script = [](const std::string &cmd) -> std::optional<Reply> {
        // An answered but malformed block is skipped: reading goes on to block 3 and no text is
        // kept for block 2.
        if (cmd == "K01G2") return Reply{true, fakes::Frame("G200")}; // not a block's length
        // A reply that is not ok counts as silence. ReadBlocks stops there, so blocks 6 and 7 are
        // never asked for even though the range runs to 7.
        if (cmd == "K01G5") return Reply{false, {}};
        return std::nullopt;
    };
    QStringList shown;
    // Reads blocks 1 through 7 in order and calls the callback once for each block that yields a
    // valid text.
    const BlockReads reads = ReadBlocks(reader, 1, 7, [&](int n, const std::string &text) {
        shown << QString("%1=%2").arg(n).arg(QString::fromStdString(text));
    });
    QCOMPARE(fakes::List(reader.sent), (QStringList{"K01G1", "K01G2", "K01G3", "K01G4", "K01G5"}));
    QCOMPARE(shown, (QStringList{"1=00000001", "3=00000003", "4=00000004"}));
    // silentAt names the block whose read went unanswered and ended the run.
    QCOMPARE(reads.silentAt, 5);
    // texts is indexed by block number. Block 0 lies outside the range, block 2 was malformed and
    // block 6 was never sent, so all three stay empty.
    QVERIFY(!reads.texts[0] && !reads.texts[2] && !reads.texts[6]);
    // Complete(a, b) asks whether every block from a to b inclusive has a text. The range 1..4
    // fails on block 2, while 3..4 holds.
    QVERIFY(!reads.Complete(1, 4));
    QVERIFY(reads.Complete(3, 4));
}

void TestCardOnReader::decode_data()
{
    QTest::addColumn<QStringList>("blocks");
    QTest::addColumn<bool>("otherFormat"); // decode with kOtherFormat
    QTest::addColumn<QString>("id");       // "mode site data", empty: none

    // Turns a Blocks array into the QStringList that the table column carries.
    const auto list = [](const Blocks &b) {
        return fakes::List(std::vector<std::string>(b.begin(), b.end()));
    };
    const Blocks mode0 = CardOf(BuildMode0Blocks("0a", "00D507D0"));
    const Blocks mode1 = CardOf(BuildMode1Blocks("12345678", "9ABCDEF0"));
    const Blocks mode1Other = CardOf(BuildMode1Blocks("12345678", "9ABCDEF0", kOtherFormat));
    const Blocks mode2 = CardOf(BuildMode2Blocks("FFFFFFFFFF", "0000000000"));
    // Only block 2's hex digits are lower-cased. The row still expects the upper-case ID, so
    // decoding accepts either case.
    Blocks lower = mode0;
    for (char &c : lower[2])
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Flipping bit 0 of block 1 breaks that row's parity, and no ID may come out.
    Blocks rowParity = mode0;
    rowParity[1] = Flipped(rowParity[1], 0x1);
    // Copies Mode 2's page 1 blocks (1 and 2) over page 2 (blocks 3 and 4), so page 2 lacks
    // whatever marks it as page 2. The next array does the reverse.
    Blocks page2Unmarked = mode2;
    page2Unmarked[3] = mode2[1];
    page2Unmarked[4] = mode2[2];
    Blocks page1Marked = mode2;
    page1Marked[1] = mode2[3];
    page1Marked[2] = mode2[4];
    // Mode 1 blocks with block 0 replaced by the word a Mode 0 write puts in block 0. DecodeBlocks
    // then follows block 0 and reads page 1 as a Mode 0 frame.
    Blocks mode0Word = mode1;
    mode0Word[0] = "00148C40";
    // Dropping the first digit leaves a seven-digit block, which must defeat decoding rather than
    // be padded.
    Blocks shortBlock = mode0;
    shortBlock[2] = shortBlock[2].substr(1);

    // clang-format off
    QTest::newRow("Mode 0") << list(mode0) << false << "0 0A 00D507D0";
    QTest::newRow("Mode 0, digits in lower case") << list(lower) << false << "0 0A 00D507D0";
    QTest::newRow("Mode 0, a row parity off") << list(rowParity) << false << "";
    QTest::newRow("Mode 0, a block of 7 digits") << list(shortBlock) << false << "";
    QTest::newRow("Mode 1") << list(mode1) << false << "1 12345678 9ABCDEF0";
    QTest::newRow("Mode 1 of other check bytes") << list(mode1Other) << false << "";
    QTest::newRow("Mode 1 read with their check bytes") << list(mode1Other) << true << "1 12345678 9ABCDEF0";
    QTest::newRow("Mode 2") << list(mode2) << false << "2 FFFFFFFFFF 0000000000";
    QTest::newRow("Mode 2, page 2 without its mark") << list(page2Unmarked) << false << "";
    QTest::newRow("Mode 2, page 1 with the mark") << list(page1Marked) << false << "";
    // A reader in Mode 0 reads page 1 as it stands, check byte and all.
    QTest::newRow("Mode 1 pages under Mode 0's word") << list(mode0Word) << false << "0 34 12345678";
    // All blocks are "00000000", which carries no ID.
    QTest::newRow("blank") << list(CardOf(std::array<std::string, 0>{})) << false << "";
    // clang-format on
}

void TestCardOnReader::decode()
{
    QFETCH(QStringList, blocks);
    QFETCH(bool, otherFormat);
    QFETCH(QString, id);
    Blocks b;
    // Rebuilds the fixed block array from the row's list, which needs at least kCardBlocks
    // entries.
    for (int n = 0; n < kCardBlocks; ++n)
        b[static_cast<std::size_t>(n)] = blocks[n].toStdString();
    // The format only matters for Mode 1 blocks. Passing kOtherFormat is what lets the mode1Other
    // row decode.
    const auto decoded = DecodeBlocks(b, otherFormat ? kOtherFormat : Mode1Format{});
    QCOMPARE(
        decoded
            ? QString("%1 %2").arg(decoded->mode).arg(QString::fromStdString(decoded->id.Text()))
            : QString(),
        id);
}

void TestCardOnReader::readings_data()
{
    QTest::addColumn<QStringList>("blocks");
    QTest::addColumn<QString>("id");     // "mode site data", empty: none
    QTest::addColumn<QString>("frames"); // "page:site data" each, as a reader in Mode 0 reads

    const auto list = [](const Blocks &b) {
        return fakes::List(std::vector<std::string>(b.begin(), b.end()));
    };
    const Blocks mode0 = CardOf(BuildMode0Blocks("01", "0000002A"));
    const Blocks mode1 = CardOf(BuildMode1Blocks("12345678", "9ABCDEF0"));
    const Blocks mode1Other = CardOf(BuildMode1Blocks("12345678", "9ABCDEF0", kOtherFormat));
    const Blocks mode2 = CardOf(BuildMode2Blocks("010000002A", "0000000001"));
    // Takes the blocks by value, so each row gets its own copy with block 0 replaced by the given
    // word.
    const auto under = [](Blocks b, const char *word) {
        b[0] = word;
        return b;
    };
    // Page 2 of Mode 1 is a plain frame of its check byte and data.
    const QString m1 = QStringLiteral("1:34 12345678 2:CB 9ABCDEF0");
    // clang-format off
    for (const char *word : {"00148C40", "00148040", "00148C41", "00148C80", "00000000", "FFFFFFFF"})
        QTest::newRow(qPrintable(QStringLiteral("Mode 0 frame under %1").arg(word)))
            << list(under(mode0, word)) << "0 01 0000002A" << "1:01 0000002A";
    QTest::newRow("Mode 1") << list(mode1) << "1 12345678 9ABCDEF0" << m1;
    // Unlike DecodeBlocks, which read these blocks as Mode 0 "34 12345678" in decode_data,
    // ReadingsOf still finds the Mode 1 ID under Mode 0's word.
    QTest::newRow("Mode 1 under Mode 0's word") << list(under(mode1, "00148C40")) << "1 12345678 9ABCDEF0" << m1;
    // Read with the default format, the Mode 1 checks fail. The only ID left is page 1 taken as a
    // Mode 0 frame, and page 2 gives no frame at all.
    QTest::newRow("Mode 1 of other check bytes") << list(mode1Other) << "0 99 12345678" << "1:99 12345678";
    // Page 1 of Mode 2 read as a Mode 0 frame splits the site 010000002A into 01 and 0000002A. The
    // full ID still comes out as Mode 2.
    QTest::newRow("Mode 2") << list(mode2) << "2 010000002A 0000000001" << "1:01 0000002A";
    QTest::newRow("Mode 2 under no configuration word") << list(under(mode2, "00000000")) << "2 010000002A 0000000001" << "1:01 0000002A";
    QTest::newRow("blank") << list(CardOf(std::array<std::string, 0>{})) << "" << "";
    // clang-format on
}

void TestCardOnReader::readings()
{
    QFETCH(QStringList, blocks);
    QFETCH(QString, id);
    QFETCH(QString, frames);
    Blocks b;
    for (int n = 0; n < kCardBlocks; ++n)
        b[static_cast<std::size_t>(n)] = blocks[n].toStdString();
    // The default Mode1Format is used, so every Mode 1 row here is judged by the default check
    // bytes.
    const CardReadings r = ReadingsOf(b, {});
    QCOMPARE(r.id ? QString("%1 %2").arg(r.id->mode).arg(QString::fromStdString(r.id->id.Text()))
                  : QString(),
             id);
    QStringList got;
    // Each frame is printed as page, a colon, and the frame's ID text, then joined with spaces to
    // match the row.
    for (const FrameReading &f : r.frames)
        got << QString("%1:%2").arg(f.page).arg(QString::fromStdString(f.id.Text()));
    QCOMPARE(got.join(u' '), frames);
}

void TestCardOnReader::content_data()
{
    QTest::addColumn<QStringList>("blocks");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("reads"); // the commands sent after the probe
    QTest::addColumn<QString>("described");
    QTest::addColumn<int>("silentBlock"); // a block read that gets no answer; -1 none

    const auto list = [](const Blocks &b) {
        return fakes::List(std::vector<std::string>(b.begin(), b.end()));
    };
    // These are reads of blocks 1 to 7. Block 0 is never read again because the probe already read
    // it.
    const QStringList all = {"K01G1", "K01G2", "K01G3", "K01G4", "K01G5", "K01G6", "K01G7"};
    const Blocks mode0 = CardOf(BuildMode0Blocks("02", "12345678"));
    const Blocks mode2 = CardOf(BuildMode2Blocks("0102030405", "A0B0C0D0E0"));
    Blocks broken = mode0;
    // Flipping bit 0x10 of block 2 breaks the Mode 0 frame while block 0 still holds Mode 0's
    // word. The card then falls back to a read of every block, and all of them are described raw.
    broken[2] = Flipped(broken[2], 0x10);
    // A block 0 that none of the ID rows use, so nothing narrows the reads and all seven further
    // blocks are fetched.
    const Blocks raw = {"E0150A48", "00000001", "00000002", "00000003",
                        "00000004", "00000005", "00000006", "00000007"};

    // A blank is decided from the probe's block 0 alone, so no command follows it.
    QTest::newRow("blank: no further read") << list(CardOf(std::array<std::string, 0>{}))
                                            << int(CardKind::Blank) << QStringList() << "" << -1;
    // A Mode 0 ID needs only blocks 1 and 2, while a Mode 2 ID needs blocks 1 to 4. Reads stop as
    // soon as the kind is settled.
    QTest::newRow("Mode 0 ID: its two blocks")
        << list(mode0) << int(CardKind::Id) << QStringList{"K01G1", "K01G2"} << "mode 0 02 12345678"
        << -1;
    QTest::newRow("Mode 2 ID: its four blocks") << list(mode2) << int(CardKind::Id) << all.mid(0, 4)
                                                << "mode 2 0102030405 A0B0C0D0E0" << -1;
    QTest::newRow("a Mode 0 word over a broken frame: all blocks")
        << list(broken) << int(CardKind::RawBlocks) << all
        << "blocks 00148C40 " + QString::fromStdString(mode0[1]) + " " +
               QString::fromStdString(broken[2]) + " 00000000 00000000 00000000 00000000 00000000"
        << -1;
    QTest::newRow("another configuration: all blocks")
        << list(raw) << int(CardKind::RawBlocks) << all
        << "blocks E0150A48 00000001 00000002 00000003 00000004 00000005 00000006 00000007" << -1;
    // Block 3 goes unanswered, so the reads of 1, 2 and 3 are the last commands sent. The card is
    // Unreadable, and its description is empty.
    QTest::newRow("the card leaves while read")
        << list(mode2) << int(CardKind::Unreadable) << all.mid(0, 3) << "" << 3;
}

void TestCardOnReader::content()
{
    QFETCH(QStringList, blocks);
    QFETCH(int, kind);
    QFETCH(QStringList, reads);
    QFETCH(QString, described);
    QFETCH(int, silentBlock);
    fakes::Trace trace;
    FakeReader reader(trace);
    for (int n = 0; n < kCardBlocks; ++n)
        reader.blocks[static_cast<std::size_t>(n)] = blocks[n].toStdString();
    // Only the read of silentBlock is silenced. Every other command, the probe included, is
    // answered from the blocks.
    reader.script = [&](const std::string &cmd) -> std::optional<Reply> {
        if (silentBlock >= 0 && cmd == "K01G" + std::to_string(silentBlock))
            return Reply{false, {}};
        return std::nullopt;
    };
    const PresenceProbe probe = ProbePresence(reader);
    QCOMPARE(probe.presence, Presence::Card);
    // Clearing the log after the probe makes reads count only the commands ReadCardContent sends.
    // It gets probe.block0 instead of reading block 0 again.
    reader.sent.clear();
    const CardContent content = ReadCardContent(reader, probe.block0, {});
    QCOMPARE(int(content.kind), kind);
    QCOMPARE(fakes::List(reader.sent), reads);
    QCOMPARE(QString::fromStdString(content.Describe()), described);
}

void TestCardOnReader::exactIds_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("site");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("exact"); // empty: none

    // clang-format off
    QTest::newRow("Mode 0 upper") << 0 << QByteArray("0A") << QByteArray("00D507D0") << "0A 00D507D0";
    // Lower-case hex is accepted and claimed in upper case, so "ff" becomes "FF".
    QTest::newRow("Mode 0 lower") << 0 << QByteArray("ff") << QByteArray("abcdef01") << "FF ABCDEF01";
    QTest::newRow("Mode 1") << 1 << QByteArray("12345678") << QByteArray("9abcdef0") << "12345678 9ABCDEF0";
    QTest::newRow("Mode 2") << 2 << QByteArray("0020040201") << QByteArray("ABFFFFFFFF") << "0020040201 ABFFFFFFFF";
    // The site is a three-byte UTF-8 ligature. The row expects no ID, so case folding must not
    // turn it into "FF".
    QTest::newRow("ligature ff") << 0 << QByteArray("\xEF\xAC\x80") << QByteArray("00000000") << "";
    // The three bytes plus seven digits add up to ten, the same total as two plus eight. Lengths
    // are judged per field, and the ID is refused.
    QTest::newRow("one ligature for two digits") << 0 << QByteArray("\xEF\xAC\x80") << QByteArray("0000000") << "";
    QTest::newRow("Latin-1 letter") << 0 << QByteArray("0\xE1") << QByteArray("00000000") << "";
    QTest::newRow("site one digit short") << 0 << QByteArray("1") << QByteArray("00000000") << "";
    QTest::newRow("data one digit long") << 1 << QByteArray("12345678") << QByteArray("123456789") << "";
    QTest::newRow("G is no digit") << 2 << QByteArray("000000000G") << QByteArray("0000000000") << "";
    QTest::newRow("a space") << 0 << QByteArray("01") << QByteArray(" 0000001") << "";
    // Only modes 0 to 2 have an exact ID form.
    QTest::newRow("Mode 3 has no ID") << 3 << QByteArray("01") << QByteArray("00000000") << "";
    // clang-format on
}

void TestCardOnReader::exactIds()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, site);
    QFETCH(QByteArray, data);
    QFETCH(QString, exact);
    // ExactId checks and upper-cases site and data for the mode. It yields no ID whenever a field
    // has the wrong length or a character that is not a hex digit.
    const auto id = ExactId(mode, {site.toStdString(), data.toStdString()});
    QCOMPARE(id ? QString::fromStdString(id->Text()) : QString(), exact);
}

// The card in the field against a failed write that left its ledger row
// (row 5) uncertain: only the card whose block 0 and acknowledged blocks
// read as written, the blocks that differ within a batch among them, and
// whose readings no other live row holds, is that card.
void TestCardOnReader::cardOfFailedWrite_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("acked"); // blocks acknowledged; the next one was refused
    QTest::addColumn<QString>(
        "field"); // "same", "next" (the batch's next ID), "blank", "none", "silent"
    QTest::addColumn<bool>("kept");     // the failed write is remembered
    QTest::addColumn<int>("holderRow"); // the row that holds what the card reads as; 0 none
    QTest::addColumn<int>("finding");
    QTest::addColumn<QString>("said"); // a piece of RetryLook::Text()

    const int same = int(FieldFinding::SameCard);
    const int other = int(FieldFinding::OtherCard);
    // holderRow 5 is the failed row itself, so its own hold does not count against the card.
    QTest::newRow("Mode 0, its card") << 0 << 3 << "same" << true << 5 << same << "the card of";
    QTest::newRow("Mode 1, its card") << 1 << 5 << "same" << true << 0 << same << "the card of";
    QTest::newRow("Mode 2, its card") << 2 << 5 << "same" << true << 5 << same << "the card of";
    // The next ID first differs from the written one in block 2 for Mode 0 and in block 4 for Mode
    // 2. The finding names that block.
    QTest::newRow("Mode 0, the batch's next card")
        << 0 << 3 << "next" << true << 0 << other << "block 2 reads";
    QTest::newRow("Mode 2, the batch's next card")
        << 2 << 5 << "next" << true << 0 << other << "block 4 reads";
    // With acked 3, blocks 3 and 4 (page 2) were never acknowledged, so the card's match on blocks
    // 0 to 2 proves nothing.
    QTest::newRow("Mode 1, page 2 never acknowledged")
        << 1 << 3 << "same" << true << 0 << other << "cannot be told from another card";
    QTest::newRow("Mode 0, nothing kept of the write")
        << 0 << 3 << "same" << false << 0 << other << "kept no record";
    // Row 7 is another live row, and its hold on the ID rules the card out.
    QTest::newRow("Mode 0, its ID held by another row")
        << 0 << 3 << "same" << true << 7 << other << "held by another ledger row";
    QTest::newRow("a blank card") << 0 << 3 << "blank" << true << 0 << int(FieldFinding::Blank)
                                  << "a blank card";
    QTest::newRow("no card") << 2 << 5 << "none" << true << 0 << int(FieldFinding::NoCard)
                             << "no card";
    QTest::newRow("a silent reader")
        << 2 << 5 << "silent" << true << 0 << int(FieldFinding::Silent) << "no answer";
}

void TestCardOnReader::cardOfFailedWrite()
{
    QFETCH(int, mode);
    QFETCH(int, acked);
    QFETCH(QString, field);
    QFETCH(bool, kept);
    QFETCH(int, holderRow);
    QFETCH(int, finding);
    QFETCH(QString, said);
    // Site and data lengths follow the exact form for each mode: 2 and 8 digits for Mode 0, 8 and
    // 8 for Mode 1, 10 and 10 for Mode 2. nextData is the same ID stepped by one.
    const std::string site = mode == 0 ? "01" : mode == 1 ? "12345678" : "0012345678";
    const std::string data = mode == 2 ? "0000000005" : "00000005";
    const std::string nextData = mode == 2 ? "0000000006" : "00000006";
    const std::vector<std::string> written = BlocksOfId(mode, site, data);

    FailedWrite failed{mode, {site, data}, {}};
    // Records blocks 0 to acked, marking those before acked as acknowledged and block acked as
    // sent but unacknowledged. For Mode 0 with acked 3, all three blocks are acknowledged. For
    // Mode 1 with acked 3, blocks 0 to 2 are acknowledged and block 3 is not.
    for (int n = 0; n < static_cast<int>(written.size()) && n <= acked; ++n)
        failed.sent.push_back({n, written[static_cast<std::size_t>(n)], n < acked});

    fakes::Trace trace;
    FakeReader reader(trace);
    Blocks card;
    card.fill("00000000");
    if (field == "same") {
        // The card holds only the acknowledged blocks, and the rest stay zero.
        for (int n = 0; n < acked; ++n)
            card[static_cast<std::size_t>(n)] = written[static_cast<std::size_t>(n)];
    } else if (field == "next") {
        const auto next = BlocksOfId(mode, site, nextData);
        // The whole encoded next ID is laid over the front of the card.
        std::copy(next.begin(), next.end(), card.begin());
    }
    if (field != "none") reader.blocks = card;
    // Every command, the probe included, goes unanswered.
    if (field == "silent") reader.script = [](const std::string &) { return Reply{false, {}}; };

    HoldingLog log;
    log.holderRow = holderRow;
    // A null FailedWrite stands for a write that kept no record. The 5 is the ledger row whose
    // card is being looked for.
    const RetryLook look = LookForCardOf(reader, kept ? &failed : nullptr, 5, log, {});
    QCOMPARE(int(look.finding), finding);
    QVERIFY2(QString::fromStdString(look.Text()).contains(said),
             qPrintable(QString::fromStdString(look.Text())));
    // Nothing is ever written while the card is looked at.
    for (const std::string &command : reader.sent)
        QVERIFY2(command.size() <= 5, command.c_str());
}

QTEST_GUILESS_MAIN(TestCardOnReader)
#include "tst_cardonreader.moc"
