// What the batch station prints and records: the pace and ETA on a clock
// the test sets, the progress line and its redraw on a terminal, the plain
// lines, the JSON objects, the quiet forms, and the CSV report.

#include "ledgercsv.h"
#include "station/output.h"
#include "station/report.h"
#include "tests/smallfs.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

using station::Ending;
using station::Form;
using station::Output;
using station::Progress;
using station::Prompt;
using station::Record;
using station::Result;
using station::Summary;

namespace {

// A clock that moves only when the test says so.
struct FakeClock
{
    // The time lives behind a shared_ptr, so every Clock that clock() hands out reads the one
    // value the test moves. That is also why set() works on a const FakeClock: only the pointer is
    // const, not the time.
    std::shared_ptr<qint64> now = std::make_shared<qint64>(0);
    Progress::Clock clock() const
    {
        // The lambda copies the shared_ptr. The clock therefore stays valid inside Progress or
        // Output even after this FakeClock is gone.
        return [now = now] { return *now; };
    }
    void set(qint64 ms) const { *now = ms; }
};

// The row's state follows the result: Ok gives "issued", Failed gives "error", and every other
// result gives "skipped". Mode 0, the desk "front" and the finish time are the same on every card,
// so expected lines differ only by ID, result and reason.
Record Card(Result result, const char *site, const char *data, const char *reason = "")
{
    Record r;
    r.result = result;
    r.row.mode = 0;
    r.row.site = QString::fromLatin1(site);
    r.row.data = QString::fromLatin1(data);
    r.row.state = result == Result::Ok       ? QStringLiteral("issued")
                  : result == Result::Failed ? QStringLiteral("error")
                                             : QStringLiteral("skipped");
    r.row.reason = QString::fromLatin1(reason);
    r.row.desk = QStringLiteral("front");
    // Every card ends at this one fixed time, so each timestamped line in the expected output
    // begins with the same text.
    r.row.finishedAt = QStringLiteral("2026-12-17T09:05:16.123Z");
    return r;
}

// A record of each kind a run can hold, in the report's columns.
Record LedgerCard()
{
    // Beyond Card's fields, this sets the ledger row's id, blocks, read-back, reader serial and
    // claim time. The id 17 shows up as "row 17" in the plain line and as the JSON "id".
    Record r = Card(Result::Ok, "01", "0000002A");
    r.row.id = 17;
    r.row.blocks = QStringLiteral("00148040 FF800000 00000000");
    r.row.readBack = QStringLiteral("01 0000002A");
    r.row.readerSerial = QStringLiteral("12345678");
    r.row.claimedAt = QStringLiteral("2026-12-17T09:05:15.001Z");
    return r;
}

// No id is set on this card, so jsonLines expects its JSON "id" to be null.
Record FailedCard()
{
    // A reason with the characters CSV must quote.
    return Card(Result::Failed, "01", "0000002B", "block 2 refused, \"K01G2\" answered 3 bytes");
}

struct Capture
{
    // The list is shared, so the copy of the sink held by Output appends to the list the test
    // reads. Each sink call becomes one chunk, which lets tests check that a line was written in a
    // single call.
    std::shared_ptr<QList<QByteArray>> chunks = std::make_shared<QList<QByteArray>>();
    Output::Sink sink() const
    {
        return [c = chunks](const QByteArray &bytes) { c->append(bytes); };
    }
    // Joins the chunks with nothing between them, giving the byte stream exactly as it was
    // written.
    QByteArray all() const { return chunks->join(); }
};

// Summarises the progress the Output has built, at the clock's current time. The next ID is always
// 01 0000002C, which is why summary lines end "next ID 01 0000002C".
Summary SummaryOf(const Output &out, Ending ending, int signal = 0, const QString &reason = {})
{
    return out.progress().summarize(0, ending, signal, reason, station::CardId{"01", "0000002C"});
}

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    // A file that fails to open yields a marker that no expected content equals, so the comparison
    // fails instead of matching an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

bool WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // Returns true only when the file opened and every byte was written.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

class TestStationOutput : public QObject
{
    Q_OBJECT

