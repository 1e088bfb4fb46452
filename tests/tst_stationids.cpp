// The Card IDs of a station run: stepping as the window steps (wrap
// without carry, Mode 2's two kept digits), and the sequence of a run.

#include "station/idsequence.h"

#include <QTest>

#include <stdexcept>

using station::CardId;
using station::IdSequence;

// Qt Test runs each private slot as one test; nextId and notAnId run once per row of the table
// that their _data slot of the same name builds.
class TestStationIds : public QObject
{
    Q_OBJECT

  private slots:
    void nextId_data();
    void nextId();
    void notAnId_data();
    void notAnId();
    void sequence();
    void resumeAfterLedger();
    void issuedInRun();
    void refusedStart();
};

// Each row gives a mode, a starting site and data as text, a step, and the site and data expected
// after one step. Across every row the site comes out unchanged apart from its case.
void TestStationIds::nextId_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("data");
    QTest::addColumn<uint>("step");
    QTest::addColumn<QString>("nextSite");
    QTest::addColumn<QString>("nextData");
    // clang-format off
    QTest::newRow("Mode 0 by 1") << 0 << "01" << "0000002A" << 1u << "01" << "0000002B";
    // Mode 0 data is eight hex digits stepped modulo 2^32: FFFFFFFF + 1 gives 00000000, and
    // nothing carries into the site.
    QTest::newRow("Mode 0 wraps, site kept") << 0 << "01" << "FFFFFFFF" << 1u << "01" << "00000000";
    // FFFFFFF0 + 0x20 = 0x100000010, and only the low eight digits, 00000010, are kept.
    QTest::newRow("Mode 0 wraps past zero") << 0 << "FF" << "FFFFFFF0" << 0x20u << "FF" << "00000010";
    // The output is upper case even in the site, which the step never touches.
    QTest::newRow("Mode 0 lower case comes out upper") << 0 << "ab" << "0000000f" << 1u << "AB" << "00000010";
    QTest::newRow("Mode 0 across the sign bit") << 0 << "00" << "7FFFFFFF" << 1u << "00" << "80000000";
    // 0000FFFF + 65535 (0xFFFF) = 0x1FFFE, written back as 0001FFFE.
    QTest::newRow("Mode 1 by the largest step") << 1 << "12345678" << "0000FFFF" << 65535u << "12345678" << "0001FFFE";
    // FFFFFFFE + 3 = 0x100000001, so the result wraps to 00000001.
    QTest::newRow("Mode 1 wraps, site kept") << 1 << "FFFFFFFF" << "FFFFFFFE" << 3u << "FFFFFFFF" << "00000001";
    // In Mode 2 only the last eight of the ten data digits step; AB stays as it is.
    QTest::newRow("Mode 2 steps digits 3 to 10") << 2 << "0102030405" << "AB00000009" << 1u << "0102030405" << "AB0000000A";
    QTest::newRow("Mode 2 wraps, digits 1 and 2 kept") << 2 << "0000000000" << "12FFFFFFFF" << 1u << "0000000000" << "1200000000";
    // FFFFFFFE + 5 = 0x100000003: the low eight digits become 00000003, and the overflow does not
    // turn FF into 00.
    QTest::newRow("Mode 2 no carry into FF") << 2 << "FFFFFFFFFF" << "FFFFFFFFFE" << 5u << "FFFFFFFFFF" << "FF00000003";
    QTest::newRow("Mode 2 kept digits in lower case") << 2 << "0a0b0c0d0e" << "ab0000ffff" << 1u << "0A0B0C0D0E" << "AB00010000";
    // clang-format on
}

// NextId's result is checked for presence before its site and data are read.
void TestStationIds::nextId()
{
    QFETCH(int, mode);
    QFETCH(QString, site);
    QFETCH(QString, data);
    QFETCH(uint, step);
    QFETCH(QString, nextSite);
    QFETCH(QString, nextData);
    const auto next = station::NextId(mode, CardId{site.toStdString(), data.toStdString()}, step);
    QVERIFY(next);
    QCOMPARE(QString::fromStdString(next->site), nextSite);
    QCOMPARE(QString::fromStdString(next->data), nextData);
}

