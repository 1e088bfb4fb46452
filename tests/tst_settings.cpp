// The settings kept in real store files: what a start reads (the port and
// line settings with their repairs, the Mode 1 card format by rules of its
// own), and a save writing only its two values. No window: the window's own
// use of a keeper is checked in tst_window.

#include "app/settingskeeper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Key header under which CommNo, BaudRate and the Mode 1 constants are looked up; the test rows
// build store files by appending value lines after it.
const QByteArray kHeader = "[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite]\n";
// A separate key below the settings key, holding one port map entry. As the "only the port map"
// row shows, it gives no port or line settings on its own, and saves must leave it where it
// stands.
const QByteArray kPorts = "[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite\\Ports]\n"
                          "\"COM3\"=\"/dev/ttyUSB0\"\n";
// Line settings expected whenever the load falls back to its defaults, or BaudRate is shorter than
// 10 characters.
const QString kDefaultLine = QStringLiteral("19200,e,8,1");

// The keepers made in these tests find their store through this environment variable. encodeName
// turns the path into the bytes the file system uses.
void UseStore(const QString &path)
{
    qputenv("ORVEL_CARD_WRITE_STORE", QFile::encodeName(path));
}

// Writes exactly these bytes, replacing any old content. A failed open or a short write aborts the
// whole run through qFatal, because every later comparison would rest on a file that is not there.
void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A file that cannot be opened reads as an empty array. QByteArray compares null and empty as
// equal, so a missing file matches a null "after" column.
QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Mode 0444, the mode named in the read-only problem text. kReadWrite gives the owner read and
// write back so the temporary folder can be removed afterwards.
const auto kReadOnly = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
const auto kReadWrite = QFile::ReadOwner | QFile::WriteOwner;

} // namespace

// Qt Test calls init before each test function and before each data row, so every row gets a store
// path of its own.
class TestSettings : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void load_data();
    void load();
    void save_data();
    void save();
    void saveToUnwritablePath();
    void mode1Format_data();
    void mode1Format();
    void notRegularStore_data();
    void notRegularStore();

  private:
    // Lives as long as the test object and holds every case folder. Its contents are removed only
    // when the object is destroyed.
    QTemporaryDir m_dir;
    // Store path of the current row, set by init and read by each test body.
    QString m_path;
    // Counts init calls, so folder names run case1, case2, ... and are not reused within a run.
    int m_case = 0;
};

// Makes the folder but not the file: a row that writes nothing tests the "no file" start. For
// example, the third init gives case3/settings.reg.
void TestSettings::init()
{
    m_path = m_dir.filePath(QStringLiteral("case%1/settings.reg").arg(++m_case));
    QVERIFY(QDir().mkpath(QFileInfo(m_path).path()));
    UseStore(m_path);
}