  private slots:
    void pace_data();
    void pace();
    void progressLine_data();
    void progressLine();
    void progressLineBeforeAnyCard();
    void redrawOnTerminal();
    void notesAboveTheLine();
    void plainLines();
    void jsonLines();
    void quietForms();
    void chooseForm_data();
    void chooseForm();
    void summaryLine_data();
    void summaryLine();
    void reportRows();
    void reportAddedTo();
    void reportRefused_data();
    void reportRefused();
    void reportOnAFullDisk();
};

// events: "ms:result" with result ok, failed, skipped, or stays (an ID the
// ledger refused: the card stays on the reader).
void TestStationOutput::pace_data()
{
    // Each row gives the event script, the run's count, the expected rate rounded to whole cards
    // per hour, and the expected ETA.
    QTest::addColumn<QString>("events");
    QTest::addColumn<qint64>("count"); // 0: none
    QTest::addColumn<int>("perHour");  // -1: none
    QTest::addColumn<qint64>("etaMs"); // -1: none

    // The first card comes after 600000 ms and ten more follow at 36000 ms apart, so the slow
    // start falls outside the last ten cards.
    QString slowFirst = QStringLiteral("600000:ok");
    for (int i = 1; i <= 10; ++i)
        slowFirst += QStringLiteral(" %1:ok").arg(600000 + i * 36000);
    // clang-format off
    QTest::newRow("before any card") << "" << qint64(10) << -1 << qint64(-1);
    // One card after 30000 ms: 3600000 / 30000 = 120 cards/h. With 9 of the 10 still to go at
    // 30000 ms per OK, the ETA is 270000.
    QTest::newRow("first card 30 s after the start") << "30000:ok" << qint64(10) << 120 << qint64(270000);
    // The last ten cards span 360000 ms, giving 100 cards/h; counting from the start would give a
    // lower rate. With 11 OK out of 20, the 9 left take 36000 each.
    QTest::newRow("the last ten only, not a slow first card") << slowFirst << qint64(20) << 100 << qint64(9 * 36000);
    // Four cards in 120000 ms make 120/h. Only two are OK, so each OK took 60000 ms, and the 8
    // left give 480000.
    QTest::newRow("failed cards count for the pace, not for the ETA") << "30000:ok 60000:failed 90000:ok 120000:failed" << qint64(10) << 120 << qint64(8 * 60000);
    // Two cards in 60000 ms make 120/h. Only one OK took those 60000 ms, so the 2 still needed
    // give 120000.
    QTest::newRow("a skipped card is a card") << "30000:ok 60000:skipped" << qint64(3) << 120 << qint64(2 * 60000);
    // The refused ID at 31000 is left out of both figures. Two cards in 60000 ms still make 120/h,
    // and each OK took 30000 ms, so the 2 left give 60000.
    QTest::newRow("an ID the ledger refused is no card") << "30000:ok 31000:stays 60000:ok" << qint64(4) << 120 << qint64(2 * 30000);
    QTest::newRow("no count, no ETA") << "30000:ok 60000:ok" << qint64(0) << 120 << qint64(-1);
    // Once OK equals the count, the ETA is 0 rather than none.
    QTest::newRow("count reached") << "30000:ok 60000:ok" << qint64(2) << 120 << qint64(0);
    // Two failed cards in 2000 ms make 3600/h. With no OK there is no time per OK, so there is no
    // ETA even though a count is set.
    QTest::newRow("no OK among the last ten") << "1000:failed 2000:failed" << qint64(5) << 3600 << qint64(-1);
    // clang-format on
}

void TestStationOutput::pace()
{
    QFETCH(QString, events);
    QFETCH(qint64, count);
    QFETCH(int, perHour);
    QFETCH(qint64, etaMs);

    const FakeClock clock;
    // A count of 0 in the table means the run has no count at all.
    Progress p(count > 0 ? std::optional<qint64>(count) : std::nullopt, clock.clock());
    for (const QString &event : events.split(u' ', Qt::SkipEmptyParts)) {
        const QStringList parts = event.split(u':');
        clock.set(parts[0].toLongLong());
        // Any word other than ok or failed, "stays" included, becomes a Skipped record. "stays"
        // additionally sets cardStays on it.
        Record r = Card(parts[1] == QStringLiteral("ok")       ? Result::Ok
                        : parts[1] == QStringLiteral("failed") ? Result::Failed
                                                               : Result::Skipped,
                        "01", "00000001");
        r.cardStays = parts[1] == QStringLiteral("stays");
        p.add(r);
    }
    const auto rate = p.cardsPerHour();
    // The rate is a fraction, so it is rounded before the comparison. A missing rate becomes -1 to
    // match the table.
    QCOMPARE(rate ? qRound(*rate) : -1, perHour);
    QCOMPARE(p.etaMs().value_or(-1), etaMs);
}

void TestStationOutput::progressLine_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("alert");
    QTest::addColumn<QString>("line");
    // A run of 10 with one failed and one skipped card; the last, OK, is
    // 01 0000002B. The line keeps width - 1 columns; the prompt and the
    // last ID are never cut.
    // clang-format off
    QTest::newRow("wide: everything") << 200 << QString() << "Remove the card | OK 2/10  Error 1  Skipped 1 | 120 cards/h | ETA 0:08:00 | last 01 0000002B ok";
    QTest::newRow("90: the pace goes first") << 90 << QString() << "Remove the card | OK 2/10  Error 1  Skipped 1 | ETA 0:08:00 | last 01 0000002B ok";
    QTest::newRow("80: then the ETA") << 80 << QString() << "Remove the card | OK 2/10  Error 1  Skipped 1 | last 01 0000002B ok";
    QTest::newRow("55: short counters") << 55 << QString() << "Remove the card | OK 2/10 E1 S1 | last 01 0000002B ok";
    QTest::newRow("50: no \"last\"") << 50 << QString() << "Remove the card | OK 2/10 E1 S1 | 01 0000002B ok";
    QTest::newRow("47: no result") << 47 << QString() << "Remove the card | OK 2/10 E1 S1 | 01 0000002B";
    QTest::newRow("40: the prompt and the ID") << 40 << QString() << "Remove the card | 01 0000002B";
    QTest::newRow("25: the prompt alone") << 25 << QString() << "Remove the card";
    // Only a prompt longer than width - 1 is cut, here to 9 characters.
    QTest::newRow("10: a prompt wider than the terminal") << 10 << QString() << "Remove th";
    // Width 0 gives the same line as width 80.
    QTest::newRow("0 counts as 80") << 0 << QString() << "Remove the card | OK 2/10  Error 1  Skipped 1 | last 01 0000002B ok";
    // The alert takes the prompt's place and stays whole. The counters shrink and "last" is
    // dropped to make room.
    QTest::newRow("80: a silent reader in the prompt's place") << 80 << "reader not answering on COM1 (/dev/ttyUSB0)" << "reader not answering on COM1 (/dev/ttyUSB0) | OK 2/10 E1 S1 | 01 0000002B ok";
    // clang-format on
}

