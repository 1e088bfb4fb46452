// What the ledger is given: TARGET texts, the files at an SQLite path and
// beside it, a user who may only read, PostgreSQL servers that are down or
// silent or come back; and the CSV line format.

#include "ledger/ledger.h"
#include "tests/pgserver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using ledger::Ledger;
using ledger::Origin;
using ledger::Target;

namespace {

using Kind = Target::Kind;

QByteArray Native(const QString &path)
{
    return QFile::encodeName(path);
}

bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Everything in a folder as lstat and the bytes show it, so that a test can
// tell that nothing was created, followed, changed or removed.
QMap<QString, QString> Snapshot(const QString &folder)
{
    QMap<QString, QString> out;
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                     QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QString path = folder + u'/' + name;
        struct stat st = {};
        if (lstat(Native(path).constData(), &st) != 0) continue;
        QString entry = QStringLiteral("mode %1 ").arg(st.st_mode, 0, 8);
        if (S_ISLNK(st.st_mode)) {
            entry += QStringLiteral("-> ") + QFile::symLinkTarget(path);
        } else if (S_ISREG(st.st_mode)) {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            entry += QString::fromLatin1(
                QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex());
        }
        out.insert(name, entry);
    }
    return out;
}

std::unique_ptr<Ledger> OpenPath(const QString &path, Origin origin)
{
    const auto target = ledger::ParseTarget(path, nullptr);
    if (!target) qFatal("not a target: %s", qPrintable(path));
    return Ledger::Open(*target, origin, QStringLiteral("test"));
}

// A ledger file made as the command line makes one, then closed.
bool MakeLedger(const QString &path)
{
    auto l = OpenPath(path, Origin::CommandLine);
    return l->usable() && l->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000001")).result ==
                              Ledger::Claim::Result::Claimed;
}

// A TCP port that takes connections into its backlog and never answers.
class SilentPort
{
  public:
    SilentPort()
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            listen(m_fd, 4) != 0 || getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            qFatal("no silent port: %s", strerror(errno));
        m_port = ntohs(a.sin_port);
    }
    ~SilentPort() { close(m_fd); }
    int port() const { return m_port; }

  private:
    int m_fd = -1;
    int m_port = 0;
};

} // namespace

class TestLedgerTarget : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void parseTarget_data();
    void parseTarget();
    void connectOptions_data();
    void connectOptions();
    void csvRowQuoting_data();
    void csvRowQuoting();
    void sqliteFiles_data();
    void sqliteFiles();
    void newFileFromCommandLine();
    void readOnlyForAnotherUser();
    void unreachableServer_data();
    void unreachableServer();
    void serverComesBack();

  private:
    pgtest::PgServer m_pg;
};

void TestLedgerTarget::initTestCase()
{
    QString why;
    QVERIFY2(m_pg.Start(&why), qPrintable(why));
}

