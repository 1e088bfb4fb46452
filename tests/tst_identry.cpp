// ID code entry driven as the operator does it: typing into the set fields
// and leaving them, the Mode 1 site chain, the load buttons with their beeps
// and the Alt+L access key that loads without leaving the field.

#include "tests/offlinewindow.h"
#include "ui/editexit.h"
#include "ui/mainwindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

namespace {

using Texts = QList<QPair<QString, QString>>; // field name, text
using Tone = RecordingBeeper::Tone;

} // namespace

// Each test function gets a fresh offline window from init and loses it in cleanup, so field texts
// and recorded tones from one row never reach the next.
class TestIdEntry : public QObject
{
    Q_OBJECT

  private slots:
    // Runs before every data row, not once per function, so each row starts from the form's own
    // texts.
    void init();
    void cleanup();
    void conversions_data();
    void conversions();
    void mode1SiteChain_data();
    void mode1SiteChain();
    void siteDecimalConvertsWhileTyped();
    void mode2FieldsRunMode1Handlers_data();
    void mode2FieldsRunMode1Handlers();
    void longTextsKeepTypingLimit_data();
    void longTextsKeepTypingLimit();
    void loads_data();
    void loads();
    void loadWithoutLeaving_data();
    void loadWithoutLeaving();

  private:
    // Searches all descendants of the window by object name. qFatal ends the whole run rather than
    // failing one row, so a renamed control is reported at once and never turns into a null
    // dereference.
    template <typename T = QLineEdit> T *find(const QString &name)
    {
        T *w = m_window->findChild<T *>(name);
        if (!w) qFatal("no control %s", qPrintable(name));
        return w;
    }
    // Clicks into the field, replaces its text by typing, and stays there.
    void type(const QString &field, const QString &text);
    // Tab to the next control: focus leaves the field.
    void leave(const QString &field);
    // The index matches the Mode number the rows use: page 1 holds the edS…1 fields, page 2 the
    // edS…2 fields, and so on.
    void showPage(int page);

    // The rig owns the window; m_window only points into it.
    std::unique_ptr<OfflineWindow> m_rig;
    TfrmMain *m_window = nullptr;
};

void TestIdEntry::init()
{
    // A new rig per row also gives a new beeper, so tones() starts empty in every row.
    m_rig = std::make_unique<OfflineWindow>();
    m_window = m_rig->window.get();
    // Focus checks in type and leave only pass in an active window, so a window that cannot be
    // activated fails the row before any field is touched.
    QVERIFY(m_rig->ShowActive());
    // The pages take input only while connected; no reader is needed here.
    find<QTabWidget>(QStringLiteral("pagMain"))->setEnabled(true);
}

void TestIdEntry::cleanup()
{
    // Cleared before the reset so the pointer never outlives the window it points into.
    m_window = nullptr;
    m_rig.reset();
}

void TestIdEntry::showPage(int page)
{
    find<QTabWidget>(QStringLiteral("pagMain"))->setCurrentIndex(page);
}

// Conversions run when focus leaves a field, so the click that gives it focus comes first. Typing
// key by key, rather than setText, runs the field's per-key handling and its length limit. A
// failed check here only returns from this helper; the calling test goes on.
void TestIdEntry::type(const QString &field, const QString &text)
{
    QLineEdit *edit = find(field);
    QTest::mouseClick(edit, Qt::LeftButton);
    QVERIFY(edit->hasFocus());
    edit->selectAll();
    // Backspace over the selection empties the field through the keyboard, so the cleared text
    // counts as an edit like any other.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
    // Fails if the field refused any typed character, for example one beyond its length limit.
    QCOMPARE(edit->text(), text);
}

// Tab is the operator's way out of the field; the focus loss it causes is what starts the
// conversion.
void TestIdEntry::leave(const QString &field)
{
    QLineEdit *edit = find(field);
    QVERIFY(edit->hasFocus());
    QTest::keyClick(edit, Qt::Key_Tab);
    QVERIFY(!edit->hasFocus());
}