void TestStationOutput::progressLine()
{
    QFETCH(int, width);
    QFETCH(QString, alert);
    QFETCH(QString, line);

    const FakeClock clock;
    // Every row sees the same four cards: ok at 30 s, failed, skipped, then ok at 120 s. Four
    // cards in 120000 ms make 120 cards/h. Two OK in 120000 ms make 60000 per OK, so the 8 left
    // take 0:08:00.
    Progress p(10, clock.clock());
    clock.set(30000);
    p.add(Card(Result::Ok, "01", "00000001"));
    clock.set(60000);
    p.add(FailedCard());
    clock.set(90000);
    p.add(Card(Result::Skipped, "01", "00000002", "issued before in this run"));
    clock.set(120000);
    p.add(Card(Result::Ok, "01", "0000002B"));
    QCOMPARE(station::ProgressLine(p, Prompt::RemoveCard, width, alert), line);
    // Checks the width rule itself: the line is always shorter than the width, with 0 taken as 80.
    QVERIFY(line.size() < std::max(width > 0 ? width : 80, 1));
}

void TestStationOutput::progressLineBeforeAnyCard()
{
    const FakeClock clock;
    // Without a count the line shows "OK 0" with no total and no ETA part, and the rate is "-"
    // until a card is done.
    Progress open(std::nullopt, clock.clock());
    QCOMPARE(station::ProgressLine(open, Prompt::PlaceCard, 200),
             QStringLiteral("Place the next card | OK 0  Error 0 | - cards/h"));
    clock.set(120000);
    // Mode 2 IDs have ten characters per part. At width 44 the prompt, the separator and the ID
    // take 19 + 3 + 21 = 43 columns, exactly width - 1, so nothing else fits.
    Record mode2 = Card(Result::Failed, "0011223344", "12FFFFFFF0");
    mode2.row.mode = 2;
    open.add(mode2);
    // A Mode 2 ID at 40 columns: kept whole, the counters gone.
    QCOMPARE(station::ProgressLine(open, Prompt::PlaceCard, 44),
             QStringLiteral("Place the next card | 0011223344 12FFFFFFF0"));
}