void TestLedgerTarget::parseTarget_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("why");
    auto good = [](const char *name, const char *text, Kind kind, const char *path,
                   const char *host, int port, const char *database, const char *user,
                   const char *options) {
        QTest::newRow(name) << QString::fromUtf8(text) << true << int(kind)
                            << QString::fromUtf8(path) << QString::fromUtf8(host) << port
                            << QString::fromUtf8(database) << QString::fromUtf8(user)
                            << QString::fromUtf8(options) << QString();
    };
    auto bad = [](const char *name, const char *text, const char *why) {
        QTest::newRow(name) << QString::fromUtf8(text) << false << 0 << QString() << QString() << -1
                            << QString() << QString() << QString() << QString::fromUtf8(why);
    };
    // clang-format off
    good("off", "none", Kind::Off, "", "", -1, "", "", "");
    good("relative file", "ledger.db", Kind::Sqlite, "ledger.db", "", -1, "", "", "");
    good("absolute file", "/var/lib/orvel-card-write/ledger.db", Kind::Sqlite, "/var/lib/orvel-card-write/ledger.db", "", -1, "", "", "");
    good("off in capitals", "None", Kind::Off, "", "", -1, "", "", "");
    good("file named none", "./none", Kind::Sqlite, "./none", "", -1, "", "", "");
    good("every part", "postgresql://alice@db.example:5433/cards?sslmode=require&application_name=desk%201", Kind::Postgres, "", "db.example", 5433, "cards", "alice", "sslmode=require|application_name=desk 1");
    good("short scheme in capitals", "POSTGRES://db.example/cards", Kind::Postgres, "", "db.example", -1, "cards", "", "");
    good("socket folder, percent-encoded", "postgresql://%2Fvar%2Frun%2Fpostgresql/ledger", Kind::Postgres, "", "/var/run/postgresql", -1, "ledger", "", "");
    good("socket folder in the query", "postgresql:///ledger?host=/tmp/pg1&port=6000&user=bob", Kind::Postgres, "", "/tmp/pg1", 6000, "ledger", "bob", "");
    good("query overrides the parts", "postgresql://a@h1:1/d1?host=h2&port=2&dbname=d2&user=b", Kind::Postgres, "", "h2", 2, "d2", "b", "");
    good("IPv6 host", "postgresql://[::1]:5432/ledger", Kind::Postgres, "", "::1", 5432, "ledger", "", "");
    good("all defaults", "postgresql://", Kind::Postgres, "", "", -1, "", "", "");
    good("libpq options", "postgresql://h/d?options=-csearch_path%3Dledger&connect_timeout=2", Kind::Postgres, "", "h", -1, "d", "", "options=-csearch_path=ledger|connect_timeout=2");
    good("password file named", "postgresql://h/d?passfile=/etc/orvel/pgpass", Kind::Postgres, "", "h", -1, "d", "", "passfile=/etc/orvel/pgpass");

    bad("password after the user", "postgresql://alice:s3cret@h/d", "~/.pgpass, or the file PGPASSFILE names");
    bad("empty password", "postgresql://alice:@h/d", "holds a password");
    bad("password in the query", "postgres://h/d?user=a&password=s3cret", "holds a password");
    bad("password of the SSL key", "postgresql://h/d?sslpassword=s3cret", "holds a password");
    bad("password behind a malformed part", "postgresql://h:99999/d?password=s3cret", "port must be");
    bad("several hosts", "postgresql://h1,h2/d", "several hosts");
    bad("port out of range", "postgresql://h:65536/d", "port must be a number from 1 to 65535");
    bad("port not a number", "postgresql://h:abc/d", "port must be");
    bad("bad escape", "postgresql://h/d%zz", "percent-encoding");
    bad("keyword without value", "postgresql://h/d?sslmode", "has no value");
    bad("not a keyword", "postgresql://h/d?ssl-mode=x", "no connection keyword");
    bad("semicolon in a value", "postgresql://h/d?application_name=a;b", "holds a ';'");
    bad("unclosed IPv6 bracket", "postgresql://[::1/d", "unclosed '['");
    bad("other database", "mysql://h/d", "mysql:// is not known");
    bad("SQLite as a URI", "sqlite:///var/lib/ledger.db", "sqlite:// is not known");
    bad("empty", "", "empty");
    // clang-format on
}

void TestLedgerTarget::parseTarget()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QString, why);
    QString reason;
    const auto t = ledger::ParseTarget(text, &reason);
    QCOMPARE(t.has_value(), ok);
    if (!ok) {
        QVERIFY2(reason.contains(why), qPrintable(reason));
        QVERIFY2(!reason.contains(QStringLiteral("s3cret")), qPrintable(reason));
        QVERIFY(!reason.contains(u'\n'));
        return;
    }
    QFETCH(int, kind);
    QFETCH(QString, path);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, database);
    QFETCH(QString, user);
    QFETCH(QString, options);
    QCOMPARE(int(t->kind), kind);
    QCOMPARE(t->text, text);
    QCOMPARE(t->path, path);
    QCOMPARE(t->host, host);
    QCOMPARE(t->port, port);
    QCOMPARE(t->database, database);
    QCOMPARE(t->user, user);
    QStringList pairs;
    for (const auto &[key, value] : t->options)
        pairs << key + u'=' + value;
    QCOMPARE(pairs.join(u'|'), options);
}

