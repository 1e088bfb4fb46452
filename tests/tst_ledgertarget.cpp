// What the ledger is given: TARGET texts (and the passwords they must not
// carry), desk names, the files at an SQLite path and beside it, a user who
// may only read, PostgreSQL servers that are down or silent or come back;
// the CSV line format, and the files an export or a report is written to.

#include "ledger/csv.h"
#include "ledger/deskledger.h"
#include "ledger/ledger.h"
#include "ledger/outputfile.h"
#include "ledger/text.h"
#include "tests/pgserver.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using ledger::Ledger;
using ledger::Target;

namespace {

using Kind = Target::Kind;

// Tests what the ledger accepts and produces at its edges: TARGET texts parsed, refused or
// rewritten as a URI; refusal lines that must never repeat a password; desk names; CSV quoting and
// ID columns; SQLite paths that are not plain ledger files; output files; a user who may only
// read; and PostgreSQL servers that are absent, silent or restarted. The filesystem cases build a
// temporary folder, take a Snapshot, make the call, and compare a second Snapshot, so a refusal is
// shown to have created, followed, changed and removed nothing. MakeLedger and OpenPath reach the
// ledger through ParseTarget and Ledger::Create/Open, as a desk does. Native encodes paths for the
// raw POSIX calls. initTestCase starts the server that serverComesBack later stops and starts
// again.
QByteArray Native(const QString &path)
{
    return QFile::encodeName(path);
}

// Reports success only if the file opened and every byte was written, so a short write fails the
// setup step that called it rather than a later check.
bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Everything in a folder as lstat and the bytes show it, so that a test can
// tell that nothing was created, followed, changed or removed.
QMap<QString, QString> Snapshot(const QString &folder)
{
    // Keyed by entry name, so two snapshots compare equal only when the same names exist with the
    // same description.
    QMap<QString, QString> out;
    // Hidden and System are included so dot files, FIFOs, sockets and dangling links are listed
    // too; a folder's own contents are not descended into.
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                     QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QString path = folder + u'/' + name;
        struct stat st = {};
        // lstat, not stat, so a link is described as a link and its target is never read; an entry
        // that vanishes between listing and lstat is left out.
        if (lstat(Native(path).constData(), &st) != 0) continue;
        // The full st_mode in octal carries both the file type and the permission bits, so a chmod
        // or a type change alone makes the snapshots differ.
        QString entry = QStringLiteral("mode %1 ").arg(st.st_mode, 0, 8);
        // A link is described by the text it points to, so retargeting it shows even when both
        // targets have the same content.
        if (S_ISLNK(st.st_mode)) {
            entry += QStringLiteral("-> ") + QFile::symLinkTarget(path);
        } else if (S_ISREG(st.st_mode)) {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            // Regular files are described by a SHA-1 of their bytes, so any write shows; folders,
            // FIFOs and sockets are described by their mode only.
            entry += QString::fromLatin1(
                QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex());
        }
        out.insert(name, entry);
    }
    return out;
}

// Opens as desk "test"; a text ParseTarget refuses ends the whole test program, since each caller
// passes a path the test built itself.
std::unique_ptr<Ledger> OpenPath(const QString &path)
{
    const auto target = ledger::ParseTarget(path, nullptr);
    if (!target) qFatal("not a target: %s", qPrintable(path));
    return Ledger::Open(*target, QStringLiteral("test"));
}

// A ledger file made as --create-ledger makes one, with a row.
bool MakeLedger(const QString &path)
{
    QString why;
    // Creates the ledger the way a desk's administrator would, and reports why on failure, because
    // callers only see the bool.
    if (!Ledger::Create(*ledger::ParseTarget(path, nullptr), &why)) {
        qWarning("create: %s", qPrintable(why));
        return false;
    }
    auto l = OpenPath(path);
    // The claim of mode 0, site 0A, data 00000001 gives the file one row, which later cases count
    // on: outputNeverTheLedger's export expects it among its three rows.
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
        // Zero-initialised, so the port is 0 and the kernel picks a free one; getsockname below
        // reads back which.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // Any failed step ends the program, as every case using the port needs a live listener;
        // listen puts connections into the backlog of 4 while nothing ever calls accept or writes,
        // so a client's connect completes but its startup exchange is never answered.
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            listen(m_fd, 4) != 0 || getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            qFatal("no silent port: %s", strerror(errno));
        // The port is kept in host order for building the URI.
        m_port = ntohs(a.sin_port);
    }
    // Closing the socket refuses further connections once the test that used it returns.
    ~SilentPort() { close(m_fd); }
    int port() const { return m_port; }

  private:
    int m_fd = -1;
    int m_port = 0;
};

} // namespace

// Every slot runs in declaration order within one process sharing m_pg; serverComesBack, being
// last, stops and restarts that server.
class TestLedgerTarget : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void parseTarget_data();
    void parseTarget();
    void keywordValueText_data();
    void keywordValueText();
    void noPasswordPrinted_data();
    void noPasswordPrinted();
    void scrub_data();
    void scrub();
    void connectOptions_data();
    void connectOptions();
    void deskNames_data();
    void deskNames();
    void csvRowQuoting_data();
    void csvRowQuoting();
    void csvIdColumns_data();
    void csvIdColumns();
    void sqliteFiles_data();
    void sqliteFiles();
    void createSqliteFile();
    void fileNamedLikeAUri();
    void createRefused_data();
    void createRefused();
    void outputFile_data();
    void outputFile();
    void outputNeverTheLedger_data();
    void outputNeverTheLedger();
    void readOnlyForAnotherUser();
    void unreachableServer_data();
    void unreachableServer();
    void serverComesBack();

  private:
    pgtest::PgServer m_pg;
};