// One line redrawn in place; a failure stays above it; the summary takes
// its place at the end.
void TestStationOutput::redrawOnTerminal()
{
    const FakeClock clock;
    const Capture cap;
    // The terminal is 200 columns wide, so no part of any line here is dropped.
    Output out(Form::Progress, 3, cap.sink(), clock.clock(), [] { return 200; });
    out.prompt(Prompt::PlaceCard);
    out.prompt(Prompt::PlaceCard); // nothing changed: nothing drawn
    clock.set(60000);
    // One card after 60000 ms makes 60 cards/h, and the 2 OK still needed at 60000 each give ETA
    // 0:02:00.
    out.card(Card(Result::Ok, "01", "00000001"));
    out.prompt(Prompt::RemoveCard);
    clock.set(120000);
    // Two cards in 120000 ms still make 60/h. The only OK took 120000 ms, though, so the two left
    // give 0:04:00.
    out.card(FailedCard());
    clock.set(121000);
    // At 121000 ms the summary's elapsed time reads 0:02:01, and the signal is printed by its
    // name.
    out.finish(SummaryOf(out, Ending::Signal, SIGINT));

    // Each redraw starts with \r and ends with ESC [K, which erases what a longer earlier line
    // left behind. A failure first clears the line and ends in a newline, so it stays above and
    // the line is drawn again below it. An OK card gets no line of its own.
    const QList<QByteArray> expected = {
        "\rPlace the next card | OK 0/3  Error 0 | - cards/h | ETA -\x1b[K",
        "\rPlace the next card | OK 1/3  Error 0 | 60 cards/h | ETA 0:02:00 | last 01 00000001 "
        "ok\x1b[K",
        "\rRemove the card | OK 1/3  Error 0 | 60 cards/h | ETA 0:02:00 | last 01 00000001 "
        "ok\x1b[K",
        "\r\x1b[K2026-12-17T09:05:16.123Z failed 01 0000002B 0000000043 000,00043: block 2 "
        "refused, \"K01G2\" answered 3 bytes\n",
        "\rRemove the card | OK 1/3  Error 1 | 60 cards/h | ETA 0:04:00 | last 01 0000002B "
        "failed\x1b[K",
        "\r\x1b[KSummary: 1 OK, 1 failed, 0 skipped (2 cards) in 0:02:01, 60 cards/h; stopped "
        "by SIGINT; next ID 01 0000002C\n",
    };
    // Comparing chunk by chunk also checks that each redraw and each failure line is a single
    // write.
    QCOMPARE(*cap.chunks, expected);
}

// Lines for standard error go above the progress line, which is drawn again
// under them; the reader's silence stands in the line in place of the prompt.
// Without a terminal both are plain notes.
void TestStationOutput::notesAboveTheLine()
{
    const FakeClock clock;
    const Capture cap;
    // Stdout chunks and notes go into one list, so the order between them is checked too.
    QList<QByteArray> order; // stdout chunks and notes, as they were written
    Output out(
        Form::Progress, 3, [&order](const QByteArray &b) { order << b; }, clock.clock(),
        [] { return 60; });
    out.setNote([&order](const QString &text) { order << "NOTE " + text.toUtf8(); });
    out.prompt(Prompt::PlaceCard);
    // A note clears the line, goes to the note sink, and then the line is drawn again under it.
    out.note(QStringLiteral("master card: 00148C40 ..."));
    // The alert line drops the pace and the ETA: 41 characters of alert, plus " | ", plus the 15
    // of "OK 0/3  Error 0", make 59, exactly width - 1.
    out.alert(QStringLiteral("reader not answering on COM1 (/dev/ttyS0)"));
    out.alert(QStringLiteral("reader not answering on COM1 (/dev/ttyS0)")); // no change
    // An empty alert brings the prompt's line back.
    out.alert(QString());
    const QList<QByteArray> expected = {
        "\rPlace the next card | OK 0/3  Error 0 | - cards/h | ETA -\x1b[K",
        "\r\x1b[K",
        "NOTE master card: 00148C40 ...",
        "\rPlace the next card | OK 0/3  Error 0 | - cards/h | ETA -\x1b[K",
        "\rreader not answering on COM1 (/dev/ttyS0) | OK 0/3  Error 0\x1b[K",
        "\rPlace the next card | OK 0/3  Error 0 | - cards/h | ETA -\x1b[K",
    };
    QCOMPARE(order, expected);

    QStringList notes;
    // No width function is given for the Lines form.
    Output lines(Form::Lines, 3, cap.sink(), clock.clock());
    lines.setNote([&notes](const QString &text) { notes << text; });
    lines.prompt(Prompt::PlaceCard);
    lines.alert(QStringLiteral("reader not answering on COM1 (/dev/ttyS0)"));
    // Clearing the alert writes no note in this form; only the later note says the reader is back.
    lines.alert(QString());
    lines.note(QStringLiteral("reader answering again on COM1 (/dev/ttyS0)"));
    QCOMPARE(notes, QStringList({QStringLiteral("reader not answering on COM1 (/dev/ttyS0)"),
                                 QStringLiteral("reader answering again on COM1 (/dev/ttyS0)")}));
    // Without a terminal, prompts and alerts put nothing on the stdout sink.
    QVERIFY(cap.chunks->isEmpty());
}