void TestSettings::load_data()
{
    // A null QByteArray means no file. QByteArray("") is not null, so the "empty file" row does
    // create a zero-byte file.
    QTest::addColumn<QByteArray>("file"); // null: no store file at all
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("problem"); // why the defaults were taken; %P%: the store's path
    QTest::addColumn<QString>("note");    // a BaudRate not used as written; %P% as above

    const QByteArray good = "\"BaudRate\"=\"9600,n,8,1\"\n";
    QTest::newRow("no file") << QByteArray() << false << 1 << kDefaultLine << QString()
                             << QString();
    QTest::newRow("empty file") << QByteArray("") << false << 1 << kDefaultLine << QString()
                                << QString();
    QTest::newRow("no key") << QByteArray("[HKEY_LOCAL_MACHINE\\Software\\Other]\n"
                                          "\"CommNo\"=dword:00000005\n")
                            << false << 1 << kDefaultLine << QString() << QString();
    QTest::newRow("only the port map")
        << kPorts << false << 1 << kDefaultLine << QString() << QString();
    QTest::newRow("key without values")
        << kHeader << false << 1 << kDefaultLine << QString() << QString();
    QTest::newRow("port 3 and line settings")
        << (kHeader + "\"CommNo\"=dword:00000003\n" + good) << false << 3 << "9600,n,8,1"
        << QString() << QString();
    QTest::newRow("CommNo 0") << (kHeader + "\"CommNo\"=dword:00000000\n" + good) << false << 1
                              << "9600,n,8,1" << QString() << QString();
    // 0xfffffff6 read as a signed 32-bit value is -10. Like 0 it falls back to port 1, while
    // BaudRate from the same key is still used.
    QTest::newRow("CommNo negative") << (kHeader + "\"CommNo\"=dword:fffffff6\n" + good) << false
                                     << 1 << "9600,n,8,1" << QString() << QString();
    // 0x10 = 16.
    QTest::newRow("CommNo 16") << (kHeader + "\"CommNo\"=dword:00000010\n" + good) << false << 16
                               << "9600,n,8,1" << QString() << QString();
    // 0x14 = 20 is returned unchanged, even though the row name says it lies beyond the selector.
    QTest::newRow("CommNo 20 kept, beyond the selector")
        << (kHeader + "\"CommNo\"=dword:00000014\n" + good) << false << 20 << "9600,n,8,1"
        << QString() << QString();
    // A missing BaudRate gives the default line alone. The port from CommNo still stands, and no
    // problem or note is raised.
    QTest::newRow("CommNo 5 without BaudRate") << (kHeader + "\"CommNo\"=dword:00000005\n") << false
                                               << 5 << kDefaultLine << QString() << QString();
    QTest::newRow("BaudRate without CommNo")
        << (kHeader + good) << false << 1 << "9600,n,8,1" << QString() << QString();
    // A text of 10 characters is used unread, and the port keeps its line
    // state; the line says so.
    const QString keeps = QStringLiteral(
        " is not line settings such as \"19200,e,8,1\" (baud, parity n, e, o, m or s, data bits "
        "5 to 8, stop bits 1, 1.5 or 2); the port keeps the line state it has");
    QTest::newRow("BaudRate of 10 characters kept")
        << (kHeader + "\"CommNo\"=dword:00000002\n\"BaudRate\"=\"x,y,z,1234\"\n") << false << 2
        << "x,y,z,1234" << QString()
        << QStringLiteral("settings store %P%, line 3: BaudRate \"x,y,z,1234\"") + keeps;
    QTest::newRow("BaudRate with parity x kept")
        << (kHeader + "\"BaudRate\"=\"19200,x,8,1\"\n") << false << 1 << "19200,x,8,1" << QString()
        << QStringLiteral("settings store %P%, line 2: BaudRate \"19200,x,8,1\"") + keeps;
    QTest::newRow("BaudRate with 9 data bits kept")
        << (kHeader + "; fast\n\"BaudRate\"=\"115200,e,9,1\"\n\"CommNo\"=dword:00000004\n") << false
        << 4 << "115200,e,9,1" << QString()
        << QStringLiteral("settings store %P%, line 3: BaudRate \"115200,e,9,1\"") + keeps;
    // "9600,n,8" has 8 characters, below the limit of 10. It is replaced by the default with a
    // note, while the problem stays empty and port 2 is kept.
    QTest::newRow("BaudRate of 8 characters replaced")
        << (kHeader + "\"CommNo\"=dword:00000002\n\"BaudRate\"=\"9600,n,8\"\n") << false << 2
        << kDefaultLine << QString()
        << QStringLiteral("settings store %P%, line 3: BaudRate \"9600,n,8\" is shorter than 10 "
                          "characters and counts as missing; 19200,e,8,1 is used instead");
    QTest::newRow("BaudRate empty replaced")
        << (kHeader + "\"CommNo\"=dword:00000002\n\"BaudRate\"=\"\"\n") << false << 2
        << kDefaultLine << QString()
        << QStringLiteral("settings store %P%, line 3: BaudRate \"\" is shorter than 10 "
                          "characters and counts as missing; 19200,e,8,1 is used instead");
    // A type error is a problem, not a note. It discards both values: BaudRate is valid here, yet
    // the default line is used.
    QTest::newRow("CommNo as text: both defaults")
        << (kHeader + "\"CommNo\"=\"5\"\n" + good) << false << 1 << kDefaultLine
        << QStringLiteral("settings store %P%, line 2: the value CommNo is not an integer such as "
                          "dword:00000001")
        << QString();
    // 0x4b00 is 19200, but as a dword it has the wrong type for BaudRate, so both defaults are
    // taken.
    QTest::newRow("BaudRate as integer: both defaults")
        << (kHeader + "\"CommNo\"=dword:00000005\n\"BaudRate\"=dword:00004b00\n") << false << 1
        << kDefaultLine
        << QStringLiteral("settings store %P%, line 3: the value BaudRate is not a text such as "
                          "\"19200,e,8,1\"")
        << QString();
    QTest::newRow("malformed file: both defaults")
        << (kHeader + "\"CommNo\"=dword:00000005\n" + good + "oops\n") << false << 1 << kDefaultLine

        << QStringLiteral("settings store %P%, line 4: expected a key header [...], a value "
                          "\"name\"=dword:... or \"name\"=\"text\", a comment starting with ';', "
                          "or a blank line")
        << QString();
    // A store that can only be read is refused as a whole, even with valid values. The problem
    // says it will not be written.
    QTest::newRow("read-only file: both defaults")
        << (kHeader + "\"CommNo\"=dword:00000005\n" + good) << true << 1 << kDefaultLine
        << QStringLiteral("settings store %P% is read-only (mode 0444), so it is never written")
        << QString();
    // Matching of the key path and of value names ignores case, and CR LF line ends are read the
    // same as LF.
    QTest::newRow("key and names in other case")
        << QByteArray("[hkey_local_machine\\SOFTWARE\\orvel\\orcardwrite]\r\n"
                      "\"commno\"=dword:00000007\r\n\"BAUDRATE\"=\"9600,n,8,1\"\r\n")
        << false << 7 << "9600,n,8,1" << QString() << QString();
}

