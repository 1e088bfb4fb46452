// The settings store file: which lines it accepts, what it reads, that a
// save changes only the lines it writes, and that anything at the path that
// is no regular file is refused and left as it is.

#include "app/settingsstore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using store::Error;
using store::SettingsStore;

namespace {

// Exercises SettingsStore and ResolveComPort against real files in temporary folders. Each test
// writes bytes with the helpers below, opens the store with Read or Full access, and checks
// openError, problem and the read and write results. It then compares file bytes, lstat snapshots
// and folder listings, to prove what a refused open or save left untouched. Data-driven tests pair
// a _data table with a body that QFETCHes one row at a time. m_dir is shared by the tests that
// rewrite store.reg, while tests that build links, FIFOs or devices take their own QTemporaryDir,
// so nothing they leave reaches the next row.
const QString kKey = QString::fromLatin1(store::kSettingsKey);

// Always writes the same name, store.reg, truncating it, so each call replaces whatever an earlier
// test left in dir. A failed open or a short write stops the whole run with qFatal, so no test
// ever checks a half-written store.
QString WriteFile(const QTemporaryDir &dir, const QByteArray &bytes)
{
    const QString path = dir.filePath(QStringLiteral("store.reg"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// A missing or unreadable file reads as an empty QByteArray, so a byte comparison also fails when
// the file vanished.
QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The key header the tests write the settings key under; kStoreText adds a CommNo of 3 beneath it,
// giving a small well-formed store.
const QByteArray kHeader = "[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite]\n";
const QByteArray kStoreText = kHeader + "\"CommNo\"=dword:00000003\n";

// encodeName gives the path in the file system's byte encoding, which the POSIX calls below need.
QByteArray Native(const QString &path)
{
    return QFile::encodeName(path);
}

// Unlike WriteFile, it writes any path and reports failure instead of aborting, so tests can
// QVERIFY it and Make can turn it into a reason.
bool WriteAt(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// What a path is, as lstat and readlink see it: enough to tell that nothing
// at it was replaced, rewritten or pointed elsewhere.
QString Snapshot(const QString &path)
{
    struct stat st
    {
    };
    // lstat rather than stat, so a symlink is described as the link itself and not as its target.
    // An absent path gives a fixed word, so a path that appears or disappears between two
    // snapshots also shows as a difference.
    if (::lstat(Native(path).constData(), &st) != 0) return QStringLiteral("absent");
    // A rewrite in place changes size or mtime, and a replacement changes the inode even when the
    // contents are identical. Mode is printed in octal so the file type bits are easy to read.
    QString text = QStringLiteral("mode %1 inode %2 rdev %3 size %4 mtime %5.%6")
                       .arg(st.st_mode, 0, 8)
                       .arg(st.st_ino)
                       .arg(st.st_rdev)
                       .arg(st.st_size)
                       .arg(st.st_mtim.tv_sec)
                       .arg(st.st_mtim.tv_nsec);
    // Adding the link's target means re-pointing a symlink changes the text even when its own
    // metadata matches.
    if (S_ISLNK(st.st_mode)) text += QStringLiteral(" -> ") + QFile::symLinkTarget(path);
    return text;
}

// Hidden and system entries are included, so a leftover temporary file counts even if its name
// starts with a dot.
QStringList FolderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// Makes kind at path: "symlink to a store", "symlink to a root-only file",
// "dangling symlink", "directory", "FIFO", "character device". A symlink
// points at target, which the first two create. Empty on success,
// otherwise the system's reason.
QString Make(const QString &kind, const QString &path, const QString &target)
{
    const QByteArray p = Native(path);
    int rc = 0;
    // The two link kinds that need a target create it first: a valid store, so reading through the
    // link would succeed, and an owner-only file, so writing through the link would show in the
    // target's bytes.
    if (kind == QLatin1String("symlink to a store")) {
        if (!WriteAt(target, kStoreText)) return QStringLiteral("cannot write the target");
    } else if (kind == QLatin1String("symlink to a root-only file")) {
        if (!WriteAt(target, "root:secret\n") ||
            !QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner))
            return QStringLiteral("cannot write the target");
    }
    // The contains test covers all three link kinds. The dangling one gets no target file, so its
    // link names a path that does not exist.
    if (kind.contains(QLatin1String("symlink")))
        rc = ::symlink(Native(target).constData(), p.constData());
    else if (kind == QLatin1String("directory"))
        rc = ::mkdir(p.constData(), 0755);
    else if (kind == QLatin1String("FIFO"))
        rc = ::mkfifo(p.constData(), 0666);
    else if (kind == QLatin1String("character device"))
        rc = ::mknod(p.constData(), S_IFCHR | 0666, makedev(1, 3)); // what /dev/null is
    else
        return QStringLiteral("no such kind: ") + kind;
    // strerror is read right after the failing call, before anything else can change errno. An
    // empty QString means success.
    return rc == 0 ? QString() : QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

// QTest runs the private slots in declaration order, and each slot ending in _data supplies the
// rows for the slot of the same name without it.
class TestStore : public QObject
{
    Q_OBJECT

  private slots:
    void malformed_data();
    void malformed();
    void notRegular_data();
    void notRegular();
    void sizeLimit();
    void swappedBeforeSave_data();
    void swappedBeforeSave();
    void bytesKept_data();
    void bytesKept();
    void reads_data();
    void reads();
    void textRoundTrip();
    void writesNeedFullAccess();
    void saveKeepsModeAndGroup();
    void resolveComPort_data();
    void resolveComPort();

  private:
    // Lives as long as the test object. Tests that write store.reg through WriteFile overwrite
    // each other's file rather than pile up files.
    QTemporaryDir m_dir;
};

// Each row is one bad line and the exact text its problem message must end with. Rows that share a
// message (anyLine, valueForm, digits, text) show which faults the parser groups together: a
// nine-digit dword, a non-hex digit and an empty dword all give digits.
void TestStore::malformed_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("expected"); // what the problem line says was expected

    const QString anyLine = QStringLiteral(
        "expected a key header [...], a value \"name\"=dword:... or \"name\"=\"text\", a comment "
        "starting with ';', or a blank line");
    const QString valueForm = QStringLiteral("expected dword:XXXXXXXX or a quoted text after '='");
    const QString digits = QStringLiteral("expected 1 to 8 hexadecimal digits after dword:");
    const QString text = QStringLiteral(
        "expected one quoted text after '=', ending the line (\\\" and \\\\ are the only escapes)");
    QTest::newRow("garbage") << QByteArray("CommNo=3\n") << anyLine;
    QTest::newRow("unquoted name") << QByteArray("CommNo=dword:00000003\n") << anyLine;
    QTest::newRow("name unterminated")
        << QByteArray("\"CommNo=dword:00000003\n")
        << QStringLiteral("expected the value's name as a quoted text, such as \"CommNo\" (\\\" "
                          "and \\\\ are the only escapes)");
    QTest::newRow("no equals sign") << QByteArray("\"CommNo\" dword:00000003\n")
                                    << QStringLiteral("expected '=' after the value's name");
    QTest::newRow("binary form") << QByteArray("\"CommNo\"=hex:03,00,00,00\n") << valueForm;
    // Nine digits are over the 1-to-8 limit even though the value itself would fit, so the length
    // is checked on the digits, not on the number.
    QTest::newRow("dword of nine digits") << QByteArray("\"CommNo\"=dword:000000003\n") << digits;
    QTest::newRow("dword not hex") << QByteArray("\"CommNo\"=dword:0000000g\n") << digits;
    QTest::newRow("dword empty") << QByteArray("\"CommNo\"=dword:\n") << digits;
    QTest::newRow("decimal number") << QByteArray("\"CommNo\"=3\n") << valueForm;
    QTest::newRow("text unterminated") << QByteArray("\"BaudRate\"=\"19200,e,8,1\n") << text;
    QTest::newRow("text with trailing garbage") << QByteArray("\"BaudRate\"=\"19200\"x\n") << text;
    // The line holds a backslash followed by n inside the text, an escape the format refuses,
    // because only backslash-quote and backslash-backslash are accepted.
    QTest::newRow("unknown escape") << QByteArray("\"BaudRate\"=\"a\\nb\"\n") << text;
    QTest::newRow("header unterminated") << QByteArray("[HKEY_LOCAL_MACHINE\\Software\n")
                                         << QStringLiteral("a key header must end with ']'");
    // Even a header holding only a blank is refused as having no key path.
    QTest::newRow("header empty") << QByteArray("[ ]\n")
                                  << QStringLiteral(
                                         "a key header needs a key path between '[' and ']'");
}

void TestStore::malformed()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, expected);
    // The bad line, the fifth, sits in another key: the whole file still
    // counts as bad, and the problem says where and what was expected.
    const QByteArray bytes =
        kHeader + "\"CommNo\"=dword:00000003\n\n[HKEY_LOCAL_MACHINE\\Other]\n" + line;
    const QString path = WriteFile(m_dir, bytes);
    SettingsStore s = SettingsStore::Open(path, SettingsStore::Access::Full);
    // One bad line makes the whole store unusable. Even the valid CommNo in the first key is not
    // offered, and a Full-access save repeats the same error without touching the bytes.
    QCOMPARE(s.openError(), Error::Malformed);
    QCOMPARE(s.problem(), QStringLiteral("settings store %1, line 5: %2").arg(path, expected));
    QVERIFY(!s.hasKey(kKey));
    QCOMPARE(s.save(), Error::Malformed);
    QCOMPARE(ReadFile(path), bytes);

    // A value ahead of any key header is just as bad.
    const QString early = WriteFile(m_dir, "\"CommNo\"=dword:00000003\n" + kHeader);
    const SettingsStore e = SettingsStore::Open(early, SettingsStore::Access::Read);
    QCOMPARE(e.openError(), Error::Malformed);
    QCOMPARE(e.problem(), QStringLiteral("settings store %1, line 1: a value before the first key "
                                         "header [...]")
                              .arg(early));
}

// The %T% placeholder is replaced in the test body by the target path, which differs for each
// temporary folder.
void TestStore::notRegular_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("what"); // after "settings store PATH "; %T%: the link's target

    const QString notRegular = QStringLiteral(", not a regular file");
    QTest::newRow("symlink to a store")
        << "symlink to a store" << QStringLiteral("is a symbolic link to %T%") + notRegular;
    QTest::newRow("symlink to a root-only file")
        << "symlink to a root-only file"
        << QStringLiteral("is a symbolic link to %T%") + notRegular;
    // Only the dangling link adds a note that its target is missing; the other two name their
    // target without reading it.
    QTest::newRow("dangling symlink")
        << "dangling symlink"
        << QStringLiteral("is a symbolic link to %T% (which does not exist)") + notRegular;
    QTest::newRow("directory") << "directory" << QStringLiteral("is a directory") + notRegular;
    QTest::newRow("FIFO") << "FIFO" << QStringLiteral("is a FIFO") + notRegular;
    QTest::newRow("character device")
        << "character device" << QStringLiteral("is a character device") + notRegular;
}

void TestStore::notRegular()
{
    QFETCH(QString, kind);
    QFETCH(QString, what);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("settings.reg"));
    const QString target = dir.filePath(QStringLiteral("target"));
    // A failure of Make fails the test, except for the character device. mknod needs privileges
    // many machines lack, so that row is skipped instead.
    if (const QString why = Make(kind, path, target); !why.isEmpty()) {
        if (kind == QLatin1String("character device"))
            QSKIP(qPrintable(QStringLiteral("this machine refuses mknod: ") + why));
        QFAIL(qPrintable(why));
    }
    // Confirms that what Make created really is a character device before checking that the store
    // refuses it.
    if (kind == QLatin1String("character device")) {
        struct stat st
        {
        };
        QVERIFY(::lstat(Native(path).constData(), &st) == 0 && S_ISCHR(st.st_mode));
    }
    // Taken before any Open. The path's metadata, the target's bytes and the folder listing must
    // all be identical at the end, so neither access mode may follow, rewrite or replace what
    // stands there, nor leave a file behind.
    const QString before = Snapshot(path);
    const QByteArray targetBefore = ReadFile(target);
    const QStringList entries = FolderEntries(dir.path());
    const QString problem =
        QStringLiteral("settings store %1 ").arg(path) + QString(what).replace("%T%", target);