void TestStationOutput::plainLines()
{
    const FakeClock clock;
    const Capture cap;
    // No count is given, so no ETA is involved, yet the summary is still printed.
    Output out(Form::Lines, std::nullopt, cap.sink(), clock.clock());
    out.prompt(Prompt::PlaceCard);
    clock.set(10000);
    out.card(LedgerCard());
    out.prompt(Prompt::RemoveCard);
    clock.set(20000);
    out.card(FailedCard());
    // Only mode and blocks are set, and the line for it comes out as "ok blocks ..." with no time
    // and no ID.
    Record mode3;
    mode3.row.mode = 3;
    mode3.row.blocks = QStringLiteral("00148040 FFFFFFFF 00000001 DEADBEEF 00000000 00000001 "
                                      "00000002 00000003");
    clock.set(30000);
    out.card(mode3);
    // Three cards in 30000 ms give 360 cards/h. An error ending prints "ended early:" followed by
    // its reason.
    out.finish(SummaryOf(out, Ending::Error, 0, QStringLiteral("reader lost on COM3")));

    // The OK card's line ends with "row 17" from the ledger id, and the failed card's line ends
    // with ": " and its reason. Prompts print nothing in this form.
    QCOMPARE(cap.all(),
             QByteArray("2026-12-17T09:05:16.123Z ok 01 0000002A 0000000042 000,00042 row 17\n"
                        "2026-12-17T09:05:16.123Z failed 01 0000002B 0000000043 000,00043: block "
                        "2 refused, \"K01G2\" answered 3 bytes\n"
                        "ok blocks 00148040 FFFFFFFF 00000001 DEADBEEF 00000000 00000001 00000002 "
                        "00000003\n"
                        "Summary: 2 OK, 1 failed, 0 skipped (3 cards) in 0:00:30, 360 cards/h; "
                        "ended early: reader lost on COM3; next ID 01 0000002C\n"));
    // Prompts add no chunks, so the four chunks are the three card lines and the summary.
    QCOMPARE(cap.chunks->size(), 4); // each line written whole
}