// Each row types into source, leaves it, and expects target to go from before to after; where
// before and after are equal, the text was refused and nothing was written.
void TestIdEntry::conversions_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("before"); // the target's text before leaving
    QTest::addColumn<QString>("after");

    const QString siteDec0 = QStringLiteral("edSSiteDec0"),
                  dataDec0 = QStringLiteral("edSDataDec0");
    const QString site0 = QStringLiteral("edSSite0"), data0 = QStringLiteral("edSData0");
    const QString dataDec1 = QStringLiteral("edSDataDec1"), data1 = QStringLiteral("edSData1");

    // Mode 0 decimal -> hexadecimal.
    QTest::newRow("site 255") << 0 << siteDec0 << "255" << site0 << "00"
                              << "FF";
    // 256 is 0x100, three digits, and is written in full even though the site hex field holds two.
    QTest::newRow("site 256 wider than the field") << 0 << siteDec0 << "256" << site0 << "00"
                                                   << "100";
    // Negative decimals are shown as 32-bit two's complement: -1 becomes FFFFFFFF.
    QTest::newRow("site -1 is all ones") << 0 << siteDec0 << "-1" << site0 << "00"
                                         << "FFFFFFFF";
    // A text that does not parse as a whole leaves the target as it was.
    QTest::newRow("site not a number") << 0 << siteDec0 << "1a" << site0 << "00"
                                       << "00";
    QTest::newRow("data -1") << 0 << dataDec0 << "-1" << data0 << "00000001"
                             << "FFFFFFFF";
    // 4294967295 exceeds the signed 32-bit range, whose top is 2147483647, so it is refused even
    // though it fits in eight hex digits.
    QTest::newRow("data beyond 32 bits signed")
        << 0 << dataDec0 << "4294967295" << data0 << "00000001"
        << "00000001";
    // A $ prefix takes hex, but nine digits overflow 32 bits and are refused.
    QTest::newRow("data nine hex digits") << 0 << dataDec0 << "$123456789" << data0 << "00000001"
                                          << "00000001";
    // Leading zeros inside eight digits are fine; only the value counts.
    QTest::newRow("data eight hex digits with zeros")
        << 0 << dataDec0 << "$000000FF" << data0 << "00000001"
        << "000000FF";
    QTest::newRow("data empty") << 0 << dataDec0 << "" << data0 << "00000001"
                                << "00000001";

    // Mode 0 hexadecimal -> unsigned decimal.
    QTest::newRow("hex site FF") << 0 << site0 << "FF" << siteDec0 << "0"
                                 << "255";
    // Mode 0 hex reads as unsigned, so all ones gives 4294967295 rather than -1.
    QTest::newRow("hex data all ones unsigned") << 0 << data0 << "FFFFFFFF" << dataDec0 << "7"
                                                << "4294967295";
    QTest::newRow("hex data 1") << 0 << data0 << "1" << dataDec0 << "7"
                                << "1";
    QTest::newRow("hex data leading zeros") << 0 << data0 << "0001" << dataDec0 << "7"
                                            << "1";
    QTest::newRow("hex data lower case") << 0 << data0 << "abc" << dataDec0 << "7"
                                         << "2748";
    // The hex field takes bare digits only; a 0x prefix makes the text fail and the target keeps
    // 7.
    QTest::newRow("hex data with its own prefix") << 0 << data0 << "0x1" << dataDec0 << "7"
                                                  << "7";
    QTest::newRow("hex data inner space") << 0 << data0 << "1 2" << dataDec0 << "7"
                                          << "7";
    // An empty field parses to nothing and writes nothing, as with any other refused text.
    QTest::newRow("hex data empty") << 0 << data0 << "" << dataDec0 << "7"
                                    << "7";

    // Mode 1 data decimal -> hexadecimal, prefixes accepted.
    QTest::newRow("dec1 dollar") << 1 << dataDec1 << "$1F" << data1 << "00000001"
                                 << "0000001F";
    QTest::newRow("dec1 0x") << 1 << dataDec1 << "0x1F" << data1 << "00000001"
                             << "0000001F";
    QTest::newRow("dec1 decimal") << 1 << dataDec1 << "31" << data1 << "00000001"
                                  << "0000001F";
    // A leading space is accepted but a trailing one is refused.
    QTest::newRow("dec1 leading space") << 1 << dataDec1 << " 31" << data1 << "00000001"
                                        << "0000001F";
    QTest::newRow("dec1 trailing space") << 1 << dataDec1 << "31 " << data1 << "00000001"
                                         << "00000001";
    // The $ form takes the full 32-bit pattern, so 80000000, the lowest signed value, is accepted.
    QTest::newRow("dec1 lowest in hex") << 1 << dataDec1 << "$80000000" << data1 << "00000001"
                                        << "80000000";

    // Mode 1 hexadecimal -> signed decimal; the hex field keeps what was typed.
    QTest::newRow("hex1 all ones signed") << 1 << data1 << "FFFFFFFF" << dataDec1 << "7"
                                          << "-1";
    // 0xABC is 2748; the source keeps "abc" in lower case, because only the target is written.
    QTest::newRow("hex1 lower case kept") << 1 << data1 << "abc" << dataDec1 << "7"
                                          << "2748";
    // 0x80000000 read as signed is -2147483648, eleven characters with the sign.
    QTest::newRow("hex1 lowest, eleven characters") << 1 << data1 << "80000000" << dataDec1 << "7"
                                                    << "-2147483648";
    QTest::newRow("hex1 not hex") << 1 << data1 << "12g" << dataDec1 << "7"
                                  << "7";
}