void TestLedgerTarget::connectOptions_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("options");
    QTest::newRow("a timeout is added") << "postgresql:///d"
                                        << "connect_timeout=5";
    QTest::newRow("the URI's timeout is kept") << "postgresql:///d?connect_timeout=2"
                                               << "connect_timeout='2'";
    QTest::newRow("quote and backslash escaped")
        << "postgresql:///d?application_name=it's%20a%20%5C%20desk&sslmode=disable"
        << "application_name='it\\'s a \\\\ desk';sslmode='disable';connect_timeout=5";
}

void TestLedgerTarget::connectOptions()
{
    QFETCH(QString, uri);
    QFETCH(QString, options);
    const auto t = ledger::ParseTarget(uri, nullptr);
    QVERIFY(t);
    QCOMPARE(ledger::PostgresConnectOptions(*t), options);
}

void TestLedgerTarget::csvRowQuoting_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("field");
    QTest::newRow("plain") << "no answer"
                           << "no answer";
    QTest::newRow("comma") << "a,b"
                           << "\"a,b\"";
    QTest::newRow("quote") << "say \"hi\""
                           << "\"say \"\"hi\"\"\"";
    QTest::newRow("line feed") << "a\nb"
                               << "\"a\nb\"";
    QTest::newRow("carriage return") << "a\rb"
                                     << "\"a\rb\"";
    QTest::newRow("spaces kept as they are") << " a "
                                             << " a ";
}

void TestLedgerTarget::csvRowQuoting()
{
    QFETCH(QString, reason);
    QFETCH(QString, field);
    ledger::Row r;
    r.id = 12;
    r.mode = 0;
    r.site = QStringLiteral("0A");
    r.data = QStringLiteral("00000001");
    r.state = QStringLiteral("error");
    r.replaces = 7;
    r.reason = reason;
    r.desk = QStringLiteral("D");
    r.claimedAt = QStringLiteral("2026-12-17T09:05:16.123Z");
    r.finishedAt = QStringLiteral("2026-12-17T09:05:17.001Z");
    QCOMPARE(Ledger::CsvRow(r), QStringLiteral("12,0,0A,00000001,error,7,,,%1,D,,"
                                               "2026-12-17T09:05:16.123Z,2026-12-17T09:05:17.001Z")
                                    .arg(field));
}

void TestLedgerTarget::sqliteFiles_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("fromStore");
    QTest::addColumn<QString>("reason");
    // clang-format off
    QTest::newRow("a folder") << "folder" << true << "is a directory, not a ledger file";
    QTest::newRow("a FIFO") << "fifo" << true << "is a FIFO, not a ledger file";
    QTest::newRow("a text file") << "text" << true << "is not an SQLite database";
    QTest::newRow("a file shorter than a header") << "short" << false << "is not an SQLite database";
    QTest::newRow("link to a ledger, named in the store") << "link" << true << "is a symbolic link to";
    QTest::newRow("link to a ledger, on the command line") << "link" << false << "is a symbolic link to";
    QTest::newRow("dangling link, on the command line") << "dangling" << false << "is a symbolic link to";
    QTest::newRow("link to another file") << "victim link" << true << "is a symbolic link to";
    QTest::newRow("hard link to a ledger") << "hard link" << true << "has other hard links";
    QTest::newRow("WAL file is a link") << "-wal" << true << "ledger.db-wal is a symbolic link to";
    QTest::newRow("WAL file is a link, on the command line") << "-wal" << false << "ledger.db-wal is a symbolic link to";
    QTest::newRow("shared-memory file is a link") << "-shm" << true << "ledger.db-shm is a symbolic link to";
    QTest::newRow("rollback journal is a link") << "-journal" << true << "ledger.db-journal is a symbolic link to";
    QTest::newRow("WAL file is a folder") << "wal folder" << true << "ledger.db-wal is a directory";
    QTest::newRow("missing, named in the store") << "missing" << true << "does not exist; a new ledger is only created when it is named on the command line";
    QTest::newRow("missing folder") << "no folder" << false << "no/ledger.db: its folder";
    QTest::newRow("line break in the path") << "line break" << false << "a b/ledger.db: its folder";
    // clang-format on
}