void TestStationOutput::jsonLines()
{
    const FakeClock clock;
    const Capture cap;
    Output out(Form::Json, 2, cap.sink(), clock.clock());
    out.prompt(Prompt::PlaceCard);
    clock.set(30000);
    out.card(LedgerCard());
    clock.set(60000);
    out.card(FailedCard());
    out.finish(SummaryOf(out, Ending::Signal, SIGTERM));

    // Each of the three objects ends in a newline, so the split yields a fourth, empty part.
    const QList<QByteArray> lines = cap.all().split('\n');
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines.last().isEmpty());

    // A card object must hold exactly the CSV header's columns plus "result". QJsonObject::keys
    // returns its keys sorted, hence the sort here.
    QStringList keys = ledger::Ledger::CsvHeader().split(u',');
    keys << QStringLiteral("result");
    keys.sort();
    QList<QJsonObject> cards;
    for (int i = 0; i < 2; ++i) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(lines[i], &error);
        QVERIFY2(error.error == QJsonParseError::NoError, lines[i].constData());
        QCOMPARE(doc.object().keys(), keys);
        cards << doc.object();
    }
    QCOMPARE(cards[0].value(QStringLiteral("id")).toInteger(), 17);
    // The replaces field is never set on this card, and it appears as JSON null rather than an
    // empty string.
    QVERIFY(cards[0].value(QStringLiteral("replaces")).isNull());
    QCOMPARE(cards[0].value(QStringLiteral("mode")).toInt(), 0);
    QCOMPARE(cards[0].value(QStringLiteral("blocks")).toString(),
             QStringLiteral("00148040 FF800000 00000000"));
    QCOMPARE(cards[0].value(QStringLiteral("reader_serial")).toString(),
             QStringLiteral("12345678"));
    QCOMPARE(cards[0].value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
    QVERIFY2(cards[1].value(QStringLiteral("id")).isNull(), "no ledger row");
    QCOMPARE(cards[1].value(QStringLiteral("state")).toString(), QStringLiteral("error"));
    QCOMPARE(cards[1].value(QStringLiteral("reason")).toString(), FailedCard().row.reason);
    QCOMPARE(cards[1].value(QStringLiteral("result")).toString(), QStringLiteral("failed"));

    const QJsonObject top = QJsonDocument::fromJson(lines[2]).object();
    QCOMPARE(top.keys(), QStringList{QStringLiteral("summary")});
    const QJsonObject s = top.value(QStringLiteral("summary")).toObject();
    QCOMPARE(s.value(QStringLiteral("ok")).toInt(), 1);
    QCOMPARE(s.value(QStringLiteral("failed")).toInt(), 1);
    QCOMPARE(s.value(QStringLiteral("skipped")).toInt(), 0);
    QCOMPARE(s.value(QStringLiteral("cards")).toInt(), 2);
    // "count" is the count given to Output, here 2.
    QCOMPARE(s.value(QStringLiteral("count")).toInt(), 2);
    QCOMPARE(s.value(QStringLiteral("ending")).toString(), QStringLiteral("signal"));
    QCOMPARE(s.value(QStringLiteral("signal")).toString(), QStringLiteral("SIGTERM"));
    // The elapsed time is the clock at the last card, 60000 ms. Two cards in that time make 120
    // cards per hour.
    QCOMPARE(s.value(QStringLiteral("elapsed_ms")).toInteger(), 60000);
    QCOMPARE(s.value(QStringLiteral("cards_per_hour")).toDouble(), 120.0);
    QCOMPARE(s.value(QStringLiteral("next_site")).toString(), QStringLiteral("01"));
    QCOMPARE(s.value(QStringLiteral("next_data")).toString(), QStringLiteral("0000002C"));
    // 143 is 128 plus SIGTERM's number 15, the usual shell exit status for death by that signal.
    QCOMPARE(s.value(QStringLiteral("exit_status")).toInt(), 143);
}

void TestStationOutput::quietForms()
{
    // Both quiet forms run the same script: a failed card, then an OK card, with a count of 1.
    for (const Form form : {Form::Quiet, Form::JsonQuiet}) {
        const FakeClock clock;
        const Capture cap;
        Output out(form, 1, cap.sink(), clock.clock());
        out.prompt(Prompt::PlaceCard);
        clock.set(1000);
        out.card(FailedCard());
        out.prompt(Prompt::RemoveCard);
        clock.set(2000);
        out.card(LedgerCard());
        out.finish(SummaryOf(out, Ending::CountReached));
        // Only the summary is written, as one chunk.
        QCOMPARE(cap.chunks->size(), 1);
        const QByteArray line = cap.chunks->first();
        if (form == Form::Quiet) {
            QVERIFY2(line.startsWith("Summary: 1 OK, 1 failed, 0 skipped (2 cards) in 0:00:02"),
                     line.constData());
            // A count ending names the count that was given to Output.
            QVERIFY(line.endsWith("; --count 1 reached; next ID 01 0000002C\n"));
        } else {
            const QJsonObject s =
                QJsonDocument::fromJson(line).object().value(QStringLiteral("summary")).toObject();
            QCOMPARE(s.value(QStringLiteral("ending")).toString(), QStringLiteral("count_reached"));
            // With no signal, the JSON "signal" field is null.
            QVERIFY(s.value(QStringLiteral("signal")).isNull());
            QCOMPARE(s.value(QStringLiteral("exit_status")).toInt(), 1);
        }
    }
}

void TestStationOutput::chooseForm_data()
{
    QTest::addColumn<bool>("json");
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<Form>("form");
    // A terminal gives the Progress form only when neither json nor quiet is asked for.
    QTest::newRow("terminal") << false << false << true << Form::Progress;
    QTest::newRow("pipe or file") << false << false << false << Form::Lines;
    // JSON outranks the terminal.
    QTest::newRow("JSON on a terminal") << true << false << true << Form::Json;
    QTest::newRow("quiet on a terminal") << false << true << true << Form::Quiet;
    // JSON and quiet together give JsonQuiet.
    QTest::newRow("JSON and quiet") << true << true << false << Form::JsonQuiet;
}

void TestStationOutput::chooseForm()
{
    QFETCH(bool, json);
    QFETCH(bool, quiet);
    QFETCH(bool, terminal);
    QFETCH(Form, form);
    QCOMPARE(station::ChooseForm(json, quiet, terminal), form);
}