// The checks follow the operator's order: preset the target, type, confirm nothing converted while
// focus is still in the source, leave, then compare.
void TestIdEntry::conversions()
{
    QFETCH(int, page);
    QFETCH(QString, source);
    QFETCH(QString, typed);
    QFETCH(QString, target);
    QFETCH(QString, before);
    QFETCH(QString, after);
    showPage(page);
    // setText puts a known text in the target without focus ever entering it, so a refused
    // conversion shows up as an unchanged before.
    find(target)->setText(before);

    type(source, typed);
    QCOMPARE(find(target)->text(), before); // nothing until focus leaves
    leave(source);
    QCOMPARE(find(target)->text(), after);
    QCOMPARE(find(source)->text(), typed);
    // Neither a conversion nor a failed one shows or sounds anything.
    QCOMPARE(find<QLabel>(QStringLiteral("pnMsg"))->text(), QStringLiteral("Start Connect"));
    QVERIFY(m_rig->beeper.tones().empty());
}

// The Mode 1 site fields feed each other: leaving the hex field writes the decimal one, and a
// change to the decimal text writes the hex field back as eight digits.
void TestIdEntry::mode1SiteChain_data()
{
    QTest::addColumn<QString>("decimalBefore"); // "" keeps the form's "537133569"
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("decimal");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<int>("changes"); // text changes of the decimal field

    // abc gives 2748, and that new decimal text is converted back, so the hex field reads
    // 00000ABC.
    QTest::newRow("new value written back in full") << ""
                                                    << "abc"
                                                    << "2748"
                                                    << "00000ABC" << 1;
    // The write-back always pads to eight digits: 1 becomes 00000001.
    QTest::newRow("one digit") << ""
                               << "1"
                               << "1"
                               << "00000001" << 1;
    // Mode 1 decimals are signed: FFFFFFFE is -2, and -2 converts back to FFFFFFFE.
    QTest::newRow("negative") << ""
                              << "FFFFFFFE"
                              << "-2"
                              << "FFFFFFFE" << 1;
    // The decimal already reads 2748, so the write is silent, no change is signalled, and "abc"
    // stays as typed.
    QTest::newRow("same value stops the chain") << "2748"
                                                << "abc"
                                                << "2748"
                                                << "abc" << 0;
    QTest::newRow("same value, leading zero") << "2748"
                                              << "0abc"
                                              << "2748"
                                              << "0abc" << 0;
    // The form's decimal 537133569 is 0x20040201, the site hex text the Mode 1 rows start from; a
    // text that is not hex leaves it alone.
    QTest::newRow("not hex") << ""
                             << "zz"
                             << "537133569"
                             << "zz" << 0;
}

// Two spies separate the two ways the decimal field can react: a text change, which drives the
// write-back, and an exit, which must not happen because focus never reaches it.
void TestIdEntry::mode1SiteChain()
{
    QFETCH(QString, decimalBefore);
    QFETCH(QString, typed);
    QFETCH(QString, decimal);
    QFETCH(QString, hex);
    QFETCH(int, changes);
    showPage(1);
    auto *siteDec = find(QStringLiteral("edSSiteDec1"));
    // The preset is applied before the spies are attached, so it is not counted among the changes.
    if (!decimalBefore.isEmpty()) siteDec->setText(decimalBefore);
    QSignalSpy changed(siteDec, &QLineEdit::textChanged);
    QSignalSpy exited(EditExit::of(siteDec), &EditExit::exited);

    type(QStringLiteral("edSSite1"), typed);
    leave(QStringLiteral("edSSite1"));
    QCOMPARE(siteDec->text(), decimal);
    QCOMPARE(find(QStringLiteral("edSSite1"))->text(), hex);
    // Qt's own rule, on which the chain relies: setting the text a field
    // already holds is silent; a conversion never counts as leaving.
    QCOMPARE(changed.count(), changes);
    QCOMPARE(exited.count(), 0);
    // The data pair is a separate chain; its form value 00000001 must survive a site conversion.
    QCOMPARE(find(QStringLiteral("edSData1"))->text(), QStringLiteral("00000001"));
}