// Starting PostgreSQL here lets the later slots create databases in it; a failure stops the whole
// test, its reason printed.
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
    // A row that parses: columns hold the expected Target fields, port -1 where none was given,
    // options joined as key=value with '|', and an empty why.
    auto good = [](const char *name, const char *text, Kind kind, const char *path,
                   const char *host, int port, const char *database, const char *user,
                   const char *options) {
        QTest::newRow(name) << QString::fromUtf8(text) << true << int(kind)
                            << QString::fromUtf8(path) << QString::fromUtf8(host) << port
                            << QString::fromUtf8(database) << QString::fromUtf8(user)
                            << QString::fromUtf8(options) << QString();
    };
    // A row that is refused: only the text and a fragment the refusal reason must contain matter;
    // the other columns are placeholders never fetched, since parseTarget returns before reading
    // them.
    auto bad = [](const char *name, const char *text, const char *why) {
        QTest::newRow(name) << QString::fromUtf8(text) << false << 0 << QString() << QString() << -1
                            << QString() << QString() << QString() << QString::fromUtf8(why);
    };
    // clang-format off
    good("off", "none", Kind::Off, "", "", -1, "", "", "");
    // A bare relative name is taken as a file and given a "./" prefix, which also keeps it from
    // being read as a URI.
    good("relative file", "ledger.db", Kind::Sqlite, "./ledger.db", "", -1, "", "", "");
    good("absolute file", "/var/lib/orvel-card-write/ledger.db", Kind::Sqlite, "/var/lib/orvel-card-write/ledger.db", "", -1, "", "", "");
    good("off in capitals", "None", Kind::Off, "", "", -1, "", "", "");
    good("file named none", "./none", Kind::Sqlite, "./none", "", -1, "", "", "");
    // The user part and the query both land in their fields, and a percent-encoded space in a
    // value is decoded (desk%201 becomes "desk 1"), while keys not mapped to a field stay in
    // options in their order.
    good("every part", "postgresql://alice@db.example:5433/cards?sslmode=require&application_name=desk%201", Kind::Postgres, "", "db.example", 5433, "cards", "alice", "sslmode=require|application_name=desk 1");
    good("short scheme in capitals", "POSTGRES://db.example/cards", Kind::Postgres, "", "db.example", -1, "cards", "", "");
    good("socket folder, percent-encoded", "postgresql://%2Fvar%2Frun%2Fpostgresql/ledger", Kind::Postgres, "", "/var/run/postgresql", -1, "ledger", "", "");
    good("socket folder in the query", "postgresql:///ledger?host=/tmp/pg1&port=6000&user=bob", Kind::Postgres, "", "/tmp/pg1", 6000, "ledger", "bob", "");
    // Query keywords host, port, dbname and user win over the URI's own parts: h1:1/d1 as alice
    // becomes h2, 2, d2, b.
    good("query overrides the parts", "postgresql://a@h1:1/d1?host=h2&port=2&dbname=d2&user=b", Kind::Postgres, "", "h2", 2, "d2", "b", "");
    good("IPv6 host", "postgresql://[::1]:5432/ledger", Kind::Postgres, "", "::1", 5432, "ledger", "", "");
    // The scheme alone is valid; every field stays empty or -1 so the client library's defaults
    // apply.
    good("all defaults", "postgresql://", Kind::Postgres, "", "", -1, "", "", "");
    good("libpq options", "postgresql://h/d?options=-csearch_path%3Dledger&connect_timeout=2", Kind::Postgres, "", "h", -1, "d", "", "options=-csearch_path=ledger|connect_timeout=2");
    good("password file named", "postgresql://h/d?passfile=/etc/orvel/pgpass", Kind::Postgres, "", "h", -1, "d", "", "passfile=/etc/orvel/pgpass");

    good("a file name with a word like a keyword", "/srv/passport=1/ledger.db", Kind::Sqlite, "/srv/passport=1/ledger.db", "", -1, "", "", "");
    good("a file name with spaces", "my ledger.db", Kind::Sqlite, "./my ledger.db", "", -1, "", "", "");
    // A path that says where it starts is a file, whatever it holds.
    good("a path holding a keyword", "/srv/port=5432/ledger.db", Kind::Sqlite, "/srv/port=5432/ledger.db", "", -1, "", "", "");
    good("a file named like a URI", "./postgresql:x", Kind::Sqlite, "./postgresql:x", "", -1, "", "", "");
    good("a file named file:", "./file:e.db", Kind::Sqlite, "./file:e.db", "", -1, "", "", "");
    good("a path above, holding a keyword and a colon", "../host=db:5432/e.db", Kind::Sqlite, "../host=db:5432/e.db", "", -1, "", "", "");
    good("a colon after the first slash", "ledgers/a:b.db", Kind::Sqlite, "./ledgers/a:b.db", "", -1, "", "", "");

    // Each bad row's fragment is checked against the reason, which must also never contain the
    // secret; the first row's fragment points the user to a password file instead.
    bad("password after the user", "postgresql://alice:s3cret@h/d", "~/.pgpass, or the file PGPASSFILE names");
    bad("empty password", "postgresql://alice:@h/d", "holds a password");
    bad("password in the query", "postgres://h/d?user=a&password=s3cret", "holds a password");
    bad("password in capitals", "postgres://h/d?PASSWORD=s3cret", "holds a password");
    bad("password percent-encoded", "postgres://h/d?pass%77ord=s3cret", "holds a password");
    bad("password of the SSL key", "postgresql://h/d?sslpassword=s3cret", "holds a password");
    bad("password in options", "postgresql://h/d?options=-c%20password%3Ds3cret", "holds a password");
    bad("password word in options", "postgresql://h/d?options=-cPassword%3Ds3cret", "holds a password");
    bad("password setting in another value", "postgresql://h/d?application_name=x%20password=s3cret", "holds a password");
    bad("user name holding a colon", "postgresql://clerk%3As3cret@h/d", "holds a password");
    bad("user keyword holding a colon", "postgresql://h/d?user=clerk%3As3cret", "holds a password");
    bad("connection text as the database", "postgresql://h/?dbname=host%3Dx%20password%3Ds3cret", "holds a password");
    bad("connection text as the path", "postgresql://h/dbname=cards%20password=s3cret", "holds a password");
    bad("URI as the database", "postgresql://h/?dbname=postgresql://a:s3cret@h2/d", "holds a password");
    // The port is checked before the query, so the reason names the port and still must not carry
    // the password that follows it.
    bad("password behind a malformed part", "postgresql://h:99999/d?password=s3cret", "port must be");
    bad("several hosts", "postgresql://h1,h2/d", "several hosts");
    bad("port out of range", "postgresql://h:65536/d", "port must be a number from 1 to 65535");
    bad("port not a number", "postgresql://h:abc/d", "port must be");
    bad("bad escape", "postgresql://h/d%zz", "percent-encoding");
    bad("keyword without value", "postgresql://h/d?sslmode", "has no value");
    bad("a secret without a keyword", "postgresql://h/d?user=a&s3cret", "has no value");
    bad("not a keyword", "postgresql://h/d?ssl-mode=x", "no connection keyword");
    bad("semicolon in a value", "postgresql://h/d?application_name=a;b", "holds a ';'");
    bad("unclosed IPv6 bracket", "postgresql://[::1/d", "unclosed '['");
    bad("other database", "mysql://h/d", "mysql:// is not known");
    bad("SQLite as a URI", "sqlite:///var/lib/ledger.db", "sqlite:// is not known");
    bad("empty", "", "empty");
    // Keyword/value connection text is never taken as a file path, and keywordValueText checks the
    // URI the refusal offers in its place.
    bad("keyword/value text", "dbname=cards user=clerk", "keyword/value connection text");
    bad("keyword/value text with a password", "dbname=cards user=clerk password=s3cret", "keyword/value");
    bad("keyword/value text behind a socket", "host=/tmp/pg password=s3cret dbname=cards", "keyword/value");
    bad("keyword with blanks", "dbname = cards", "keyword/value");
    bad("a keyword in capitals", "HOST=db", "keyword/value");
    // Without "./" or "/" a relative name holding key=value reads as keyword/value text;
    // "./srv/port=5432/ledger.db" would be a file.
    bad("a relative name holding a keyword", "srv/port=5432/ledger.db", "keyword/value");
    // Typed where a URI was meant: never a file, never quoted.
    bad("URI with one slash", "postgresql:/clerk:s3cret@host/cards", "not with postgresql:// (two slashes)");
    bad("URI without slashes", "postgresql:clerk:s3cret@host/cards", "two slashes");
    bad("short scheme without slashes", "POSTGRES:cards", "two slashes");
    bad("user and password before a host", "clerk:s3cret@host/cards", "user:password@host");
    bad("user and password, no path", "clerk:s3cret@host", "user:password@host");
    bad("an SQLite URI", "file:e.db", "SQLite would take for a URI");
    bad("an SQLite URI with parameters", "file:e.db?mode=ro", "SQLite would take for a URI");
    bad("another scheme without slashes", "mysql:cards", "a ':' before any '/'");
    bad("SQLite's memory database", ":memory:", "a ':' before any '/'");
    // clang-format on
}

