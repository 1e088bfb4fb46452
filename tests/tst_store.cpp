// The settings store file: which lines it accepts, what it reads, and that a
// save changes only the lines it writes.

#include "app/settingsstore.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using store::Error;
using store::SettingsStore;

namespace {

const QString kKey = QString::fromLatin1(store::kSettingsKey);

QString WriteFile(const QTemporaryDir &dir, const QByteArray &bytes)
{
    const QString path = dir.filePath(QStringLiteral("store.reg"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const QByteArray kHeader = "[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite]\n";

} // namespace

class TestStore : public QObject
{
    Q_OBJECT

  private slots:
    void malformed_data();
    void malformed();
    void reads_data();
    void reads();
    void textRoundTrip();
    void writesNeedFullAccess();
    void saveKeepsMode();
    void resolveComPort_data();
    void resolveComPort();

  private:
    QTemporaryDir m_dir;
};

void TestStore::malformed_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("garbage") << QByteArray("CommNo=3\n");
    QTest::newRow("unquoted name") << QByteArray("CommNo=dword:00000003\n");
    QTest::newRow("no equals sign") << QByteArray("\"CommNo\" dword:00000003\n");
    QTest::newRow("binary form") << QByteArray("\"CommNo\"=hex:03,00,00,00\n");
    QTest::newRow("dword of nine digits") << QByteArray("\"CommNo\"=dword:000000003\n");
    QTest::newRow("dword not hex") << QByteArray("\"CommNo\"=dword:0000000g\n");
    QTest::newRow("dword empty") << QByteArray("\"CommNo\"=dword:\n");
    QTest::newRow("decimal number") << QByteArray("\"CommNo\"=3\n");
    QTest::newRow("text unterminated") << QByteArray("\"BaudRate\"=\"19200,e,8,1\n");
    QTest::newRow("text with trailing garbage") << QByteArray("\"BaudRate\"=\"19200\"x\n");
    QTest::newRow("unknown escape") << QByteArray("\"BaudRate\"=\"a\\nb\"\n");
    QTest::newRow("header unterminated") << QByteArray("[HKEY_LOCAL_MACHINE\\Software\n");
    QTest::newRow("header empty") << QByteArray("[ ]\n");
}

void TestStore::malformed()
{
    QFETCH(QByteArray, line);
    // The bad line sits in another key: the whole file still counts as bad.
    const QByteArray bytes =
        kHeader + "\"CommNo\"=dword:00000003\n\n[HKEY_LOCAL_MACHINE\\Other]\n" + line;
    const QString path = WriteFile(m_dir, bytes);
    SettingsStore s = SettingsStore::Open(path, SettingsStore::Access::Full);
    QCOMPARE(s.openError(), Error::Malformed);
    QVERIFY(!s.hasKey(kKey));
    QCOMPARE(s.save(), Error::Malformed);
    QCOMPARE(ReadFile(path), bytes);

    // A value ahead of any key header is just as bad.
    const QString early = WriteFile(m_dir, "\"CommNo\"=dword:00000003\n" + kHeader);
    QCOMPARE(SettingsStore::Open(early, SettingsStore::Access::Read).openError(), Error::Malformed);
}

void TestStore::reads_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("expected"); // int, QString, or invalid for "no such value"

    QTest::newRow("dword") << QByteArray("\"A\"=dword:00000010") << "A" << QVariant(16);
    QTest::newRow("dword all ones is -1")
        << QByteArray("\"A\"=dword:ffffffff") << "A" << QVariant(-1);
    QTest::newRow("dword upper case, short")
        << QByteArray("\"A\"=dword:7FF") << "A" << QVariant(0x7ff);
    QTest::newRow("dword largest")
        << QByteArray("\"A\"=dword:7fffffff") << "A" << QVariant(2147483647);
    QTest::newRow("text") << QByteArray("\"A\"=\"9600,n,8,1\"") << "A"
                          << QVariant(QStringLiteral("9600,n,8,1"));
    QTest::newRow("text with escapes") << QByteArray(R"("A"="say \"hi\" C:\\x")") << "A"
                                       << QVariant(QStringLiteral(R"(say "hi" C:\x)"));
    QTest::newRow("empty text") << QByteArray("\"A\"=\"\"") << "A" << QVariant(QString());
    QTest::newRow("blanks around =")
        << QByteArray("  \"A\" =  dword:00000002  ") << "A" << QVariant(2);
    QTest::newRow("name in other case")
        << QByteArray("\"commno\"=dword:00000005") << "CommNo" << QVariant(5);
    QTest::newRow("CR LF line end")
        << QByteArray("\"A\"=\"x\"\r") << "A" << QVariant(QStringLiteral("x"));
    QTest::newRow("other name") << QByteArray("\"B\"=dword:00000001") << "A" << QVariant();
}

void TestStore::reads()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, name);
    QFETCH(QVariant, expected);
    const QString path = WriteFile(m_dir, "; settings\n" + kHeader + line + "\n");
    const SettingsStore s = SettingsStore::Open(path, SettingsStore::Access::Read);
    QCOMPARE(s.openError(), Error::None);
    QVERIFY(s.hasKey(kKey));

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
    const QString tricky = QStringLiteral(R"(a "quoted" \ back\\slash ; [not a key] äö)");
    const QString path = m_dir.filePath(QStringLiteral("roundtrip.reg"));
    QFile::remove(path);
    SettingsStore s = SettingsStore::Open(path, SettingsStore::Access::Full);
    QCOMPARE(s.writeText(kKey, QStringLiteral("T"), tricky), Error::None);
    QCOMPARE(s.writeInteger(kKey, QStringLiteral("N"), -2), Error::None);
    QCOMPARE(s.save(), Error::None);
    QVERIFY(ReadFile(path).contains("\"N\"=dword:fffffffe\n"));

    const SettingsStore back = SettingsStore::Open(path, SettingsStore::Access::Read);
    QCOMPARE(back.openError(), Error::None);
    QCOMPARE(back.readText(kKey, QStringLiteral("T")).value, std::optional<QString>(tricky));
    QCOMPARE(back.readInteger(kKey, QStringLiteral("N")).value, std::optional<qint32>(-2));
}