// Unlike the other entry fields, the Mode 1 site decimal converts on every text change and not
// only on leaving, so each key is checked as it lands.
void TestIdEntry::siteDecimalConvertsWhileTyped()
{
    showPage(1);
    auto *siteDec = find(QStringLiteral("edSSiteDec1"));
    auto *site = find(QStringLiteral("edSSite1"));
    QTest::mouseClick(siteDec, Qt::LeftButton);
    // Selecting all first lets the first Backspace empty the field in one key.
    siteDec->selectAll();

    // Each step: a key, then what the site hex field shows. Texts that do
    // not parse (empty, a lone sign or prefix) leave it as it was.
    const QList<QPair<int, QString>> steps = {
        {Qt::Key_Backspace, "20040201"},
        {'-', "20040201"},
        {'1', "FFFFFFFF"},
        {'0', "FFFFFFF6"},
        {Qt::Key_Backspace, "FFFFFFFF"},
        {Qt::Key_Backspace, "FFFFFFFF"},
        {Qt::Key_Backspace, "FFFFFFFF"},
        {'$', "FFFFFFFF"},
        {'1', "00000001"},
        {'f', "0000001F"},
        {' ', "0000001F"},
    };
    for (const auto &[key, expected] : steps) {
        // Printable ASCII from space to ~ is typed as text, because Qt key codes for those
        // characters equal the characters. Key_Backspace is 0x01000003, outside that range, so it
        // goes through keyClick.
        if (key >= Qt::Key_Space && key <= '~')
            QTest::keyClicks(siteDec, QString(QChar(key)));
        else
            QTest::keyClick(siteDec, Qt::Key(key));
        // The message shows both fields, so a failure shows which intermediate text gave the wrong
        // hex.
        QVERIFY2(site->text() == expected,
                 qPrintable(siteDec->text() + QStringLiteral(" -> ") + site->text()));
    }
    QCOMPARE(siteDec->text(), QStringLiteral("$1f "));
    QVERIFY(m_rig->beeper.tones().empty());
}

// Leaving a Mode 2 field runs the Mode 1 exit handler of the same part: site runs the Mode 1 site
// chain, data the Mode 1 data conversion, each on the Mode 1 field texts.
void TestIdEntry::mode2FieldsRunMode1Handlers_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<Texts>("mode1Before");
    QTest::addColumn<Texts>("mode1After");

    // The site row converts only the Mode 1 site (abc to 2748 and back to 00000ABC); the data
    // decimal keeps its form value 1.
    QTest::newRow("site") << "edSSite2"
                          << "ff" << Texts{{"edSSite1", "abc"}, {"edSData1", "FFFFFFFF"}}
                          << Texts{{"edSSiteDec1", "2748"},
                                   {"edSSite1", "00000ABC"},
                                   {"edSDataDec1", "1"},
                                   {"edSData1", "FFFFFFFF"}};
    // The data row converts FFFFFFFF to the signed -1 while the site fields keep 537133569 and
    // "abc".
    QTest::newRow("data") << "edSData2"
                          << "ff" << Texts{{"edSSite1", "abc"}, {"edSData1", "FFFFFFFF"}}
                          << Texts{{"edSSiteDec1", "537133569"},
                                   {"edSSite1", "abc"},
                                   {"edSDataDec1", "-1"},
                                   {"edSData1", "FFFFFFFF"}};
}

void TestIdEntry::mode2FieldsRunMode1Handlers()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(Texts, mode1Before);
    QFETCH(Texts, mode1After);
    // The Mode 1 texts are set while their page is hidden and unfocused, so no exit runs before
    // the Mode 2 field is left.
    for (const auto &[name, text] : mode1Before)
        find(name)->setText(text);
    showPage(2);

    type(field, typed);
    leave(field);
    for (const auto &[name, text] : mode1After)
        QVERIFY2(find(name)->text() == text, qPrintable(name + " " + find(name)->text()));
    // The Mode 2 fields themselves are neither converted nor loaded.
    QCOMPARE(find(field)->text(), typed);
    // Both card fields keep their form values, which shows the exit did not load them.
    QCOMPARE(find(QStringLiteral("edWSite2"))->text(), QStringLiteral("0020040201"));
    QCOMPARE(find(QStringLiteral("edWData2"))->text(), QStringLiteral("0000000001"));
}