void TestLedgerTarget::keywordValueText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("uri");
    // clang-format off
    QTest::newRow("the issue's text") << "dbname=cards user=clerk password=s3cret" << "postgresql://clerk@/cards";
    QTest::newRow("socket folder and port") << "host=/tmp/pg port=6000 dbname=cards" << "postgresql://:6000/cards?host=/tmp/pg";
    QTest::newRow("host, quoted value, options") << "host=db.example dbname='my cards' sslmode=require application_name=front" << "postgresql://db.example/my%20cards?sslmode=require&application_name=front";
    QTest::newRow("password in options left out") << "host=db dbname=c options='-c password=s3cret'" << "postgresql://db/c";
    QTest::newRow("user with a password left out") << "host=db user=clerk:s3cret dbname=c" << "postgresql://db/c";
    QTest::newRow("connection text as the database left out") << "host=db dbname='host=x password=s3cret'" << "postgresql://db/";
    // clang-format on
}

// Keyword/value text is refused with a URI to use instead; that URI drops every password (in
// password=, in options, in a user:secret, in a dbname that is itself connection text) and must
// parse back as PostgreSQL.
void TestLedgerTarget::keywordValueText()
{
    QFETCH(QString, text);
    QFETCH(QString, uri);
    QString why;
    QVERIFY(!ledger::ParseTarget(text, &why));
    QVERIFY2(why.contains(QStringLiteral("write it as a URI: ") + uri), qPrintable(why));
    QVERIFY2(!why.contains(QStringLiteral("s3cret")), qPrintable(why));
    // The URI it shows is taken as it is.
    const QString shown = why.section(QStringLiteral("write it as a URI: "), 1).section(u' ', 0, 0);
    const auto t = ledger::ParseTarget(shown, &why);
    QVERIFY2(t && t->kind == Target::Kind::Postgres, qPrintable(why));
}

// Every line a person may read about a target with a password: the parse
// refusal, the desk ledger's reason whether the target came from the
// command line or the store, and the create command's line.
void TestLedgerTarget::noPasswordPrinted_data()
{
    QTest::addColumn<QString>("text");
    // clang-format off
    QTest::newRow("user info") << "postgresql://clerk:s3cret@db/cards";
    QTest::newRow("user info, percent-encoded") << "postgresql://clerk:%73%33cret@db/cards";
    QTest::newRow("password keyword") << "postgresql://db/cards?password=s3cret";
    QTest::newRow("password keyword in mixed case") << "postgresql://db/cards?PassWord=s3cret";
    QTest::newRow("password keyword encoded") << "postgresql://db/cards?%70assword=s3cret";
    QTest::newRow("options") << "postgresql://db/cards?options=-c%20password=s3cret";
    QTest::newRow("dbname connection text") << "postgresql://db/?dbname=user%3Dx%20password%3Ds3cret";
    QTest::newRow("dbname URI") << "postgresql:///?dbname=postgresql%3A%2F%2Fx%3As3cret%40db%2Fc";
    QTest::newRow("user holding a colon") << "postgresql://db/cards?user=clerk%3As3cret";
    QTest::newRow("user info holding a colon") << "postgresql://clerk%3As3cret@db/cards";
    QTest::newRow("keyword/value") << "dbname=cards user=clerk password=s3cret";
    QTest::newRow("keyword/value behind a host") << "host=/tmp/pg dbname=cards password='s3cret'";
    QTest::newRow("keyword/value, password in options") << "dbname=cards options='-c password=s3cret'";
    QTest::newRow("unknown scheme") << "mysql://clerk:s3cret@db/cards";
    QTest::newRow("malformed port") << "postgresql://clerk:s3cret@db:x/cards";
    QTest::newRow("a lone secret in the query") << "postgresql://db/cards?s3cret";
    QTest::newRow("URI with one slash") << "postgresql:/clerk:s3cret@host/cards";
    QTest::newRow("URI without slashes") << "postgres:clerk:s3cret@host/cards";
    QTest::newRow("user info without a scheme") << "clerk:s3cret@host/cards";
    QTest::newRow("SQLite URI with a password") << "file:clerk:s3cret@e.db";
    QTest::newRow("user info and a keyword") << "clerk:s3cret@db sslmode=require";
    QTest::newRow("URI with one slash and a query") << "postgresql:/clerk:s3cret@db/cards?sslmode=require";
    // clang-format on
}