void TestSettings::load()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, readOnly);
    QFETCH(int, port);
    QFETCH(QString, line);
    QFETCH(QString, problem);
    QFETCH(QString, note);

    // Only a non-null file column writes a store, so "no file" rows leave the path absent.
    if (!file.isNull()) WriteFile(m_path, file);
    // Set after writing, because WriteFile cannot open a 0444 file.
    if (readOnly) QVERIFY(QFile::setPermissions(m_path, kReadOnly));

    QStringList notes;
    // The second constructor argument collects each note as one string. The row's note column
    // expects at most one.
    StoreSettingsKeeper keeper({}, [&notes](const QString &text) { notes << text; });
    const cards::SettingsKeeper::Loaded loaded = keeper.Load();
    QCOMPARE(loaded.settings.portNumber, port);
    QCOMPARE(QString::fromStdString(loaded.settings.lineSettings), line);
    // replace changes the fetched copy in place. This substitutes the real store path for %P%
    // before comparing.
    QCOMPARE(QString::fromStdString(loaded.problem),
             problem.replace(QStringLiteral("%P%"), m_path));
    QCOMPARE(notes, note.isEmpty() ? QStringList()
                                   : QStringList{note.replace(QStringLiteral("%P%"), m_path)});
    // Reading never writes.
    QCOMPARE(QFile::exists(m_path), !file.isNull());
    // Byte for byte: the load must not rewrite line ends, case or comments.
    if (!file.isNull()) QCOMPARE(ReadFile(m_path), file);
    // Restores write permission so the temporary folder can delete the file.
    if (readOnly) QFile::setPermissions(m_path, kReadWrite);
}