void TestStationOutput::summaryLine_data()
{
    QTest::addColumn<Summary>("summary");
    QTest::addColumn<QString>("line");

    // 20 OK plus 2 skipped make the 22 cards.
    Summary done;
    done.ok = 20;
    done.skipped = 2;
    done.cards = 22;
    done.count = 20;
    done.ending = Ending::CountReached;
    // 3723000 ms is 3723 s, which is 1 h 2 min 3 s and prints as 1:02:03.
    done.elapsedMs = 3723000;
    // The rate prints rounded to whole cards, so 21.27 shows as 21.
    done.cardsPerHour = 21.27;
    done.next = station::CardId{"0102030405", "AB00000015"};

    Summary mode3;
    mode3.mode = 3;
    mode3.failed = 1;
    mode3.cards = 1;
    mode3.ending = Ending::Error;
    // The newline in the reason becomes a space, so the summary stays on one line.
    mode3.reason = QStringLiteral("the master card\ndid not answer");

    Summary hangUp;
    // No next ID is set, so the line ends after the signal's name. Zero elapsed time and no rate
    // print as 0:00:00 and "-".
    hangUp.ending = Ending::Signal;
    hangUp.signal = SIGHUP;

    // clang-format off
    QTest::newRow("count reached") << done << "Summary: 20 OK, 0 failed, 2 skipped (22 cards) in 1:02:03, 21 cards/h; --count 20 reached; next ID 0102030405 AB00000015";
    // A single card is written "1 card".
    QTest::newRow("Mode 3 ended by an error, reason kept on one line") << mode3 << "Summary: 0 OK, 1 failed, 0 skipped (1 card) in 0:00:00, - cards/h; ended early: the master card did not answer";
    QTest::newRow("stopped before any card") << hangUp << "Summary: 0 OK, 0 failed, 0 skipped (0 cards) in 0:00:00, - cards/h; stopped by SIGHUP";
    // clang-format on
}

void TestStationOutput::summaryLine()
{
    QFETCH(Summary, summary);
    QFETCH(QString, line);
    QCOMPARE(station::SummaryLine(summary), line);
}

// The report's rows are the ledger export's, header and all, and read back
// as the same fields.
void TestStationOutput::reportRows()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("run.csv"));
    QString why;
    // Open returns nothing and fills why when the file cannot serve as a report.
    auto report = station::CsvReport::Open(path, &why);
    QVERIFY2(report, qPrintable(why));
    // One row carries a ledger id and blocks; the other has a reason that CSV must quote.
    const ledger::Row rows[] = {LedgerCard().row, FailedCard().row};
    for (const ledger::Row &row : rows)
        QVERIFY2(report->add(row, &why), qPrintable(why));

    // Flushed as each card is done: readable while the report is open.
    const QByteArray bytes = ReadAll(path);
    // Every record, the last included, ends in CR LF, and each row is exactly what the ledger's
    // CsvRow produces.
    QCOMPARE(bytes, (ledger::Ledger::CsvHeader() + QStringLiteral("\r\n") +
                     ledger::Ledger::CsvRow(rows[0]) + QStringLiteral("\r\n") +
                     ledger::Ledger::CsvRow(rows[1]) + QStringLiteral("\r\n"))
                        .toUtf8());
    // Parsing the file back checks that the quoting round-trips.
    const auto records = ledgertest::ParseCsv(QString::fromUtf8(bytes));
    QVERIFY(records);
    QCOMPARE(records->size(), 3);
    QCOMPARE(records->at(0), ledger::Ledger::CsvHeader().split(u','));
    // In the header's order, column 6 is blocks and column 8 is reason.
    QCOMPARE(records->at(1).at(6), rows[0].blocks);
    QCOMPARE(records->at(2).at(8), rows[1].reason);
}

void TestStationOutput::reportAddedTo()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("day.csv"));
    QString why;
    // Opening a new CsvReport for each record is the same as two runs on one file.
    for (const Record &card : {LedgerCard(), FailedCard()}) {
        auto report = station::CsvReport::Open(path, &why);
        QVERIFY2(report, qPrintable(why));
        QVERIFY(report->add(card.row, &why));
    }
    const auto records = ledgertest::ParseCsv(QString::fromUtf8(ReadAll(path)));
    QVERIFY(records);
    // The second Open finds the header and appends after it without writing it again.
    QCOMPARE(records->size(), 3); // one header, a row of each run
    // Column 3 is the data field.
    QCOMPARE(records->at(2).at(3), QStringLiteral("0000002B"));
}