// A text carrying a password must be refused on every path a person may read about it, and no such
// line may be empty, hold the secret or its encoded form as spelled in the rows, or span two
// lines.
void TestLedgerTarget::noPasswordPrinted()
{
    QFETCH(QString, text);
    QString why;
    QVERIFY(!ledger::ParseTarget(text, &why));
    QStringList lines = {why};
    // false: the text came from the command line; true: from the store, passed as ChooseTarget's
    // second argument with no command-line value. Both must end in a Refused choice.
    for (const bool store : {false, true}) {
        const auto choice = store ? ledger::ChooseTarget(std::nullopt, text)
                                  : ledger::ChooseTarget(text, QString());
        QCOMPARE(choice.kind, ledger::Choice::Kind::Refused);
        const auto desk = ledger::DeskLedger::Open(choice, QStringLiteral("front"));
        QVERIFY(desk && !desk->usable());
        // The desk opened from a refused choice is unusable, and its reason and the records-in
        // text are collected; the second argument of RecordsInText follows whether the target came
        // from the command line.
        lines << desk->reason() << ledger::RecordsInText(choice, !store, QStringLiteral("s.reg"));
        cards::ClaimRequest request;
        request.id = {"0A", "00000001"};
        const auto claim = desk->log().ClaimId(request);
        lines << QString::fromStdString(claim.reason);
    }
    // Five lines per text: the parse refusal, then for each of the two sources the desk reason,
    // the records-in text and the claim's reason.
    for (const QString &line : lines) {
        QVERIFY2(!line.isEmpty(), qPrintable(text));
        QVERIFY2(!line.contains(QStringLiteral("s3cret")) &&
                     !line.contains(QStringLiteral("%73%33")),
                 qPrintable(line));
        QVERIFY(!line.contains(u'\n'));
    }
}

void TestLedgerTarget::scrub_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("scrubbed");
    // clang-format off
    QTest::newRow("keyword") << "invalid connection option password=s3cret here" << "invalid connection option password=(hidden) here";
    QTest::newRow("keyword, quoted") << "password = 's3 cret' x" << "password = (hidden) x";
    QTest::newRow("keyword in capitals") << "PASSWORD=s3cret" << "PASSWORD=(hidden)";
    QTest::newRow("user info") << "cannot use postgresql://clerk:s3cret@db/cards" << "cannot use postgresql://clerk:(hidden)@db/cards";
    QTest::newRow("nothing to hide") << "FATAL: role \"clerk\" does not exist" << "FATAL: role \"clerk\" does not exist";
    QTest::newRow("user info after one slash") << "ledger postgresql:/clerk:s3cret@host/cards: x" << "ledger postgresql:/clerk:(hidden)@host/cards: x";
    QTest::newRow("user info alone") << "clerk:s3cret@host/cards" << "clerk:(hidden)@host/cards";
    QTest::newRow("user info in a path") << "ledger ./clerk:s3cret@host: x" << "ledger ./clerk:(hidden)@host: x";
    QTest::newRow("a time is no user info") << "claimed at 2026-01-01T10:00:00 by front" << "claimed at 2026-01-01T10:00:00 by front";
    // clang-format on
}

// Scrub replaces a password value, quoted or not, and the secret part of user:secret@host with
// "(hidden)", in whatever text it is found; a time's colons have no '@' after them and are left
// alone.
void TestLedgerTarget::scrub()
{
    QFETCH(QString, text);
    QFETCH(QString, scrubbed);
    QCOMPARE(ledger::Scrub(text), scrubbed);
}

void TestLedgerTarget::deskNames_data()
{
    QTest::addColumn<QString>("desk");
    QTest::addColumn<bool>("ok");
    QTest::newRow("plain") << "front 2" << true;
    QTest::newRow("host name") << "ws-017.example" << true;
    QTest::newRow("letters beyond ASCII") << QString::fromUtf8("Kasse K\xc3\xb6ln") << true;
    QTest::newRow("a formula is a name (the export quotes it)") << "=cmd" << true;
    QTest::newRow("line feed") << "front\nback" << false;
    QTest::newRow("carriage return") << "front\r" << false;
    QTest::newRow("tab") << "front\tback" << false;
    QTest::newRow("escape") << "front\x1b[31m" << false;
    QTest::newRow("DEL") << "front\x7f" << false;
    QTest::newRow("C1 control") << QString::fromUtf8("front\xc2\x85") << false;
    QTest::newRow("line separator") << QString::fromUtf8("front\xe2\x80\xa8") << false;
}

// A name with a control character, a C1 character or the line separator is refused, and the reason
// must not echo that character back.
void TestLedgerTarget::deskNames()
{
    QFETCH(QString, desk);
    QFETCH(bool, ok);
    QString why;
    QCOMPARE(ledger::CheckDeskName(desk, &why), ok);
    if (!ok) {
        QVERIFY2(why.contains(QStringLiteral("holds a control character")), qPrintable(why));
        // Each character of the reason is checked, so a reason quoting the raw name would fail
        // here.
        for (const QChar c : why)
            QVERIFY2(c.category() != QChar::Other_Control && c != QChar::LineSeparator,
                     qPrintable(why));
    }
}

// For a refused text only the reason is checked; for an accepted one every Target field is
// compared, and text must equal the input exactly.
void TestLedgerTarget::parseTarget()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QString, why);
    QString reason;
    const auto t = ledger::ParseTarget(text, &reason);
    QCOMPARE(t.has_value(), ok);
    if (!ok) {
        // The reason need only contain the row's fragment, so rows can be short; it must never
        // show the secret or the "%73" encoding the rows use for it.
        QVERIFY2(reason.contains(why), qPrintable(reason));
        QVERIFY2(!reason.contains(QStringLiteral("s3cret")) &&
                     !reason.contains(QStringLiteral("%73")),
                 qPrintable(reason));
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
    // Options are compared in their stored order, so a change of order in the parsed map fails the
    // "every part" and "libpq options" rows.
    QStringList pairs;
    for (const auto &[key, value] : t->options)
        pairs << key + u'=' + value;
    QCOMPARE(pairs.join(u'|'), options);
}

void TestLedgerTarget::connectOptions_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("options");
    // Without connect_timeout in the URI one of 5 is appended, which unreachableServer relies on
    // to finish instead of waiting without end.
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
    // What a spreadsheet would take as a formula is shown as text.
    QTest::newRow("equals") << "=1+2"
                            << "'=1+2";
    QTest::newRow("plus") << "+1"
                          << "'+1";
    QTest::newRow("minus") << "-2+3"
                           << "'-2+3";
    QTest::newRow("at") << "@SUM(A1)"
                        << "'@SUM(A1)";
    QTest::newRow("tab") << "\t=1"
                         << "'\t=1";
    QTest::newRow("carriage return first") << "\r=1"
                                           << "\"'\r=1\"";
    QTest::newRow("formula with a comma") << "=HYPERLINK(\"x\",\"y\")"
                                          << "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\"";
    QTest::newRow("a sign further in") << "a=b-c"
                                       << "a=b-c";
}