void TestSettings::save_data()
{
    QTest::addColumn<QByteArray>("before"); // null: no file
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QByteArray>("after"); // null: no file
    QTest::addColumn<bool>("refused");     // the save says why it did not happen

    // Port 7 and "9600,n,8,1" are saved.
    const QByteArray values = "\"CommNo\"=dword:00000007\n\"BaudRate\"=\"9600,n,8,1\"\n";
    const QByteArray comment = "; kept as it is\n";

    // A fresh file starts with a comment line, followed by the key header and the two values.
    QTest::newRow("no file: created with the key")
        << QByteArray() << false << QByteArray("; ORVEL Card Write settings\n" + kHeader + values)
        << false;
    // With no settings key present, a blank line and the key are appended after the existing
    // content, which is kept as it is.
    QTest::newRow("only the port map: key added behind it")
        << QByteArray(comment + kPorts) << false
        << QByteArray(comment + kPorts + "\n" + kHeader + values) << false;
    // Values go straight under the existing header, before the blank line and the port map key.
    QTest::newRow("key without values: values added in the key")
        << QByteArray(kHeader + "\n" + kPorts) << false
        << QByteArray(kHeader + values + "\n" + kPorts) << false;
    // Each old value is overwritten on its own line. Their order, the foreign "Other" value and
    // the blank line are kept.
    QTest::newRow("old values replaced where they stand")
        << QByteArray(comment + kHeader + "\"BaudRate\"=\"38400,n,8,1\"\n\"Other\"=\"x\"\n" +
                      "\"CommNo\"=dword:00000002\n\n" + kPorts)
        << false
        << QByteArray(comment + kHeader + "\"BaudRate\"=\"9600,n,8,1\"\n\"Other\"=\"x\"\n" +
                      "\"CommNo\"=dword:00000007\n\n" + kPorts)
        << false;
    // A text CommNo is replaced by a dword on the same line, and the missing BaudRate is added
    // after it.
    QTest::newRow("CommNo of the wrong type replaced")
        << QByteArray(kHeader + "\"CommNo\"=\"2\"\n") << false
        << QByteArray(kHeader + "\"CommNo\"=dword:00000007\n\"BaudRate\"=\"9600,n,8,1\"\n")
        << false;
    // New and rewritten lines take the file's CR LF line ends.
    QTest::newRow("CR LF file keeps its line ends")
        << QByteArray("[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite]\r\n"
                      "\"CommNo\"=dword:00000002\r\n")
        << false
        << QByteArray("[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite]\r\n"
                      "\"CommNo\"=dword:00000007\r\n\"BaudRate\"=\"9600,n,8,1\"\r\n")
        << false;
    const QByteArray bad = kHeader + "\"CommNo\"=dword:00000002\nnot a line\n";
    // Refused rows must leave the bytes unchanged and return a reason.
    QTest::newRow("malformed file left alone") << bad << false << bad << true;
    const QByteArray locked = kHeader + "\"CommNo\"=dword:00000002\n";
    QTest::newRow("read-only file left alone") << locked << true << locked << true;
}

void TestSettings::save()
{
    QFETCH(QByteArray, before);
    QFETCH(bool, readOnly);
    QFETCH(QByteArray, after);
    QFETCH(bool, refused);

    if (!before.isNull()) WriteFile(m_path, before);
    if (readOnly) QVERIFY(QFile::setPermissions(m_path, kReadOnly));
    // Built without a note sink, since only the file and the returned reason are checked.
    StoreSettingsKeeper keeper;
    cards::Settings settings;
    settings.portNumber = 7;
    settings.lineSettings = "9600,n,8,1";
    // An empty string means the save happened; otherwise the string gives the reason it did not.
    const std::string problem = keeper.Save(settings);
    QCOMPARE(QFile::exists(m_path), !after.isNull());
    QCOMPARE(ReadFile(m_path), after);
    QCOMPARE(problem.empty(), !refused);
    // Done before the reload below, which must read the file.
    if (readOnly) QFile::setPermissions(m_path, kReadWrite);

    // What was saved is what the next start reads.
    if (!refused) {
        // The same keeper loads again, so a save followed by a load in one session has to agree
        // with the file.
        const cards::Settings next = keeper.Load().settings;
        QCOMPARE(next.portNumber, 7);
        QCOMPARE(next.lineSettings, std::string("9600,n,8,1"));
    }
}