    // Both access modes must refuse at open with the same problem text. writeInteger and save then
    // repeat that error instead of doing anything.
    for (const auto access : {SettingsStore::Access::Read, SettingsStore::Access::Full}) {
        SettingsStore s = SettingsStore::Open(path, access);
        QCOMPARE(s.openError(), Error::NotRegular);
        QCOMPARE(s.problem(), problem);
        QVERIFY(!s.hasKey(kKey)); // a store behind a link is not read either
        QCOMPARE(s.writeInteger(kKey, QStringLiteral("CommNo"), 4), Error::NotRegular);
        QCOMPARE(s.save(), Error::NotRegular);
    }
    // When the store cannot be used, ResolveComPort falls back on the plain device for port 3,
    // /dev/ttyS2 (port n maps to ttyS n-1).
    QCOMPARE(store::ResolveComPort(path, 3), QStringLiteral("/dev/ttyS2"));

    QCOMPARE(Snapshot(path), before);
    QCOMPARE(ReadFile(target), targetBefore);
    QCOMPARE(FolderEntries(dir.path()), entries);
}

void TestStore::sizeLimit()
{
    // Exactly the limit is still a store; one byte more is refused unread.
    QByteArray bytes = kStoreText;
    // Each filler line is 2 + 77 + 1 = 80 bytes.
    const QByteArray comment = "; " + QByteArray(77, 'x') + "\n";
    // Adds whole 80-byte comments while one still fits. The last comment then takes the rest:
    // limit minus current size, less 3 bytes for "; " and the line break. That lands the total
    // exactly on kMaxStoreBytes.
    while (bytes.size() + comment.size() <= qsizetype(store::kMaxStoreBytes))
        bytes += comment;
    bytes += "; " + QByteArray(qsizetype(store::kMaxStoreBytes) - bytes.size() - 3, 'y') + "\n";
    QCOMPARE(bytes.size(), qsizetype(store::kMaxStoreBytes));
    const QString path = WriteFile(m_dir, bytes);
    const SettingsStore fits = SettingsStore::Open(path, SettingsStore::Access::Full);
    QCOMPARE(fits.openError(), Error::None);
    QCOMPARE(fits.readInteger(kKey, QStringLiteral("CommNo")).value, std::optional<qint32>(3));

    // One more line break makes the file kMaxStoreBytes + 1 bytes. The expected message shows that
    // as 1048577, so the limit is 1 MiB, that is 1048576 bytes.
    QVERIFY(WriteAt(path, bytes + "\n"));
    // Refused unread: the snapshot taken here must still match after Open and the TooLarge save.
    const QString before = Snapshot(path);
    SettingsStore big = SettingsStore::Open(path, SettingsStore::Access::Full);
    QCOMPARE(big.openError(), Error::TooLarge);
    QCOMPARE(big.problem(),
             QStringLiteral("settings store %1 is larger than 1 MiB (1048577 bytes)").arg(path));
    QCOMPARE(big.save(), Error::TooLarge);
    QCOMPARE(Snapshot(path), before);
}