// Each row is a mode and a site and data that do not form an ID of that mode.
void TestStationIds::notAnId_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("data");
    // clang-format off
    QTest::newRow("Mode 0 site of 3 digits") << 0 << "100" << "00000001";
    QTest::newRow("Mode 0 data of 7 digits") << 0 << "01" << "0000001";
    // Both halves must have the mode's lengths. Mode 2 needs 10 + 10 digits, so 8 data digits fail
    // here even though they would suit Mode 1.
    QTest::newRow("Mode 2 data of Mode 1") << 2 << "0102030405" << "00000001";
    QTest::newRow("not hex") << 1 << "0000000G" << "00000001";
    QTest::newRow("a space inside") << 0 << "01" << "0000 001";
    QTest::newRow("empty") << 0 << "" << "";
    // The digits fit Mode 0, so the refusal comes from the mode number alone.
    QTest::newRow("Mode 3 has no ID") << 3 << "01" << "00000001";
    // clang-format on
}

// The checker and the stepper must refuse the same input. IsIdOfMode gives false, and NextId with
// a step of 1 gives nothing.
void TestStationIds::notAnId()
{
    QFETCH(int, mode);
    QFETCH(QString, site);
    QFETCH(QString, data);
    QVERIFY(!station::IsIdOfMode(mode, CardId{site.toStdString(), data.toStdString()}));
    QVERIFY(!station::NextId(mode, CardId{site.toStdString(), data.toStdString()}, 1));
}

// The ID stays for the next card after a failure, and moves by the step
// after a success or an ID the ledger refused.
void TestStationIds::sequence()
{
    // The sequence is built in Mode 2 with step 1 from a lower-case ID; current() returns it in
    // upper case.
    IdSequence ids(2, CardId{"0a0b0c0d0e", "99fffffffe"}, 1);
    QCOMPARE(ids.current(), (CardId{"0A0B0C0D0E", "99FFFFFFFE"}));
    ids.advance();
    QCOMPARE(ids.current().data, std::string("99FFFFFFFF"));
    // 99FFFFFFFF + 1 wraps the low eight digits to 00000000, while 99 and the site stay.
    ids.advance();
    QCOMPARE(ids.current(), (CardId{"0A0B0C0D0E", "9900000000"}));
    // Text joins site and data with one space.
    QCOMPARE(ids.current().Text(), std::string("0A0B0C0D0E 9900000000"));
}

// A run that resumes goes on from the ledger's last ID with its own step.
void TestStationIds::resumeAfterLedger()
{
    // After starts one step past the given ID: 000000FF + 1 = 00000100.
    const IdSequence byOne = IdSequence::After(0, CardId{"01", "000000FF"}, 1);
    QCOMPARE(byOne.current(), (CardId{"01", "00000100"}));
    // With step 10, FFFFFFFA + 10 = 0x100000004, which wraps to 00000004.
    const IdSequence byTen = IdSequence::After(1, CardId{"00000001", "FFFFFFFA"}, 10);
    QCOMPARE(byTen.current(), (CardId{"00000001", "00000004"}));
}

// wasIssued reports only the IDs passed to markIssued. Advancing marks nothing, and IDs compare
// without regard to case.
void TestStationIds::issuedInRun()
{
    IdSequence ids(0, CardId{"01", "00000001"}, 1);
    QVERIFY(!ids.wasIssued(ids.current()));
    ids.markIssued(ids.current());
    ids.advance();
    QVERIFY(ids.wasIssued(CardId{"01", "00000001"}));
    QVERIFY(!ids.wasIssued(ids.current()));
    QVERIFY2(!ids.wasIssued(CardId{"02", "00000001"}), "another site is another ID");
    ids.markIssued(CardId{"0a", "0000000b"});
    QVERIFY2(ids.wasIssued(CardId{"0A", "0000000B"}), "either case");
}

void TestStationIds::refusedStart()
{
    // Each of the three rejections happens in the constructor: a step of 0, a three-digit Mode 0
    // site, and Mode 3, which has no ID.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, IdSequence(0, CardId{"01", "00000001"}, 0));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, IdSequence(0, CardId{"100", "00000001"}, 1));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, IdSequence(3, CardId{"01", "00000001"}, 1));
}

QTEST_GUILESS_MAIN(TestStationIds)
#include "tst_stationids.moc"