void TestSettings::saveToUnwritablePath()
{
    // The store's folder cannot exist: a plain file stands in its place.
    const QString blocker = m_dir.filePath(QStringLiteral("blocker"));
    // The path below uses this file as a folder, so neither Load nor Save can create the store.
    WriteFile(blocker, "not a folder\n");
    const QString path = blocker + QStringLiteral("/settings.reg");
    UseStore(path);
    StoreSettingsKeeper keeper;
    // A store that cannot exist loads like a missing one, falling back to port 1.
    QCOMPARE(keeper.Load().settings.portNumber, 1);
    // The returned reason is not checked here. Only the file system is: no store appears and the
    // blocking file keeps its bytes.
    keeper.Save(cards::Settings{});
    QVERIFY(!QFile::exists(path));
    QCOMPARE(ReadFile(blocker), QByteArray("not a folder\n"));
}

// The Mode 1 constants: read with the settings but by rules of their own.
void TestSettings::mode1Format_data()
{
    QTest::addColumn<QByteArray>("file"); // null: no store file at all
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<int>("check1");
    QTest::addColumn<int>("check2");
    QTest::addColumn<bool>("marker1");
    QTest::addColumn<int>("port");
    // A substring of the one note expected, or empty when no notes may appear.
    QTest::addColumn<QString>("warning"); // pattern of the one warning expected; empty: none

    // The port and line base shared by the Mode 1 rows. Port 5 shows whether those settings were
    // still read.
    const QByteArray port5 = kHeader + "\"CommNo\"=dword:00000005\n";
    const QByteArray set = "\"Mode1Check1\"=dword:0000005a\n\"Mode1Check2\"=dword:000000a5\n"
                           "\"Mode1Marker1\"=dword:00000001\n";
    // Copies port5 + set and replaces every occurrence of from with to, giving one faulty variant
    // per row.
    const auto with = [&](const QByteArray &from, const QByteArray &to) {
        QByteArray out = port5 + set;
        return out.replace(from, to);
    };
    // Without any store, the constants are 0x3C and 0xC3 and the marker is false.
    QTest::newRow("no file") << QByteArray() << false << 0x3C << 0xC3 << false << 1 << "";
    // Leaving out all three constants raises no warning.
    QTest::newRow("none of them") << port5 << false << 0x3C << 0xC3 << false << 5 << "";
    QTest::newRow("a set") << port5 + set << false << 0x5A << 0xA5 << true << 5 << "";
    QTest::newRow("lowest and highest")
        << QByteArray(port5 + "\"Mode1Check1\"=dword:00000000\n\"Mode1Check2\"=dword:000000ff\n"
                              "\"Mode1Marker1\"=dword:00000000\n")
        << false << 0x00 << 0xFF << false << 5 << "";
    // A partial set is not mixed with the defaults: all three fall back, with one warning that
    // names the missing value.
    QTest::newRow("one missing") << with("\"Mode1Marker1\"=dword:00000001\n", "") << false << 0x3C
                                 << 0xC3 << false << 5 << "Mode1Marker1 missing";
    QTest::newRow("one as text") << with("dword:000000a5", "\"a5\"") << false << 0x3C << 0xC3
                                 << false << 5 << "Mode1Check2 is not an integer";
    // 0x100 = 256 is one above the byte range.
    QTest::newRow("check constant 256") << with("0000005a", "00000100") << false << 0x3C << 0xC3
                                        << false << 5 << "Mode1Check1 = 256 is outside 0..255";
    // 0xffffffff read as signed is -1, which is below the byte range.
    QTest::newRow("check constant negative")
        << with("000000a5", "ffffffff") << false << 0x3C << 0xC3 << false << 5
        << "Mode1Check2 = -1 is outside 0..255";
    QTest::newRow("marker 2") << with("Marker1\"=dword:00000001", "Marker1\"=dword:00000002")
                              << false << 0x3C << 0xC3 << false << 5
                              << "Mode1Marker1 = 2 is outside 0..1";
    // The port and line settings fail on a store that may only be read, or
    // on a CommNo of the wrong type; the card format stands on its own.
    QTest::newRow("read-only store") << port5 + set << true << 0x5A << 0xA5 << true << 1 << "";
    // The CommNo type error makes the port fall back to 1, but the constants are read from the
    // same key anyway.
    QTest::newRow("CommNo as text") << QByteArray(kHeader + "\"CommNo\"=\"5\"\n" + set) << false
                                    << 0x5A << 0xA5 << true << 1 << "";
    // An unreadable file discards everything, the constants included, with no Mode 1 warning of
    // its own.
    QTest::newRow("malformed file")
        << QByteArray(port5 + set + "oops\n") << false << 0x3C << 0xC3 << false << 1 << "";
}