// Rows cover a store that was a file at open and was then swapped or removed, and a path that was
// empty at open and later gained a link or a file.
void TestStore::swappedBeforeSave_data()
{
    QTest::addColumn<bool>("fileAtOpen"); // a regular store when it is read, or nothing
    QTest::addColumn<QString>("swap");    // what stands at the path when it is saved
    QTest::addColumn<QString>("what");    // %V%: the victim file a link points at

    // Every message ends the same way: the save notices the change and gives up rather than
    // overwriting anything.
    const QString none = QStringLiteral("; nothing was replaced");
    QTest::newRow("file became a symlink")
        << true << "symlink"
        << QStringLiteral("is now a symbolic link to %V% (a regular file when read)") + none;
    QTest::newRow("file became a FIFO")
        << true << "FIFO" << QStringLiteral("is now a FIFO (a regular file when read)") + none;
    // An empty swap means the path is only removed and nothing is put back.
    QTest::newRow("file removed") << true << ""
                                  << QStringLiteral("was removed since it was read") + none;
    QTest::newRow("nothing became a symlink")
        << false << "symlink"
        << QStringLiteral("is now a symbolic link to %V% (nothing was there when read)") + none;
    QTest::newRow("nothing became a file")
        << false << "file" << QStringLiteral("is now a file (nothing was there when read)") + none;
}