// limit is the number of characters the operator may type into the target; the program itself may
// write longer texts there.
void TestIdEntry::longTextsKeepTypingLimit_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("button"); // puts the source's text into the target; empty:
                                         // leaving the source converts it
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("longTyped");
    QTest::addColumn<QString>("longText");
    QTest::addColumn<QString>("shortTyped");
    QTest::addColumn<QString>("shortText");
    QTest::addColumn<int>("limit");

    // 256 converts to "100", three characters against a limit of two.
    QTest::newRow("Mode 0 site 256") << 0 << "edSSiteDec0"
                                     << ""
                                     << "edSSite0"
                                     << "256"
                                     << "100"
                                     << "255"
                                     << "FF" << 2;
    // -2147483648 has eleven characters against a limit of ten; 7fffffff gives 2147483647, exactly
    // ten.
    QTest::newRow("Mode 1 site lowest") << 1 << "edSSite1"
                                        << ""
                                        << "edSSiteDec1"
                                        << "80000000"
                                        << "-2147483648"
                                        << "7fffffff"
                                        << "2147483647" << 10;
    QTest::newRow("Mode 1 data lowest") << 1 << "edSData1"
                                        << ""
                                        << "edSDataDec1"
                                        << "80000000"
                                        << "-2147483648"
                                        << "1"
                                        << "1" << 10;
    // Twelve characters read are loaded into a field that takes eight when typed.
    QTest::newRow("Mode 3 long read text loaded") << 3 << "edR0Site3"
                                                  << "btnLoad3"
                                                  << "edS0Site3"
                                                  << "0123456789AB"
                                                  << "0123456789AB"
                                                  << "CAFEF00D"
                                                  << "CAFEF00D" << 8;
}