void TestSettings::mode1Format()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, readOnly);
    QFETCH(int, check1);
    QFETCH(int, check2);
    QFETCH(bool, marker1);
    QFETCH(int, port);
    QFETCH(QString, warning);

    if (!file.isNull()) WriteFile(m_path, file);
    if (readOnly) QVERIFY(QFile::setPermissions(m_path, kReadOnly));
    QStringList notes;
    StoreSettingsKeeper keeper({}, [&notes](const QString &line) { notes << line; });
    const cards::Settings settings = keeper.Load().settings;
    // Warnings are matched by substring. For example, "Mode1Check1 = 256 is outside 0..255" must
    // appear inside the one note.
    if (warning.isEmpty()) {
        QCOMPARE(notes, QStringList());
    } else {
        QCOMPARE(notes.size(), 1);
        QVERIFY2(notes[0].contains(warning), qPrintable(notes[0]));
    }
    QCOMPARE(int(settings.mode1.check1), check1);
    QCOMPARE(int(settings.mode1.check2), check2);
    QCOMPARE(settings.mode1.marker1, marker1);
    QCOMPARE(settings.portNumber, port);
    // The return value is ignored. Read-only, missing and malformed stores are skipped below
    // because their save is refused or creates a new file.
    keeper.Save(settings);
    // Saving the port and line settings keeps the constants as they were.
    if (!readOnly && !file.isNull() && !file.contains("oops")) {
        const QByteArray after = ReadFile(m_path);
        for (const char *name : {"Mode1Check1", "Mode1Check2", "Mode1Marker1"}) {
            // Cuts from the first occurrence of the name to just before the next LF. A name that
            // is absent gives an empty array, so "one missing" compares empty with empty.
            const auto line = [&](const QByteArray &bytes) {
                const qsizetype at = bytes.indexOf(name);
                return at < 0 ? QByteArray() : bytes.mid(at, bytes.indexOf('\n', at) - at);
            };
            // The save may rewrite CommNo and BaudRate, but each constant's line must come out
            // unchanged.
            QCOMPARE(line(after), line(file));
        }
    }
    if (readOnly) QFile::setPermissions(m_path, kReadWrite);
}