// A file that is not a report of this kind is left exactly as it was.
void TestStationOutput::reportRefused_data()
{
    // The markers "(dir)" and "(link)" make reportRefused build a directory or a symbolic link in
    // place of a file.
    QTest::addColumn<QByteArray>("contents"); // "(dir)": a directory
    QTest::addColumn<QString>("reason");
    const QByteArray header = ledger::Ledger::CsvHeader().toUtf8() + "\r\n";
    // clang-format off
    QTest::newRow("a spreadsheet of something else") << QByteArray("name,room\r\nAnna,12\r\n") << "is no station report";
    // The header is right but its line ends are LF only, and that is refused just like an
    // unrelated file.
    QTest::newRow("the header with LF only") << (ledger::Ledger::CsvHeader().toUtf8() + "\n17,0\n") << "is no station report";
    // The last row has no closing CR LF.
    QTest::newRow("a row cut short") << (header + "17,0,01,0000002A,iss") << "ends in the middle of a row";
    QTest::newRow("a directory") << QByteArray("(dir)") << "is a directory, not a regular file";
    QTest::newRow("a link to a report") << QByteArray("(link)") << "is a symbolic link";
    // A header whose column list differs from the current one.
    QTest::newRow("a report of an earlier version") << QByteArray("id,mode,site,data,state,replaces,blocks,read_back,reason,desk,reader_serial,claimed_at,finished_at\r\n") << "the columns of an earlier version";
    // clang-format on
}

void TestStationOutput::reportRefused()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("report.csv"));
    // A link points at a report that would take rows: only the link stops it.
    const QString real = dir.filePath(QStringLiteral("real.csv"));
    // The link's target is a valid report holding only its header.
    const QByteArray realContents = ledger::Ledger::CsvHeader().toUtf8() + "\r\n";
    if (contents == "(dir)") {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("report.csv")));
    } else if (contents == "(link)") {
        QVERIFY(WriteAll(real, realContents));
        QVERIFY(QFile::link(real, path));
    } else {
        QVERIFY(WriteAll(path, contents));
    }
    QString why;
    // Open must fail, and why must name both the path and the reason.
    QVERIFY(!station::CsvReport::Open(path, &why));
    QVERIFY2(why.contains(reason) && why.contains(path), qPrintable(why));
    // The link's target and any plain file are compared byte for byte afterwards; a directory has
    // no contents to compare.
    if (contents == "(link)")
        QCOMPARE(ReadAll(real), realContents);
    else if (contents != "(dir)")
        QCOMPARE(ReadAll(path), contents);
}

// A disk that fills in the middle of a row: the row is cut off again, so
// the report ends with the last whole row, and the reason is the system's.
void TestStationOutput::reportOnAFullDisk()
{
    if (!testfs::SmallFs::CanMount()) QSKIP("needs root to mount a small tmpfs");
    // With only 4096 bytes, a few rows fill the disk.
    const testfs::SmallFs full(4096);
    QVERIFY2(full.mounted(), qPrintable(full.error()));
    const QString path = full.path() + QStringLiteral("/run.csv");
    QString why;
    auto report = station::CsvReport::Open(path, &why);
    QVERIFY2(report, qPrintable(why));
    const ledger::Row row = LedgerCard().row;
    // These are the exact bytes one row adds, used to build the expected file.
    const QByteArray line = ledger::Ledger::CsvRow(row).toUtf8() + "\r\n";
    int added = 0;
    // Rows are added until one fails. The cap of 100 ends the loop if the disk never fills.
    while (added < 100 && report->add(row, &why))
        ++added;
    QVERIFY2(added < 100, "the disk never filled");
    // why starts with the report's path and holds the system's text for ENOSPC, in the local
    // encoding.
    QVERIFY2(why.startsWith(QStringLiteral("report %1 cannot be written: ").arg(path)) &&
                 why.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))),
             qPrintable(why));
    const QByteArray header = ledger::Ledger::CsvHeader().toUtf8() + "\r\n";
    // Room was left for part of the failed row, which was written and cut.
    QVERIFY(header.size() + added * line.size() < 4096);
    // The file is exactly the header plus the whole rows; nothing of the failed row remains.
    QCOMPARE(ReadAll(path), header + line.repeated(added));
    // Still a report, added to by the next run.
    report.reset();
    // A file that ends on a whole row is accepted again, unlike the "a row cut short" case.
    QVERIFY2(station::CsvReport::Open(path, &why), qPrintable(why));
}

QTEST_GUILESS_MAIN(TestStationOutput)
#include "tst_stationoutput.moc"