void TestLedgerTarget::csvRowQuoting()
{
    QFETCH(QString, reason);
    QFETCH(QString, field);
    // A Mode 0 error row whose reason column is the field under test; the rest is fixed so the
    // whole line can be compared.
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
    // The last two columns come from site 0A and data 00000001: the ten-digit 0000000001, and
    // "000,00001", quoted because it holds a comma.
    QCOMPARE(Ledger::CsvRow(r), QStringLiteral("12,0,0A,00000001,error,7,,,%1,D,,"
                                               "2026-12-17T09:05:16.123Z,2026-12-17T09:05:17.001Z,,"
                                               "0000000001,\"000,00001\"")
                                    .arg(field));
    // The same rule for every column a person or a reader names.
    r.reason.clear();
    // The reason now empty, the value is moved into desk, reader serial and previous; desk is
    // followed by an empty column, so two quoted fields side by side are what readerSerial and
    // previous must produce.
    r.desk = reason;
    r.readerSerial = reason;
    r.previous = reason;
    QVERIFY2(Ledger::CsvRow(r).contains(u',' + field + u',' + field + u','),
             qPrintable(Ledger::CsvRow(r)));
}

void TestLedgerTarget::csvIdColumns_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("dec10");
    QTest::addColumn<QString>("w26");
    // clang-format off
    QTest::newRow("the worked example") << 0 << "01" << "00D507D0" << "0013961168" << "213,02000";
    QTest::newRow("all ones") << 0 << "FF" << "FFFFFFFF" << "4294967295" << "255,65535";
    QTest::newRow("zero") << 0 << "00" << "00000000" << "0000000000" << "000,00000";
    // FF000001 gives 4278190081 for Dec10, but W26 reads only the lower three bytes, so
    // "000,00001".
    QTest::newRow("top byte ignored by w26") << 0 << "01" << "FF000001" << "4278190081" << "000,00001";
    // Only Mode 0 gets the two columns; other modes, and a Mode 0 row whose data is in lower case,
    // get both empty rather than a guessed value.
    QTest::newRow("Mode 1") << 1 << "00000001" << "00D507D0" << "" << "";
    QTest::newRow("Mode 2") << 2 << "0000000001" << "0000D507D0" << "" << "";
    QTest::newRow("Mode 3") << 3 << "" << "" << "" << "";
    QTest::newRow("a hand-edited Mode 0 row") << 0 << "0A" << "00d507d0" << "" << "";
    // clang-format on
}

void TestLedgerTarget::csvIdColumns()
{
    QFETCH(int, mode);
    QFETCH(QString, site);
    QFETCH(QString, data);
    QFETCH(QString, dec10);
    QFETCH(QString, w26);
    QCOMPARE(ledger::csv::Dec10(mode, site, data), dec10);
    QCOMPARE(ledger::csv::W26(mode, site, data), w26);
}

void TestLedgerTarget::sqliteFiles_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("reason");
    // clang-format off
    QTest::newRow("a folder") << "folder" << "is a directory, not a ledger file";
    QTest::newRow("a FIFO") << "fifo" << "is a FIFO, not a ledger file";
    QTest::newRow("a text file") << "text" << "is not an SQLite database";
    QTest::newRow("a file shorter than a header") << "short" << "is not an SQLite database";
    QTest::newRow("link to a ledger") << "link" << "is a symbolic link to";
    QTest::newRow("dangling link") << "dangling" << "is a symbolic link to";
    QTest::newRow("link to another file") << "victim link" << "is a symbolic link to";
    QTest::newRow("hard link to a ledger") << "hard link" << "has other hard links";
    QTest::newRow("WAL file is a link") << "-wal" << "ledger.db-wal is a symbolic link to";
    QTest::newRow("shared-memory file is a link") << "-shm" << "ledger.db-shm is a symbolic link to";
    QTest::newRow("rollback journal is a link") << "-journal" << "ledger.db-journal is a symbolic link to";
    QTest::newRow("WAL file is a folder") << "wal folder" << "ledger.db-wal is a directory";
    QTest::newRow("missing") << "missing" << "does not exist; create one with: orvel-card-write --ledger ";
    QTest::newRow("an empty file") << "empty" << "holds no ledger; create one with: orvel-card-write --ledger ";
    QTest::newRow("missing folder") << "no folder" << "no/ledger.db: its folder";
    QTest::newRow("line break in the path") << "line break" << "a b/ledger.db: its folder";
    // clang-format on
}

// Each row puts something other than a plain ledger file at ledger.db or beside it; opening must
// be refused with a one-line reason naming the path, a claim must fail, and the folder must be
// left as it was.
void TestLedgerTarget::sqliteFiles()
{
    QFETCH(QString, setup);
    QFETCH(QString, reason);
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString dir = base.path();
    QString path = dir + QStringLiteral("/ledger.db");
    const QString real = dir + QStringLiteral("/real.db");
    const QString victim = dir + QStringLiteral("/victim");
    // A file a misplaced link can point at; since Snapshot hashes it, a write through the link
    // would show.
    QVERIFY(WriteFile(victim, "root's own file\n"));

    if (setup == QLatin1String("folder")) {
        QVERIFY(QDir(dir).mkdir(QStringLiteral("ledger.db")));
    } else if (setup == QLatin1String("fifo")) {
        QCOMPARE(mkfifo(Native(path).constData(), 0664), 0);
    } else if (setup == QLatin1String("text")) {
        QVERIFY(WriteFile(path, "id,mode,site\r\n1,0,0A\r\n"));
    } else if (setup == QLatin1String("short")) {
        QVERIFY(WriteFile(path, "SQLite"));
    } else if (setup == QLatin1String("empty")) {
        QVERIFY(WriteFile(path, ""));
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
        // The folder does not exist; the reason must name the path, and no folder may be made for
        // it.
        path = dir + QStringLiteral("/no/ledger.db");
    } else if (setup == QLatin1String("line break")) {
        path = dir + QStringLiteral("/a\nb/ledger.db");
    } else {
        QCOMPARE(setup, QStringLiteral("missing"));
    }
    // Taken after setup, so anything the open creates, such as a WAL, shared-memory or journal
    // file, makes the snapshots differ.
    const auto before = Snapshot(dir);

    auto l = OpenPath(path);
    QVERIFY(!l->usable());
    // A line break in the path is shown as a space in the reason, which keeps the reason on one
    // line.
    QVERIFY2(l->reason().startsWith(QStringLiteral("ledger ") + QString(path).replace(u'\n', u' ') +
                                    QStringLiteral(": ")),
             qPrintable(l->reason()));
    QVERIFY2(l->reason().contains(reason), qPrintable(l->reason()));
    QVERIFY(!l->reason().contains(u'\n'));
    // A desk with an unusable ledger gets Failed for every claim rather than going on without a
    // record.
    QCOMPARE(l->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000002")).result,
             Ledger::Claim::Result::Failed);
    // The ledger is closed before the second snapshot, so files it would remove on close cannot
    // hide from or add to the comparison.
    l.reset();
    QCOMPARE(Snapshot(dir), before);
}