void TestStore::swappedBeforeSave()
{
    QFETCH(bool, fileAtOpen);
    QFETCH(QString, swap);
    QFETCH(QString, what);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("settings.reg"));
    const QString victim = dir.filePath(QStringLiteral("victim"));
    const QByteArray secret = "root:secret\n";
    QVERIFY(WriteAt(victim, secret));
    // With fileAtOpen false nothing is at the path, yet a Full-access Open still succeeds, so a
    // save would normally create the file.
    if (fileAtOpen) QVERIFY(WriteAt(path, kStoreText));

    SettingsStore s = SettingsStore::Open(path, SettingsStore::Access::Full);
    QCOMPARE(s.openError(), Error::None);
    // Changing a value in memory gives save something to write when it reaches the path.
    QCOMPARE(s.writeInteger(kKey, QStringLiteral("CommNo"), 7), Error::None);

    // Between the read and the save, someone with write access to the
    // folder puts something else at the path.
    if (fileAtOpen) QVERIFY(QFile::remove(path));
    // A symlink from path to victim means a save that followed it would overwrite the victim's
    // secret.
    if (swap == QLatin1String("symlink"))
        QVERIFY(QFile::link(victim, path));
    else if (swap == QLatin1String("FIFO"))
        QVERIFY(::mkfifo(Native(path).constData(), 0666) == 0);
    else if (swap == QLatin1String("file"))
        QVERIFY(WriteAt(path, "; made by hand\n"));
    const QString before = Snapshot(path);
    // Only the file row has bytes to compare. Reading a FIFO would block with no writer, so the
    // other rows skip the read.
    const QByteArray bytesBefore = swap == QLatin1String("file") ? ReadFile(path) : QByteArray();
    const QStringList entries = FolderEntries(dir.path());

    // save must see that the path is no longer what Open saw and return WriteFailed. The problem
    // names the victim through the %V% placeholder.
    QCOMPARE(s.save(), Error::WriteFailed);
    QCOMPARE(s.problem(), QStringLiteral("settings store %1 ").arg(path) +
                              QString(what).replace(QStringLiteral("%V%"), victim));
    QCOMPARE(Snapshot(path), before);
    QCOMPARE(ReadFile(victim), secret);
    if (swap == QLatin1String("file")) QCOMPARE(ReadFile(path), bytesBefore);
    QCOMPARE(FolderEntries(dir.path()), entries); // no new file left behind
}