// Something other than a regular file at the store's path, found at start or
// put there between the start and a connect's save: the defaults are taken
// or nothing is saved, with the reason, and the thing is left alone.
void TestSettings::notRegularStore_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("atStart"); // there at start, or swapped in before the save
    // Text that follows "settings store PATH " in the expected problem. %T% stands for the
    // symbolic link's target path.
    QTest::addColumn<QString>("what"); // after "settings store PATH "; %T%: a link's target

    // Each of the three kinds is tried both ways, giving six rows.
    for (const bool atStart : {true, false}) {
        const char *when = atStart ? "at start" : "before the save";
        QTest::addRow("symlink to a root-only file, %s", when)
            << "symlink" << atStart << "is a symbolic link to %T%, not a regular file";
        QTest::addRow("FIFO, %s", when) << "FIFO" << atStart << "is a FIFO, not a regular file";
        QTest::addRow("character device, %s", when)
            << "character device" << atStart << "is a character device, not a regular file";
    }
}

void TestSettings::notRegularStore()
{
    QFETCH(QString, kind);
    QFETCH(bool, atStart);
    QFETCH(QString, what);
    // A file of its own for each case, readable by the owner only, that a symbolic link row points
    // at. Its bytes must be the same at the end.
    const QString target = m_dir.filePath(QStringLiteral("secret%1").arg(m_case));
    const QByteArray secret = "root:secret\n";
    WriteFile(target, secret);
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner));

    // Puts the chosen kind of object at the store path. It returns an empty string on success, or
    // the system's error text.
    const auto make = [&]() -> QString {
        const QByteArray p = QFile::encodeName(m_path);
        int rc = 0;
        if (kind == QLatin1String("symlink"))
            rc = ::symlink(QFile::encodeName(target).constData(), p.constData());
        else if (kind == QLatin1String("FIFO"))
            rc = ::mkfifo(p.constData(), 0666);
        else
            rc = ::mknod(p.constData(), S_IFCHR | 0666, makedev(1, 3)); // what /dev/null is
        return rc == 0 ? QString() : QString::fromLocal8Bit(std::strerror(errno));
    };
    // Some machines refuse mknod of a character device without privileges, so that row is skipped
    // rather than failed.
    if (atStart) {
        if (const QString why = make(); !why.isEmpty())
            QSKIP(qPrintable(QStringLiteral("this machine refuses to make it: ") + why));
    } else {
        // Starting with a valid regular store means the load succeeds with port 7 before the store
        // is swapped.
        WriteFile(m_path, kHeader + "\"CommNo\"=dword:00000007\n");
    }

    StoreSettingsKeeper keeper;
    const cards::SettingsKeeper::Loaded loaded = keeper.Load();
    // The same reason is expected from Load at start and from Save in both orders.
    const QString problem =
        QStringLiteral("settings store %1 ").arg(m_path) + QString(what).replace("%T%", target);
    if (atStart) {
        QCOMPARE(loaded.settings.portNumber, 1);
        QCOMPARE(QString::fromStdString(loaded.settings.lineSettings), kDefaultLine);
        QCOMPARE(QString::fromStdString(loaded.problem), problem);
    } else {
        QCOMPARE(loaded.settings.portNumber, 7);
        QCOMPARE(QString::fromStdString(loaded.problem), QString());
        // The swap happens between Load and Save, using the same keeper, so the save must check
        // the path again rather than rely on what the load found.
        QVERIFY(QFile::remove(m_path));
        if (const QString why = make(); !why.isEmpty())
            QSKIP(qPrintable(QStringLiteral("this machine refuses to make it: ") + why));
    }

    // lstat does not follow symbolic links, so it records the link, FIFO or device itself, not
    // what it leads to.
    struct stat before
    {
    };
    QVERIFY(::lstat(QFile::encodeName(m_path).constData(), &before) == 0);
    const std::string refused = keeper.Save(loaded.settings);
    struct stat after
    {
    };
    QVERIFY(::lstat(QFile::encodeName(m_path).constData(), &after) == 0);
    // The same inode and mode after the save show the object was neither replaced nor turned into
    // a regular file.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    // Writing through the link would have changed these bytes.
    QCOMPARE(ReadFile(target), secret);
    // The save says why too; the window passes it on only when the start did
    // not say it already (tst_window).
    QCOMPARE(QString::fromStdString(refused), problem);
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