void TestLedgerTarget::sqliteFiles()
{
    QFETCH(QString, setup);
    QFETCH(bool, fromStore);
    QFETCH(QString, reason);
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString dir = base.path();
    QString path = dir + QStringLiteral("/ledger.db");
    const QString real = dir + QStringLiteral("/real.db");
    const QString victim = dir + QStringLiteral("/victim");
    QVERIFY(WriteFile(victim, "root's own file\n"));

    if (setup == QLatin1String("folder")) {
        QVERIFY(QDir(dir).mkdir(QStringLiteral("ledger.db")));
    } else if (setup == QLatin1String("fifo")) {
        QCOMPARE(mkfifo(Native(path).constData(), 0664), 0);
    } else if (setup == QLatin1String("text")) {
        QVERIFY(WriteFile(path, "id,mode,site\r\n1,0,0A\r\n"));
    } else if (setup == QLatin1String("short")) {
        QVERIFY(WriteFile(path, "SQLite"));
    } else if (setup == QLatin1String("link")) {
        QVERIFY(MakeLedger(real));
        QVERIFY(QFile::link(real, path));
    } else if (setup == QLatin1String("dangling")) {
        QVERIFY(QFile::link(dir + QStringLiteral("/elsewhere.db"), path));
    } else if (setup == QLatin1String("victim link")) {
        QVERIFY(QFile::link(victim, path));
    } else if (setup == QLatin1String("hard link")) {
        QVERIFY(MakeLedger(real));
        QCOMPARE(link(Native(real).constData(), Native(path).constData()), 0);
    } else if (setup.startsWith(u'-')) {
        QVERIFY(MakeLedger(path));
        QVERIFY(QFile::link(victim, path + setup));
    } else if (setup == QLatin1String("wal folder")) {
        QVERIFY(MakeLedger(path));
        QVERIFY(QDir(dir).mkdir(QStringLiteral("ledger.db-wal")));
    } else if (setup == QLatin1String("no folder")) {
        path = dir + QStringLiteral("/no/ledger.db");
    } else if (setup == QLatin1String("line break")) {
        path = dir + QStringLiteral("/a\nb/ledger.db");
    } else {
        QCOMPARE(setup, QStringLiteral("missing"));
    }
    const auto before = Snapshot(dir);

    auto l = OpenPath(path, fromStore ? Origin::Store : Origin::CommandLine);
    QVERIFY(!l->usable());
    QVERIFY2(l->reason().startsWith(QStringLiteral("ledger ") + QString(path).replace(u'\n', u' ') +
                                    QStringLiteral(": ")),
             qPrintable(l->reason()));
    QVERIFY2(l->reason().contains(reason), qPrintable(l->reason()));
    QVERIFY(!l->reason().contains(u'\n'));
    QCOMPARE(l->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000002")).result,
             Ledger::Claim::Result::Failed);
    l.reset();
    QCOMPARE(Snapshot(dir), before);
}