// Each row holds the whole file before and after CommNo goes from 1 to 2. The two differ only in
// that value's last digit, so a save must keep every other byte as read: Latin-1 and UTF-8
// comments, a byte order mark, CR LF endings, a value in another key and a missing final line
// break.
void TestStore::bytesKept_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after"); // with CommNo set to 2

    const QByteArray value1 = "\"CommNo\"=dword:00000001";
    const QByteArray value2 = "\"CommNo\"=dword:00000002";
    QTest::newRow("Latin-1 comment") << QByteArray("; B\xfcro 3\n" + kHeader + value1 + "\n")
                                     << QByteArray("; B\xfcro 3\n" + kHeader + value2 + "\n");
    QTest::newRow("UTF-8 byte order mark") << QByteArray("\xEF\xBB\xBF" + kHeader + value1 + "\n")
                                           << QByteArray("\xEF\xBB\xBF" + kHeader + value2 + "\n");
    // chopped(1) drops kHeader's line break so the header line can end in CR LF like the rest of
    // this file.
    QTest::newRow("byte order mark, comment, CR LF")
        << QByteArray("\xEF\xBB\xBF; caf\xc3\xa9\r\n" + kHeader.chopped(1) + "\r\n" + value1 +
                      "\r\n")
        << QByteArray("\xEF\xBB\xBF; caf\xc3\xa9\r\n" + kHeader.chopped(1) + "\r\n" + value2 +
                      "\r\n");
    const QByteArray other = "[HKEY_LOCAL_MACHINE\\Other]\n\"Place\"=\"Caf\xe9\"\n";
    QTest::newRow("Latin-1 text in a value left alone")
        << QByteArray(kHeader + value1 + "\n\n" + other)
        << QByteArray(kHeader + value2 + "\n\n" + other);
    // The value is the last line with no line break after it, and the rewritten file must not gain
    // one.
    QTest::newRow("no final line break")
        << QByteArray("; \xff\n" + kHeader + value1) << QByteArray("; \xff\n" + kHeader + value2);
}