void TestIdEntry::longTextsKeepTypingLimit()
{
    QFETCH(int, page);
    QFETCH(QString, source);
    QFETCH(QString, button);
    QFETCH(QString, target);
    QFETCH(QString, longTyped);
    QFETCH(QString, longText);
    QFETCH(QString, shortTyped);
    QFETCH(QString, shortText);
    QFETCH(int, limit);
    showPage(page);
    // Captures by reference and uses the current row's values; leave needs focus in the source,
    // which the preceding type provides.
    const auto putIntoTarget = [&] {
        if (button.isEmpty())
            leave(source);
        else
            QTest::mouseClick(find<QPushButton>(button), Qt::LeftButton);
    };

    // A text of the program is shown in full, also beyond the typing limit,
    // and the load carries it on as it stands.
    type(source, longTyped);
    putIntoTarget();
    QCOMPARE(find(target)->text(), longText);
    // Only Mode 0 has a decimal entry whose conversion is then loaded; "100" reaches the card
    // field unclipped.
    if (page == 0) {
        QTest::mouseClick(find<QPushButton>(QStringLiteral("btnLoad0")), Qt::LeftButton);
        QCOMPARE(find(QStringLiteral("edWSite0"))->text(), QStringLiteral("100"));
    }

    // While it stands the operator may shorten it, but whatever leaves the
    // field longer than the limit without shortening it is refused: a
    // character added, one typed over, one put back after a deletion.
    QLineEdit *edit = find(target);
    QTest::mouseClick(edit, Qt::LeftButton);
    // Appending at the end would make the text longer still, so the key is dropped.
    QTest::keyClick(edit, Qt::Key_End);
    QTest::keyClick(edit, Qt::Key_1);
    QCOMPARE(edit->text(), longText);
    QTest::keyClick(edit, Qt::Key_Home);
    // Shift+Right selects the first character; typing over it keeps the length above the limit and
    // is refused too.
    QTest::keyClick(edit, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(edit, Qt::Key_2);
    QCOMPARE(edit->text(), longText);
    QTest::keyClick(edit, Qt::Key_End);
    QTest::keyClick(edit, Qt::Key_Backspace);
    // Deleting one character shortens the text and is allowed even where the result is still over
    // the limit, as with the twelve characters of the Mode 3 row.
    QCOMPARE(edit->text(), longText.chopped(1));
    QTest::keyClick(edit, Qt::Key_1);
    // Putting a character back would return to the refused length; in the Mode 0 row "10" is at
    // the limit of two, so "101" is refused.
    QCOMPARE(edit->text(), longText.chopped(1));
    edit->selectAll();
    // Typing over the whole selection shortens the text to one character, after which typing stops
    // at the limit: with limit 2, five ones leave "11".
    QTest::keyClicks(edit, QString(limit + 3, QLatin1Char('1')));
    QCOMPARE(edit->text(), QString(limit, QLatin1Char('1')));

    // Once a shorter text is written the operator is held to the limit again.
    type(source, shortTyped);
    putIntoTarget();
    QCOMPARE(find(target)->text(), shortText);
    QTest::mouseClick(find(target), Qt::LeftButton);
    find(target)->selectAll();
    QTest::keyClicks(find(target), QString(limit + 3, QLatin1Char('1')));
    QCOMPARE(find(target)->text(), QString(limit, QLatin1Char('1')));
}

// Every row expects exactly one tone; beepMs is its second value, 300 for the Mode 1 read load and
// 100 for all others.
void TestIdEntry::loads_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("button");
    QTest::addColumn<Texts>("before");
    QTest::addColumn<Texts>("after");
    QTest::addColumn<int>("beepMs");

    // Mode 0 loads normalise: the site is upper-cased and the data padded to eight digits.
    QTest::newRow("Mode 0 both parts")
        << 0 << "btnLoad0" << Texts{{"edSSite0", "ab"}, {"edSData0", "12"}}
        << Texts{{"edWSite0", "AB"}, {"edWData0", "00000012"}} << 100;
    // A part that does not parse leaves its card field as it was (01, 00000001) while the other
    // part still loads.
    QTest::newRow("Mode 0 site does not parse")
        << 0 << "btnLoad0" << Texts{{"edSSite0", "zz"}, {"edSData0", "12"}}
        << Texts{{"edWSite0", "01"}, {"edWData0", "00000012"}} << 100;
    QTest::newRow("Mode 0 data does not parse")
        << 0 << "btnLoad0" << Texts{{"edSSite0", "7"}, {"edSData0", "9 2"}}
        << Texts{{"edWSite0", "07"}, {"edWData0", "00000001"}} << 100;
    // Nothing parses, since the empty site and the 0x prefix are both refused, yet the button
    // still sounds its tone.
    QTest::newRow("Mode 0 nothing parses, still beeps")
        << 0 << "btnLoad0" << Texts{{"edSSite0", ""}, {"edSData0", "0x12"}}
        << Texts{{"edWSite0", "01"}, {"edWData0", "00000001"}} << 100;
    QTest::newRow("Mode 1 both eight digits")
        << 1 << "btnLoad1" << Texts{{"edSSite1", "abc"}, {"edSData1", "FFFFFFFF"}}
        << Texts{{"edWSite1", "00000ABC"}, {"edWData1", "FFFFFFFF"}} << 100;
    QTest::newRow("Mode 1 site does not parse")
        << 1 << "btnLoad1" << Texts{{"edSSite1", "1 2"}, {"edSData1", "ff"}}
        << Texts{{"edWSite1", "20040201"}, {"edWData1", "000000FF"}} << 100;
    // Mode 2 loads copy the text as it stands, with no parsing, padding or case change.
    QTest::newRow("Mode 2 copied as typed")
        << 2 << "btnLoad2" << Texts{{"edSSite2", "12"}, {"edSData2", "abc"}}
        << Texts{{"edWSite2", "12"}, {"edWData2", "abc"}} << 100;
    QTest::newRow("Mode 2 not hex copied too")
        << 2 << "btnLoad2" << Texts{{"edSSite2", "zz 1"}, {"edSData2", ""}}
        << Texts{{"edWSite2", "zz 1"}, {"edWData2", ""}} << 100;
    // The read fields start at 00 and 00000000, so reading before any card writes those.
    QTest::newRow("Read ID Mode 0 before any card")
        << 0 << "btnRead0" << Texts{} << Texts{{"edWSite0", "00"}, {"edWData0", "00000000"}} << 100;
    // Read loads copy the read text verbatim; lower-case "3c" stays lower case.
    QTest::newRow("Read ID Mode 0 as read")
        << 0 << "btnRead0" << Texts{{"edRSite0", "3c"}, {"edRData0", "0012ABCD"}}
        << Texts{{"edWSite0", "3c"}, {"edWData0", "0012ABCD"}} << 100;
    QTest::newRow("Read ID Mode 1 beeps longer")
        << 1 << "btnRead1" << Texts{{"edRSite1", "12345678"}, {"edRData1", "9ABCDEF0"}}
        << Texts{{"edWSite1", "12345678"}, {"edWData1", "9ABCDEF0"}} << 300;
    QTest::newRow("Read ID Mode 2")
        << 2 << "btnRead2" << Texts{{"edRSite2", "0102030405"}, {"edRData2", "0A0B0C0D0E"}}
        << Texts{{"edWSite2", "0102030405"}, {"edWData2", "0A0B0C0D0E"}} << 100;
}