void TestLedgerTarget::newFileFromCommandLine()
{
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString folder = base.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkdir(folder));
    // As root the folder belongs to the operators' group, as it would in
    // an installation; a user can only test with a group of its own.
    if (geteuid() == 0) {
        const group *g = getgrnam("dialout");
        QCOMPARE(chown(Native(folder).constData(), uid_t(-1), g ? g->gr_gid : 65534), 0);
    }
    struct stat dir = {};
    QCOMPARE(stat(Native(folder).constData(), &dir), 0);

    const QString path = folder + QStringLiteral("/ledger.db");
    const mode_t umaskBefore = umask(077);
    auto l = OpenPath(path, Origin::CommandLine);
    umask(umaskBefore);
    QVERIFY2(l->usable(), qPrintable(l->reason()));
    QVERIFY2(l->problems().isEmpty(), qPrintable(l->problems().join(u'\n')));
    struct stat st = {};
    QCOMPARE(lstat(Native(path).constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    QCOMPARE(st.st_mode & 07777, mode_t(0664));
    QCOMPARE(st.st_gid, dir.st_gid);
    QCOMPARE(l->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000001")).result,
             Ledger::Claim::Result::Claimed);
}

void TestLedgerTarget::readOnlyForAnotherUser()
{
    QTemporaryDir base;
    QVERIFY(base.isValid());
    QVERIFY(QFile::setPermissions(
        base.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                         QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    const QString path = base.filePath(QStringLiteral("ledger.db"));
    QVERIFY(MakeLedger(path));
    QCOMPARE(chmod(Native(path).constData(), 0444), 0);
    const auto before = Snapshot(base.path());

    // Root may write any file, so the case needs someone else: nobody when
    // the test runs as root, the test's own user otherwise.
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    const QStringList open = {QStringLiteral(LEDGER_HELPER_EXE), QStringLiteral("open"), path,
                              QStringLiteral("store")};
    if (geteuid() == 0) {
        const passwd *nobody = getpwnam("nobody");
        QVERIFY(nobody);
        p.start(QStringLiteral("setpriv"),
                QStringList{QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                            QStringLiteral("--regid=%1").arg(nobody->pw_gid),
                            QStringLiteral("--clear-groups"), QStringLiteral("--")} +
                    open);
    } else {
        p.start(open.first(), open.mid(1));
    }
    QVERIFY2(p.waitForFinished(60000), qPrintable(p.errorString()));
    const QString out = QString::fromLocal8Bit(p.readAll()).trimmed();
    QCOMPARE(p.exitCode(), 1);
    QVERIFY2(out.startsWith(QStringLiteral("ledger ") + path +
                            QStringLiteral(": cannot be written by this user")),
             qPrintable(out));
    QCOMPARE(Snapshot(base.path()), before);
}

void TestLedgerTarget::unreachableServer_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no server at the socket") << false << "cannot connect";
    QTest::newRow("a server that never answers") << true << "timeout expired";
}

void TestLedgerTarget::unreachableServer()
{
    QFETCH(bool, silent);
    QFETCH(QString, reason);
    QTemporaryDir empty;
    SilentPort port;
    const QString uri = silent ? QStringLiteral("postgresql://127.0.0.1:%1/ledger").arg(port.port())
                               : QStringLiteral("postgresql:///ledger?host=") + empty.path();
    QElapsedTimer took;
    took.start();
    auto l = OpenPath(uri, Origin::Store);
    QVERIFY(!l->usable());
    QVERIFY2(l->reason().startsWith(QStringLiteral("ledger ") + uri +
                                    QStringLiteral(": cannot "
                                                   "connect: ")),
             qPrintable(l->reason()));
    QVERIFY2(l->reason().contains(reason), qPrintable(l->reason()));
    QVERIFY(!l->reason().contains(u'\n'));
    // A guard against a hang, not a measurement: libpq's own default would
    // wait without end.
    QVERIFY2(took.elapsed() < 60000, qPrintable(QString::number(took.elapsed())));
}

void TestLedgerTarget::serverComesBack()
{
    QString why;
    const QString uri = m_pg.CreateDatabase(QStringLiteral("comesback"), &why);
    QVERIFY2(!uri.isEmpty(), qPrintable(why));
    auto l = OpenPath(uri, Origin::CommandLine);
    QVERIFY2(l->usable(), qPrintable(l->reason()));
    const auto first = l->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000001"));
    QCOMPARE(first.result, Ledger::Claim::Result::Claimed);

    m_pg.Stop();
    const auto down = l->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000002"));
    QCOMPARE(down.result, Ledger::Claim::Result::Failed);
    QVERIFY2(down.reason.startsWith(QStringLiteral("ledger ") + uri), qPrintable(down.reason));
    QVERIFY(!l->MarkIssued(first.id, QString(), QString(), QString(), &why));
    QVERIFY2(why.contains(QStringLiteral("cannot connect")), qPrintable(why));

    QVERIFY2(m_pg.Start(&why), qPrintable(why));
    // The next call finds the old session dead and opens a new one.
    QVERIFY2(l->MarkIssued(first.id, QStringLiteral("0A00000001"), QString(), QString(), &why),
             qPrintable(why));
    QCOMPARE(l->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000002")).result,
             Ledger::Claim::Result::Claimed);
    QCOMPARE(l->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000001")).holder.state,
             QStringLiteral("issued"));
}

QTEST_GUILESS_MAIN(TestLedgerTarget)
#include "tst_ledgertarget.moc"