void TestStore::bytesKept()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    const QString path = WriteFile(m_dir, before);
    SettingsStore s = SettingsStore::Open(path, SettingsStore::Access::Full);
    QCOMPARE(s.openError(), Error::None);
    // The value must read as 1 even behind a byte order mark or with CR LF endings, before
    // anything is written.
    QCOMPARE(s.readInteger(kKey, QStringLiteral("CommNo")).value, std::optional<qint32>(1));
    QCOMPARE(s.writeInteger(kKey, QStringLiteral("CommNo"), 2), Error::None);
    QCOMPARE(s.save(), Error::None);
    QCOMPARE(ReadFile(path), after);
}

void TestStore::reads_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("expected"); // int, QString, or invalid for "no such value"

    QTest::newRow("dword") << QByteArray("\"A\"=dword:00000010") << "A" << QVariant(16);
    // A dword is read as 32-bit two's complement: ffffffff gives -1, while 7fffffff is the largest
    // positive value.
    QTest::newRow("dword all ones is -1")
        << QByteArray("\"A\"=dword:ffffffff") << "A" << QVariant(-1);
    // Fewer than eight digits and upper-case hex are both accepted; 7FF is 2047.
    QTest::newRow("dword upper case, short")
        << QByteArray("\"A\"=dword:7FF") << "A" << QVariant(0x7ff);
    QTest::newRow("dword largest")
        << QByteArray("\"A\"=dword:7fffffff") << "A" << QVariant(2147483647);
    QTest::newRow("text") << QByteArray("\"A\"=\"9600,n,8,1\"") << "A"
                          << QVariant(QStringLiteral("9600,n,8,1"));
    QTest::newRow("text with escapes") << QByteArray(R"("A"="say \"hi\" C:\\x")") << "A"
                                       << QVariant(QStringLiteral(R"(say "hi" C:\x)"));
    // QVariant(QString()) is a valid string variant, so this row expects an empty text, not
    // NotFound.
    QTest::newRow("empty text") << QByteArray("\"A\"=\"\"") << "A" << QVariant(QString());
    // Blanks before the name, around '=' and after the value are all accepted.
    QTest::newRow("blanks around =")
        << QByteArray("  \"A\" =  dword:00000002  ") << "A" << QVariant(2);
    // The name lookup ignores case: commno in the file answers a read of CommNo.
    QTest::newRow("name in other case")
        << QByteArray("\"commno\"=dword:00000005") << "CommNo" << QVariant(5);
    // The row ends in \r and the body adds \n, giving a CR LF line. The \r must not become part of
    // the text.
    QTest::newRow("CR LF line end")
        << QByteArray("\"A\"=\"x\"\r") << "A" << QVariant(QStringLiteral("x"));
    // An invalid QVariant means the name is absent, so both readers must report NotFound.
    QTest::newRow("other name") << QByteArray("\"B\"=dword:00000001") << "A" << QVariant();
}

