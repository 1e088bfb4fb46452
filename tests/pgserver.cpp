/*
 * Runs a throwaway PostgreSQL cluster for the life of one PgServer object. Start creates the
 * folder, picks the user and runs initdb on its first call, then launches postgres and polls it
 * with Exec until it answers. RunTool and the server process share ConfigureChild, so both run as
 * the same user and die with this process. Stop and Kill both go through Signal, which always
 * drops the QProcess so the next Start makes a new one. Exec opens a separately named connection
 * per call and removes it afterwards.
 */
#include "tests/pgserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>
#include <QVersionNumber>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace pgtest {

namespace {

constexpr int kPort = 5432; // only names the socket file; there is no TCP port
constexpr char kSuperuser[] = "ledger";
// How long Start keeps retrying SELECT 1 after the server process has launched.
constexpr int kStartSeconds = 60;

// The newest installed server's programs: Debian keeps them out of PATH,
// in /usr/lib/postgresql/<version>/bin.
QString FindBinFolder()
{
    QDir root(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Sorts newest first by version number rather than text, so "16" comes before "9".
    std::sort(versions.begin(), versions.end(), [](const QString &a, const QString &b) {
        return QVersionNumber::fromString(a) > QVersionNumber::fromString(b);
    });
    for (const QString &v : versions) {
        const QString bin = root.filePath(v + QStringLiteral("/bin"));
        if (QFile::exists(bin + QStringLiteral("/initdb")) &&
            QFile::exists(bin + QStringLiteral("/postgres")))
            return bin;
    }
    // Falls back to an initdb found on PATH; an empty result makes Start fail with its message.
    const QString initdb = QStandardPaths::findExecutable(QStringLiteral("initdb"));
    return initdb.isEmpty() ? QString() : QFileInfo(initdb).absolutePath();
}

// The last 2000 bytes of a file, trimmed, for error messages; empty when the file cannot be read.
QString Tail(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray all = f.readAll();
    return QString::fromLocal8Bit(all.right(2000)).trimmed();
}

// Numbers Exec's connections so that no call reuses another's Qt connection name.
int g_connections = 0;

} // namespace

PgServer::~PgServer()
{
    // The server is stopped before its folder is removed, so it is no longer writing into it.
    Kill();
    if (!m_folder.isEmpty()) QDir(m_folder).removeRecursively();
}

void PgServer::ConfigureChild(QProcess &process) const
{
    process.setWorkingDirectory(m_folder);
    // Copied into plain values that the lambda captures, so the code run in the child reads no
    // member of this object.
    const bool switchUser = m_switchUser;
    const uid_t uid = m_uid;
    const gid_t gid = m_gid;
    // Runs in the child between fork and exec. The parent-death signal is
    // set after the user change, which would clear it.
    process.setChildProcessModifier([switchUser, uid, gid] {
        // setgroups and setgid come before setuid, because after setuid leaves root the process
        // can no longer change its groups; _exit leaves the child without running the parent's
        // exit handlers.
        if (switchUser && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            _exit(126);
        // SIGQUIT is PostgreSQL's immediate shutdown, the same one Kill sends.
        prctl(PR_SET_PDEATHSIG, SIGQUIT);
    });
}

bool PgServer::RunTool(const QString &program, const QStringList &args, QString *why)
{
    QProcess p;
    ConfigureChild(p);
    // Merged channels put the tool's error output into the readAll text of the failure message.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // Fails on a two-minute timeout, a crash or a nonzero exit code.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *why = QStringLiteral("%1 failed: %2 %3")
                   .arg(program, p.errorString(), QString::fromLocal8Bit(p.readAll()).trimmed());
        return false;
    }
    return true;
}

bool PgServer::running() const
{
    return m_server && m_server->state() == QProcess::Running;
}

bool PgServer::Start(QString *why)
{
    if (running()) return true;
    // Only the first Start creates the cluster; later calls go straight to launching postgres on
    // the existing data.
    if (m_folder.isEmpty()) {
        m_bin = FindBinFolder();
        if (m_bin.isEmpty()) {
            *why = QStringLiteral("no PostgreSQL server programs in /usr/lib/postgresql/*/bin "
                                  "(Debian package postgresql)");
            return false;
        }
        // Short: a socket path is limited to about 100 bytes.
        QByteArray folder = "/tmp/pgXXXXXX";
        // mkdtemp replaces the Xs in place, so folder then holds the real path.
        if (!mkdtemp(folder.data())) {
            *why = QStringLiteral("no temporary folder: %1").arg(qt_error_string());
            return false;
        }
        m_folder = QString::fromLocal8Bit(folder);
        if (geteuid() == 0) {
            const passwd *pw = getpwnam("postgres");
            if (!pw) {
                *why = QStringLiteral("running as root, but there is no postgres system user to "
                                      "run the server (Debian package postgresql)");
                return false;
            }
            m_uid = pw->pw_uid;
            m_gid = pw->pw_gid;
            m_switchUser = true;
            // The postgres user must own the folder to create the data directory and the socket in
            // it.
            if (chown(folder.constData(), m_uid, m_gid) != 0) {
                *why = QStringLiteral("cannot hand %1 to postgres: %2")
                           .arg(m_folder, qt_error_string());
                return false;
            }
        }
        // Trust authentication lets Exec connect as "ledger" without a password; --no-sync skips
        // flushing for data that is thrown away.
        if (!RunTool(m_bin + QStringLiteral("/initdb"),
                     {QStringLiteral("-D"), m_folder + QStringLiteral("/data"),
                      QStringLiteral("--auth=trust"),
                      QStringLiteral("--username=") + QLatin1String(kSuperuser),
                      QStringLiteral("--encoding=UTF8"), QStringLiteral("--no-locale"),
                      QStringLiteral("--no-sync")},
                     why))
            return false;
    }

    const QString log = m_folder + QStringLiteral("/server.log");
    m_server = std::make_unique<QProcess>();
    ConfigureChild(*m_server);
    m_server->setProcessChannelMode(QProcess::MergedChannels);
    // Appended, so restarts keep the earlier output that Tail reports.
    m_server->setStandardOutputFile(log, QIODevice::Append);
    // -k puts the socket in the folder, and an empty listen_addresses opens no TCP socket.
    m_server->start(m_bin + QStringLiteral("/postgres"),
                    {QStringLiteral("-D"), m_folder + QStringLiteral("/data"), QStringLiteral("-k"),
                     m_folder, QStringLiteral("-p"), QString::number(kPort), QStringLiteral("-c"),
                     QStringLiteral("listen_addresses=")});
    // Only confirms the process launched; whether it accepts connections is checked by the loop
    // below.
    if (!m_server->waitForStarted(10000)) {
        *why = QStringLiteral("the server did not start: ") + m_server->errorString();
        return false;
    }
    const QDeadlineTimer deadline(kStartSeconds * 1000);
    QString error;
    // Every 100 ms: gives up with the log's tail if postgres exited, otherwise tries a connection;
    // error keeps the last failure for the timeout message.
    while (!deadline.hasExpired()) {
        if (!running()) {
            *why = QStringLiteral("the server stopped: ") + Tail(log);
            return false;
        }
        if (Exec(QStringLiteral("postgres"), QStringLiteral("SELECT 1"), &error)) return true;
        QThread::msleep(100);
    }
    *why = QStringLiteral("the server did not answer within %1 s: %2; %3")
               .arg(kStartSeconds)
               .arg(error, Tail(log));
    return false;
}

void PgServer::Stop()
{
    Signal(SIGINT); // fast shutdown
}

void PgServer::Kill()
{
    Signal(SIGQUIT); // immediate shutdown
}

void PgServer::Signal(int signal)
{
    if (!m_server) return;
    // A stopped or never-started server skips the signal, but the QProcess is still dropped below.
    if (running()) {
        ::kill(pid_t(m_server->processId()), signal);
        if (!m_server->waitForFinished(30000)) {
            // After 30 s without exiting, the server is killed outright.
            m_server->kill();
            m_server->waitForFinished();
        }
    }
    m_server.reset();
}

QString PgServer::Uri(const QString &database) const
{
    return QStringLiteral("postgresql:///%1?host=%2&port=%3&user=%4")
        .arg(database, m_folder)
        .arg(kPort)
        .arg(QLatin1String(kSuperuser));
}

QString PgServer::CreateDatabase(const QString &name, QString *why)
{
    // Quoted as an identifier, so the name keeps its case; run from the postgres database.
    if (!Exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE \"%1\"").arg(name), why))
        return {};
    return Uri(name);
}

bool PgServer::Exec(const QString &database, const QString &statement, QString *why,
                    QVariant *first, const QString &searchPath) const
{
    // Each call gets its own name, because addDatabase with a name already in use replaces that
    // connection.
    const QString name = QStringLiteral("pgserver-%1").arg(++g_connections);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        // The host is the socket folder: a host starting with / selects a Unix socket there.
        db.setHostName(m_folder);
        db.setPort(kPort);
        db.setUserName(QLatin1String(kSuperuser));
        db.setDatabaseName(database);
        db.setConnectOptions(QStringLiteral("connect_timeout=5") +
                             (searchPath.isEmpty()
                                  ? QString()
                                  : QStringLiteral(";options='-csearch_path=%1'").arg(searchPath)));
        if (db.open()) {
            QSqlQuery q(db);
            ok = q.exec(statement);
            if (!ok && why) *why = q.lastError().text();
            // first becomes an invalid QVariant when the statement returned no row.
            if (ok && first) *first = q.next() ? q.value(0) : QVariant();
        } else if (why) {
            *why = db.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace pgtest