void TestStore::writesNeedFullAccess()
{
    const QByteArray bytes = kHeader + "\"CommNo\"=dword:00000003\n";
    const QString path = WriteFile(m_dir, bytes);
    SettingsStore s = SettingsStore::Open(path, SettingsStore::Access::Read);
    QCOMPARE(s.writeInteger(kKey, QStringLiteral("CommNo"), 4), Error::ReadOnly);
    QCOMPARE(s.save(), Error::ReadOnly);
    QCOMPARE(ReadFile(path), bytes);

    // No write bit at all: refused for full access even where the process
    // could write (root), and still readable.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    QCOMPARE(SettingsStore::Open(path, SettingsStore::Access::Full).openError(), Error::ReadOnly);
    const SettingsStore r = SettingsStore::Open(path, SettingsStore::Access::Read);
    QCOMPARE(r.readInteger(kKey, QStringLiteral("CommNo")).value, std::optional<qint32>(3));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

void TestStore::saveKeepsMode()
{
    const QString path = WriteFile(m_dir, kHeader);
    const auto mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    QVERIFY(QFile::setPermissions(path, mode));
    SettingsStore s = SettingsStore::Open(path, SettingsStore::Access::Full);
    QCOMPARE(s.writeInteger(kKey, QStringLiteral("CommNo"), 2), Error::None);
    QCOMPARE(s.save(), Error::None);
    QCOMPARE(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
             mode);
}

void TestStore::resolveComPort_data()
{
    QTest::addColumn<QByteArray>("file"); // null: no store file
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("device");

    const QByteArray map = kHeader + "\"CommNo\"=dword:00000003\n\n"
                                     "[HKEY_LOCAL_MACHINE\\Software\\ORVEL\\ORCardWrite\\Ports]\n"
                                     "\"COM3\"=\"/dev/ttyUSB0\"\n"
                                     "\"COM4\"=\"\"\n"
                                     "\"COM5\"=dword:00000001\n";
    QTest::newRow("mapped") << map << 3 << "/dev/ttyUSB0";
    QTest::newRow("not mapped") << map << 1 << "/dev/ttyS0";
    QTest::newRow("not mapped, 16") << map << 16 << "/dev/ttyS15";
    QTest::newRow("not mapped, 20") << map << 20 << "/dev/ttyS19";
    QTest::newRow("mapped to empty text") << map << 4 << "/dev/ttyS3";
    QTest::newRow("mapped to an integer") << map << 5 << "/dev/ttyS4";
    QTest::newRow("no store") << QByteArray() << 3 << "/dev/ttyS2";
    QTest::newRow("malformed store") << QByteArray(map + "junk\n") << 3 << "/dev/ttyS2";
}

void TestStore::resolveComPort()
{
    QFETCH(QByteArray, file);
    QFETCH(int, n);
    QFETCH(QString, device);
    QString path = m_dir.filePath(QStringLiteral("absent.reg"));
    if (!file.isNull()) path = WriteFile(m_dir, file);
    QCOMPARE(store::ResolveComPort(path, n), device);

    if (!file.isNull()) {
        // The program only reads the map: a read-only store still resolves.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
        QCOMPARE(store::ResolveComPort(path, n), device);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(ReadFile(path), file);
    }
}

QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