void TestLedgerTarget::createSqliteFile()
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
    // A umask of 077 would make a plainly created file 0600; the 0664 checked below shows that
    // Create sets the mode itself.
    const mode_t umaskBefore = umask(077);
    QString why;
    QStringList findings;
    const bool created = Ledger::Create(*ledger::ParseTarget(path, nullptr), &why, &findings);
    // Restored at once, so the rest of the test program runs with the umask it started with.
    umask(umaskBefore);
    QVERIFY2(created, qPrintable(why));
    QVERIFY2(findings.isEmpty(), qPrintable(findings.join(u'\n')));
    struct stat st = {};
    QCOMPARE(lstat(Native(path).constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    QCOMPARE(st.st_mode & 07777, mode_t(0664));
    // The file takes the folder's group, so the desks that share the folder's group can write it.
    QCOMPARE(st.st_gid, dir.st_gid);
    auto l = OpenPath(path);
    QVERIFY2(l->usable(), qPrintable(l->reason()));
    QVERIFY2(l->problems().isEmpty(), qPrintable(l->problems().join(u'\n')));
    QCOMPARE(l->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000001")).result,
             Ledger::Claim::Result::Claimed);

    // An administrator's empty file, made for the desks' group, is kept.
    const QString prepared = folder + QStringLiteral("/prepared.db");
    QVERIFY(WriteFile(prepared, ""));
    QCOMPARE(chmod(Native(prepared).constData(), 0660), 0);
    // Create fills an empty file an administrator prepared instead of refusing it, and leaves its
    // 0660 mode as it was set.
    QVERIFY2(Ledger::Create(*ledger::ParseTarget(prepared, nullptr), &why), qPrintable(why));
    QCOMPARE(lstat(Native(prepared).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0660));
    QVERIFY(OpenPath(prepared)->usable());
}

// A name SQLite would read as a URI is a file of that very name when it
// says where it starts, and is refused otherwise; the checks look at the
// name that is opened.
void TestLedgerTarget::fileNamedLikeAUri()
{
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString before = QDir::currentPath();
    // The relative names below resolve against the temporary folder; the guard puts the working
    // folder back on every exit, QVERIFY failures included.
    QVERIFY(QDir::setCurrent(base.path()));
    const auto back = qScopeGuard([&] { QDir::setCurrent(before); });

    QString why;
    QVERIFY(!ledger::ParseTarget(QStringLiteral("file:e.db"), &why));
    // The refusal points to the ./NAME spelling, which the next lines show to work.
    QVERIFY2(why.contains(QStringLiteral("./NAME")), qPrintable(why));

    QVERIFY2(Ledger::Create(*ledger::ParseTarget(QStringLiteral("./file:e.db"), &why), &why),
             qPrintable(why));
    QVERIFY2(Ledger::Create(*ledger::ParseTarget(QStringLiteral("plain.db"), &why), &why),
             qPrintable(why));
    // -wal and -shm files depend on the journal mode and are dropped; what is left must be exactly
    // the two ledgers, so "./file:e.db" did not make a file called e.db.
    QStringList names = QDir(base.path()).entryList(QDir::Files | QDir::Hidden);
    names.removeIf([](const QString &n) {
        return n.endsWith(QLatin1String("-wal")) || n.endsWith(QLatin1String("-shm"));
    });
    // entryList sorts by name, so this fixed order holds.
    QCOMPARE(names, (QStringList{QStringLiteral("file:e.db"), QStringLiteral("plain.db")}));
    auto opened = OpenPath(QStringLiteral("./file:e.db"));
    QVERIFY2(opened->usable(), qPrintable(opened->reason()));
    opened.reset();

    // A link named so is refused: the name checked is the name opened.
    QVERIFY(QFile::link(base.filePath(QStringLiteral("plain.db")),
                        base.filePath(QStringLiteral("file:link.db"))));
    const auto linked = OpenPath(QStringLiteral("./file:link.db"));
    QVERIFY(!linked->usable());
    QVERIFY2(linked->reason().contains(QStringLiteral("symbolic link")),
             qPrintable(linked->reason()));
}

void TestLedgerTarget::createRefused_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("reason");
    // clang-format off
    QTest::newRow("a ledger") << "ledger" << "already holds a ledger; nothing was changed";
    QTest::newRow("a database of something else") << "other" << "holds other tables";
    QTest::newRow("a text file") << "text" << "is not an SQLite database";
    QTest::newRow("a link to a ledger") << "link" << "is a symbolic link";
    QTest::newRow("a dangling link") << "dangling" << "is a symbolic link";
    QTest::newRow("a FIFO") << "fifo" << "is a FIFO";
    QTest::newRow("a missing folder") << "no folder" << "its folder";
    // clang-format on
}

void TestLedgerTarget::createRefused()
{
    QFETCH(QString, setup);
    QFETCH(QString, reason);
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString dir = base.path();
    QString path = dir + QStringLiteral("/ledger.db");
    if (setup == QLatin1String("ledger")) {
        QVERIFY(MakeLedger(path));
    } else if (setup == QLatin1String("other")) {
        // The call only exercises the default-connection lookup; the database for this setup is
        // made by the sqlite3 program instead.
        QSqlDatabase::database(); // no default connection is used
        QProcess p;
        p.start(QStringLiteral("sqlite3"), {path, QStringLiteral("CREATE TABLE t (x);")});
        // Needs the sqlite3 program; without it the row is skipped rather than failed.
        if (!p.waitForFinished(10000) || p.exitCode() != 0) QSKIP("no sqlite3 program");
    } else if (setup == QLatin1String("text")) {
        QVERIFY(WriteFile(path, "id,mode\r\n"));
    } else if (setup == QLatin1String("link")) {
        QVERIFY(MakeLedger(dir + QStringLiteral("/real.db")));
        QVERIFY(QFile::link(dir + QStringLiteral("/real.db"), path));
    } else if (setup == QLatin1String("dangling")) {
        QVERIFY(QFile::link(dir + QStringLiteral("/elsewhere.db"), path));
    } else if (setup == QLatin1String("fifo")) {
        QCOMPARE(mkfifo(Native(path).constData(), 0664), 0);
    } else {
        path = dir + QStringLiteral("/no/ledger.db");
    }
    const auto before = Snapshot(dir);
    QString why;
    // Every refused creation names the path first and then the reason, and changes nothing in the
    // folder, not even the existing ledger or the link's target.
    QVERIFY(!Ledger::Create(*ledger::ParseTarget(path, nullptr), &why));
    QVERIFY2(why.startsWith(QStringLiteral("ledger ") + path + QStringLiteral(": ")),
             qPrintable(why));
    QVERIFY2(why.contains(reason), qPrintable(why));
    QCOMPARE(Snapshot(dir), before);
}