void TestStore::reads()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, name);
    QFETCH(QVariant, expected);
    // Each row's line is placed under kHeader after a comment line, so the value sits inside the
    // settings key.
    const QString path = WriteFile(m_dir, "; settings\n" + kHeader + line + "\n");
    const SettingsStore s = SettingsStore::Open(path, SettingsStore::Access::Read);
    QCOMPARE(s.openError(), Error::None);
    QVERIFY(s.hasKey(kKey));

    // Both readers are asked on every row. The matching one returns the value and the other
    // reports WrongType, so an integer is never read as text or the other way round.
    const auto asInt = s.readInteger(kKey, name);
    const auto asText = s.readText(kKey, name);
    if (!expected.isValid()) {
        QCOMPARE(asInt.error, Error::NotFound);
        QCOMPARE(asText.error, Error::NotFound);
    } else if (expected.typeId() == QMetaType::Int) {
        QCOMPARE(asInt.value, std::optional<qint32>(expected.toInt()));
        QCOMPARE(asText.error, Error::WrongType);
    } else {
        QCOMPARE(asText.value, std::optional<QString>(expected.toString()));
        QCOMPARE(asInt.error, Error::WrongType);
    }
}

void TestStore::textRoundTrip()
{
    // Holds quotes, backslashes, a ';', a bracketed fragment and non-ASCII letters, each of which
    // could be taken for syntax if not escaped.
    const QString tricky = QStringLiteral(R"(a "quoted" \ back\\slash ; [not a key] äö)");
    const QString path = m_dir.filePath(QStringLiteral("roundtrip.reg"));
    // Starts with nothing at the path. A Full-access Open on a missing file must still succeed and
    // let values be written.
    QFile::remove(path);
    SettingsStore s = SettingsStore::Open(path, SettingsStore::Access::Full);
    QCOMPARE(s.writeText(kKey, QStringLiteral("T"), tricky), Error::None);
    QCOMPARE(s.writeInteger(kKey, QStringLiteral("N"), -2), Error::None);
    QCOMPARE(s.save(), Error::None);
    // -2 is written as its 32-bit two's complement, fffffffe: lower case, eight digits.
    QVERIFY(ReadFile(path).contains("\"N\"=dword:fffffffe\n"));

    const SettingsStore back = SettingsStore::Open(path, SettingsStore::Access::Read);
    QCOMPARE(back.openError(), Error::None);
    // Reopening reads back what save wrote, so escaping on write and unescaping on read must match
    // exactly.
    QCOMPARE(back.readText(kKey, QStringLiteral("T")).value, std::optional<QString>(tricky));
    QCOMPARE(back.readInteger(kKey, QStringLiteral("N")).value, std::optional<qint32>(-2));
}