// Sources are set while their page may be hidden; the click then comes on the shown page, as the
// button needs.
void TestIdEntry::loads()
{
    QFETCH(int, page);
    QFETCH(QString, button);
    QFETCH(Texts, before);
    QFETCH(Texts, after);
    QFETCH(int, beepMs);
    for (const auto &[name, text] : before)
        find(name)->setText(text);
    showPage(page);

    QTest::mouseClick(find<QPushButton>(button), Qt::LeftButton);
    for (const auto &[name, text] : after)
        QVERIFY2(find(name)->text() == text, qPrintable(name + " " + find(name)->text()));
    // The set and read fields are sources only.
    for (const auto &[name, text] : before)
        QCOMPARE(find(name)->text(), text);
    // Comparing the whole vector proves there was exactly one tone, so a missing or doubled beep
    // fails.
    QCOMPARE(m_rig->beeper.tones(), (std::vector<Tone>{{1000, beepMs}}));
}

// Each row types 255 into a decimal entry and loads before or after focus leaves it.
void TestIdEntry::loadWithoutLeaving_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("decimal");
    QTest::addColumn<bool>("accessKey"); // Alt+L, or a mouse click on the button
    QTest::addColumn<QString>("cardField");
    QTest::addColumn<QString>("cardText");

    // Alt+L keeps the focus, so 255 is never converted and the load carries the hex field's old
    // text, not FF.
    QTest::newRow("Alt+L in Mode 0 site") << 0 << "edSSiteDec0" << true << "edWSite0"
                                          << "00";
    QTest::newRow("Alt+L in Mode 0 data") << 0 << "edSDataDec0" << true << "edWData0"
                                          << "00000001";
    QTest::newRow("Alt+L in Mode 1 data") << 1 << "edSDataDec1" << true << "edWData1"
                                          << "00000001";
    // A click moves focus to the button, so 255 converts to FF before the load copies it.
    QTest::newRow("click after Mode 0 site") << 0 << "edSSiteDec0" << false << "edWSite0"
                                             << "FF";
    QTest::newRow("click after Mode 1 data") << 1 << "edSDataDec1" << false << "edWData1"
                                             << "000000FF";
}

void TestIdEntry::loadWithoutLeaving()
{
    QFETCH(int, page);
    QFETCH(QString, decimal);
    QFETCH(bool, accessKey);
    QFETCH(QString, cardField);
    QFETCH(QString, cardText);
    showPage(page);

    type(decimal, QStringLiteral("255"));
    if (accessKey) {
        // The access key is sent to the focused field, as the operator presses it while typing.
        QTest::keyClick(find(decimal), Qt::Key_L, Qt::AltModifier);
        // The access key's click lands after the button's press animation.
        QTRY_COMPARE(m_rig->beeper.tones().size(), std::size_t(1));
        // The access key must not take the focus away, or the decimal field would convert after
        // all.
        QVERIFY(find(decimal)->hasFocus());
    } else {
        // Clicking the button takes the focus, so the entry converts first.
        QTest::mouseClick(find<QPushButton>(page == 0 ? "btnLoad0" : "btnLoad1"), Qt::LeftButton);
    }
    QCOMPARE(find(cardField)->text(), cardText);
    // The tone is checked after the card field, so one load gives exactly one beep on either path.
    QCOMPARE(m_rig->beeper.tones(), (std::vector<Tone>{{1000, 100}}));
}

// QTEST_MAIN supplies main with a GUI application, which the focus and key tests need; the moc
// include is required because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestIdEntry)
#include "tst_identry.moc"