void TestLedgerTarget::outputFile_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("append");
    QTest::addColumn<QString>("reason"); // empty: written
    // clang-format off
    QTest::newRow("a new file") << "new" << false << "";
    QTest::newRow("an old file replaced") << "old" << false << "";
    QTest::newRow("an old file appended to") << "old" << true << "";
    QTest::newRow("a link to a file") << "link" << false << "is a symbolic link; output is never written through a link";
    QTest::newRow("a link to a file, appending") << "link" << true << "is a symbolic link";
    QTest::newRow("a dangling link") << "dangling" << false << "is a symbolic link";
    QTest::newRow("a FIFO") << "fifo" << false << "is a FIFO, not a regular file";
    QTest::newRow("a device") << "device" << false << "is a character device";
    QTest::newRow("a folder") << "folder" << false << "is a directory";
    QTest::newRow("a hard link") << "hard link" << false << "has other hard links";
    QTest::newRow("a missing folder") << "no folder" << false << "cannot be written: No such file or directory";
    // clang-format on
}

void TestLedgerTarget::outputFile()
{
    QFETCH(QString, setup);
    QFETCH(bool, append);
    QFETCH(QString, reason);
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString dir = base.path();
    QString path = dir + QStringLiteral("/out.csv");
    const QString victim = dir + QStringLiteral("/victim");
    QVERIFY(WriteFile(victim, "kept\n"));
    if (setup == QLatin1String("old")) {
        QVERIFY(WriteFile(path, "before\n"));
    } else if (setup == QLatin1String("link")) {
        QVERIFY(QFile::link(victim, path));
    } else if (setup == QLatin1String("dangling")) {
        QVERIFY(QFile::link(dir + QStringLiteral("/made"), path));
    } else if (setup == QLatin1String("fifo")) {
        QCOMPARE(mkfifo(Native(path).constData(), 0664), 0);
    } else if (setup == QLatin1String("device")) {
        path = QStringLiteral("/dev/null");
    } else if (setup == QLatin1String("folder")) {
        QVERIFY(QDir(dir).mkdir(QStringLiteral("out.csv")));
    } else if (setup == QLatin1String("hard link")) {
        QCOMPARE(link(Native(victim).constData(), Native(path).constData()), 0);
    } else if (setup == QLatin1String("no folder")) {
        path = dir + QStringLiteral("/no/out.csv");
    }
    // Also covers the rows where path points to /dev/null, outside the folder: the folder must
    // still be unchanged.
    const auto before = Snapshot(dir);
    QFile out;
    QString why;
    const bool opened = ledger::OpenOutputFile(
        out, path, append ? ledger::OutputMode::Append : ledger::OutputMode::Replace, &why);
    // An empty reason means the open must succeed; otherwise it must fail with a reason that
    // starts with the path and a space.
    if (!reason.isEmpty()) {
        QVERIFY(!opened);
        QVERIFY2(why.startsWith(path + u' ') && why.contains(reason), qPrintable(why));
        QCOMPARE(Snapshot(dir), before);
        return;
    }
    QVERIFY2(opened, qPrintable(why));
    QCOMPARE(out.write("row\r\n"), qint64(5));
    out.close();
    QFile in(path);
    QVERIFY(in.open(QIODevice::ReadOnly));
    // Replace leaves only the new bytes; Append keeps "before\n" and adds after it.
    QCOMPARE(in.readAll(), QByteArray(append ? "before\nrow\r\n" : "row\r\n"));
    struct stat st = {};
    QCOMPARE(lstat(Native(path).constData(), &st), 0);
    // lstat after writing shows a regular file stands at the path, not a link.
    QVERIFY(S_ISREG(st.st_mode));
}

// An output (an export, a report) is never the ledger's file nor one of its
// journal files, however it is named, and never anything but a regular
// file; whatever stands there is left as it was.
void TestLedgerTarget::outputNeverTheLedger_data()
{
    QTest::addColumn<QString>("name"); // in the ledger's folder; "/dev/null" as it is
    QTest::addColumn<QString>("reason");
    // clang-format off
    QTest::newRow("the ledger") << "ledger.db" << "is the ledger";
    QTest::newRow("its WAL") << "ledger.db-wal" << "journal file";
    QTest::newRow("its shared memory") << "ledger.db-shm" << "journal file";
    QTest::newRow("its rollback journal, not there yet") << "ledger.db-journal" << "journal file";
    QTest::newRow("another spelling") << "x/../ledger.db" << "is the ledger";
    QTest::newRow("a folder linked to its folder") << "via/ledger.db" << "is the ledger";
    QTest::newRow("a linked folder, its WAL") << "via/ledger.db-wal" << "journal file";
    QTest::newRow("a hard link to its WAL") << "hard.csv" << "journal file";
    QTest::newRow("a FIFO") << "fifo.csv" << "is a FIFO";
    QTest::newRow("a socket") << "socket.csv" << "is a socket";
    QTest::newRow("a device") << "/dev/null" << "is a character device";
    // clang-format on
}