void TestStore::writesNeedFullAccess()
{
    const QByteArray bytes = kHeader + "\"CommNo\"=dword:00000003\n";
    const QString path = WriteFile(m_dir, bytes);
    SettingsStore s = SettingsStore::Open(path, SettingsStore::Access::Read);
    // Read access changes nothing: writeInteger and save are both refused with ReadOnly, and the
    // bytes stay as written.
    QCOMPARE(s.writeInteger(kKey, QStringLiteral("CommNo"), 4), Error::ReadOnly);
    QCOMPARE(s.save(), Error::ReadOnly);
    QCOMPARE(ReadFile(path), bytes);

    // No write bit at all: refused for full access even where the process
    // could write (root), and still readable.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    const SettingsStore full = SettingsStore::Open(path, SettingsStore::Access::Full);
    // With mode 0444, Full access already fails at Open, and the problem quotes the mode in octal.
    QCOMPARE(full.openError(), Error::ReadOnly);
    QCOMPARE(full.problem(),
             QStringLiteral("settings store %1 is read-only (mode 0444), so it is never written")
                 .arg(path));
    // The same file still opens with Read access and gives CommNo 3.
    const SettingsStore r = SettingsStore::Open(path, SettingsStore::Access::Read);
    QCOMPARE(r.readInteger(kKey, QStringLiteral("CommNo")).value, std::optional<qint32>(3));
    // Restores owner write so later WriteFile calls can truncate store.reg instead of stopping the
    // run with qFatal.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

void TestStore::saveKeepsModeAndGroup()
{
    // The store as the package leaves it for its operators; a save by root
    // must leave it theirs.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("settings.reg"));
    QVERIFY(WriteAt(path, kHeader));
    // Only root can hand the file to another user. As root it goes to nobody:dialout, so a save
    // running as root must keep a uid and gid that differ from its own. Other runs check mode and
    // group only.
    const bool root = ::geteuid() == 0;
    const group *dialout = ::getgrnam("dialout");
    const passwd *nobody = ::getpwnam("nobody");
    if (root) {
        QVERIFY(dialout && nobody);
        QVERIFY(::chown(Native(path).constData(), nobody->pw_uid, dialout->gr_gid) == 0);
    }
    // 0664 includes group write, which must survive the replacement.
    QVERIFY(::chmod(Native(path).constData(), 0664) == 0);
    struct stat before
    {
    };
    QVERIFY(::stat(Native(path).constData(), &before) == 0);

    SettingsStore s = SettingsStore::Open(path, SettingsStore::Access::Full);
    QCOMPARE(s.writeInteger(kKey, QStringLiteral("CommNo"), 2), Error::None);
    QCOMPARE(s.save(), Error::None);
    struct stat after
    {
    };
    QVERIFY(::stat(Native(path).constData(), &after) == 0);
    QVERIFY(after.st_ino != before.st_ino); // replaced, not written in place
    // Masked with 07777 so only permission bits, including setuid, setgid and sticky, are compared
    // and the file type is ignored.
    QCOMPARE(after.st_mode & 07777, mode_t(0664));
    QCOMPARE(after.st_gid, before.st_gid);
    if (root) QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(ReadFile(path), kHeader + "\"CommNo\"=dword:00000002\n");
    // Only settings.reg may remain: a save that replaces the file must leave no temporary file
    // behind.
    QCOMPARE(FolderEntries(dir.path()), QStringList{QStringLiteral("settings.reg")});
}

void TestStore::resolveComPort_data()
{
    QTest::addColumn<QByteArray>("file"); // null: no store file
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("device");

    // The Ports subkey maps COMn names to device texts. Only COM3 holds a non-empty text; COM4's
    // empty text and COM5's integer must fall back to the default device.
    const QByteArray map = kHeader + "\"CommNo\"=dword:00000003\n\n"
                                     "[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite\\Ports]\n"
                                     "\"COM3\"=\"/dev/ttyUSB0\"\n"
                                     "\"COM4\"=\"\"\n"
                                     "\"COM5\"=dword:00000001\n";
    QTest::newRow("mapped") << map << 3 << "/dev/ttyUSB0";
    // Unmapped ports fall back on /dev/ttyS(n-1): 1 gives ttyS0, 16 gives ttyS15 and 20 gives
    // ttyS19, so numbers above 16 are not capped.
    QTest::newRow("not mapped") << map << 1 << "/dev/ttyS0";
    QTest::newRow("not mapped, 16") << map << 16 << "/dev/ttyS15";
    QTest::newRow("not mapped, 20") << map << 20 << "/dev/ttyS19";
    QTest::newRow("mapped to empty text") << map << 4 << "/dev/ttyS3";
    QTest::newRow("mapped to an integer") << map << 5 << "/dev/ttyS4";
    // A null QByteArray means no file is written at all.
    QTest::newRow("no store") << QByteArray() << 3 << "/dev/ttyS2";
    // One junk line makes the store malformed, so even the valid COM3 mapping is ignored.
    QTest::newRow("malformed store") << QByteArray(map + "junk\n") << 3 << "/dev/ttyS2";
}

void TestStore::resolveComPort()
{
    QFETCH(QByteArray, file);
    QFETCH(int, n);
    QFETCH(QString, device);
    // absent.reg is never written, so the no-store row resolves with nothing at the path. Rows
    // with a file use store.reg from WriteFile instead.
    QString path = m_dir.filePath(QStringLiteral("absent.reg"));
    if (!file.isNull()) path = WriteFile(m_dir, file);
    QCOMPARE(store::ResolveComPort(path, n), device);

    if (!file.isNull()) {
        // The program only reads the map: a read-only store still resolves.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
        QCOMPARE(store::ResolveComPort(path, n), device);
        // Restores owner write so the next row's WriteFile can truncate the file. The byte check
        // below then shows that resolving wrote nothing.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(ReadFile(path), file);
    }
}

// Builds main on a QCoreApplication, since these tests show no widgets.
QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