void TestLedgerTarget::outputNeverTheLedger()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString dir = base.path();
    const QString ledgerPath = dir + QStringLiteral("/ledger.db");
    // MakeLedger's row plus the claim below make two rows and leave the desk open, so the WAL and
    // shared-memory files exist while outputs are tried.
    QVERIFY(MakeLedger(ledgerPath));
    // A desk at work: the ledger open, its WAL and shared memory there.
    const auto desk = OpenPath(ledgerPath);
    QVERIFY2(desk->usable(), qPrintable(desk->reason()));
    QCOMPARE(desk->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000002")).result,
             Ledger::Claim::Result::Claimed);
    QVERIFY(QFile::exists(ledgerPath + QStringLiteral("-wal")));
    // x exists so that "x/../ledger.db" resolves to the ledger; via is a link to the ledger's own
    // folder, so "via/ledger.db" names the same file by another path.
    QVERIFY(QDir(dir).mkdir(QStringLiteral("x")));
    QVERIFY(QFile::link(dir, dir + QStringLiteral("/via")));
    const QString path = name.startsWith(u'/') ? name : dir + u'/' + name;
    int socketFd = -1;
    const auto closeSocket = qScopeGuard([&] {
        if (socketFd >= 0) close(socketFd);
    });
    if (name == QLatin1String("hard.csv")) {
        QCOMPARE(
            link(Native(ledgerPath + QStringLiteral("-wal")).constData(), Native(path).constData()),
            0);
    } else if (name == QLatin1String("fifo.csv")) {
        QCOMPARE(mkfifo(Native(path).constData(), 0664), 0);
    } else if (name == QLatin1String("socket.csv")) {
        socketFd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const QByteArray native = Native(path);
        // sun_path must hold the path and its terminating zero, which the zero-initialised struct
        // supplies; a longer temporary path fails here rather than binding a cut name.
        QVERIFY(native.size() < qsizetype(sizeof a.sun_path));
        std::memcpy(a.sun_path, native.constData(), size_t(native.size()));
        QCOMPARE(bind(socketFd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    }
    struct stat device = {};
    QCOMPARE(stat("/dev/null", &device), 0);
    const auto before = Snapshot(dir);
    // Both open modes and the replace-by-callback path must refuse, with the same reason each
    // time.
    for (const auto mode : {ledger::OutputMode::Replace, ledger::OutputMode::Append}) {
        QString why;
        QFile out;
        QVERIFY(!ledger::OpenOutputFile(out, path, mode, &why, ledgerPath));
        QVERIFY2(why.startsWith(path + u' ') && why.contains(reason), qPrintable(why));
        bool called = false;
        // ReplaceOutputFile must refuse before calling the writer; called staying false shows no
        // bytes were produced for the refused target.
        QVERIFY(!ledger::ReplaceOutputFile(
            path, ledgerPath,
            [&](QIODevice &, QString *) {
                called = true;
                return true;
            },
            &why));
        QVERIFY2(why.startsWith(path + u' ') && why.contains(reason), qPrintable(why));
        QVERIFY(!called);
    }
    // Nothing in the folder changed, the ledger and its journal files included, though the desk
    // still holds it open.
    QCOMPARE(Snapshot(dir), before);
    struct stat after = {};
    QCOMPARE(stat("/dev/null", &after), 0);
    // /dev/null must still be the same character device, so it was not replaced by a regular file.
    QVERIFY(S_ISCHR(after.st_mode) && after.st_rdev == device.st_rdev);
    // The desk goes on claiming, its rows all there.
    QCOMPARE(desk->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000003")).result,
             Ledger::Claim::Result::Claimed);
    QBuffer rows;
    QVERIFY(rows.open(QIODevice::WriteOnly));
    QString why;
    QVERIFY2(desk->ExportCsv(rows, &why), qPrintable(why));
    // The rows claimed for 00000001, 00000002 and 00000003: the refused outputs did not cost the
    // ledger a row.
    QCOMPARE(rows.data().count("\r\n"), 4); // the header and three rows
}

void TestLedgerTarget::readOnlyForAnotherUser()
{
    QTemporaryDir base;
    QVERIFY(base.isValid());
    // 0755 on the folder lets another user enter and read it but not create files there, so a WAL
    // or journal cannot be made beside the ledger.
    QVERIFY(QFile::setPermissions(
        base.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                         QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    const QString path = base.filePath(QStringLiteral("ledger.db"));
    QVERIFY(MakeLedger(path));
    // The ledger file is read-only for everyone, its owner included.
    QCOMPARE(chmod(Native(path).constData(), 0444), 0);
    const auto before = Snapshot(base.path());

    // Root may write any file, so the case needs someone else: nobody when
    // the test runs as root, the test's own user otherwise.
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    const QStringList open = {QStringLiteral(LEDGER_HELPER_EXE), QStringLiteral("open"), path};
    // As root, setpriv runs the helper as nobody, with nobody's group and no supplementary groups,
    // so no group grants write access.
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
    // The helper's "open" exits 1 with the ledger's reason for a ledger this user cannot write.
    QCOMPARE(p.exitCode(), 1);
    QVERIFY2(out.startsWith(QStringLiteral("ledger ") + path +
                            QStringLiteral(": cannot be written by this user")),
             qPrintable(out));
    // The refused open left the file and folder as they were.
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
    // silent: a TCP port that accepts but never answers, which the connect timeout must end;
    // otherwise: an empty folder as socket folder, so there is no server socket to find.
    const QString uri = silent ? QStringLiteral("postgresql://127.0.0.1:%1/ledger").arg(port.port())
                               : QStringLiteral("postgresql:///ledger?host=") + empty.path();
    QElapsedTimer took;
    took.start();
    auto l = OpenPath(uri);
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
    QVERIFY2(Ledger::Create(*ledger::ParseTarget(uri, nullptr), &why), qPrintable(why));
    auto l = OpenPath(uri);
    QVERIFY2(l->usable(), qPrintable(l->reason()));
    const auto first = l->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000001"));
    QCOMPARE(first.result, Ledger::Claim::Result::Claimed);

    // With the server down, a claim fails with a reason naming the URI, and marking the first
    // claim issued fails with "cannot connect".
    m_pg.Stop();
    const auto down = l->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000002"));
    QCOMPARE(down.result, Ledger::Claim::Result::Failed);
    QVERIFY2(down.reason.startsWith(QStringLiteral("ledger ") + uri), qPrintable(down.reason));
    // first.id still refers to the row claimed before the server stopped; this call and the next
    // one after the restart use it.
    QVERIFY(!l->MarkIssued(first.id, QString(), QString(), QString(), &why));
    QVERIFY2(why.contains(QStringLiteral("cannot connect")), qPrintable(why));

    QVERIFY2(m_pg.Start(&why), qPrintable(why));
    // The next call finds the old session dead and opens a new one.
    QVERIFY2(l->MarkIssued(first.id, QStringLiteral("0A00000001"), QString(), QString(), &why),
             qPrintable(why));
    // The claim for 00000002 that failed while the server was down left no row holding the ID, so
    // it can be claimed now.
    QCOMPARE(l->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000002")).result,
             Ledger::Claim::Result::Claimed);
    // Claiming 00000001 again does not claim it; holder describes the row already holding it, now
    // issued.
    const auto holder = l->ClaimId(0, QStringLiteral("0A"), QStringLiteral("00000001")).holder;
    QCOMPARE(holder.state, QStringLiteral("issued"));
    // The same program, the same session, across the reconnect.
    QVERIFY(holder.ownSession);
    QVariant sessions;
    QVERIFY(m_pg.Exec(QStringLiteral("comesback"), QStringLiteral("SELECT count(*) FROM sessions"),
                      &why, &sessions));
    // One row in sessions: the reconnect went on with the session it had rather than adding a
    // second one.
    QCOMPARE(sessions.toInt(), 1);
}

// A Qt test main without a GUI application, since no slot here uses widgets.
QTEST_GUILESS_MAIN(TestLedgerTarget)
#include "tst_ledgertarget.moc"
