#pragma once
// A private PostgreSQL server for tests and benchmarks: a new cluster in a
// folder of its own under /tmp, listening only on a Unix socket in that
// folder (no TCP port), trust authentication, superuser "ledger". As root
// the server runs as the "postgres" system user (initdb refuses root);
// otherwise as the calling user. The server dies with the process that
// started it, so a crashed test leaves no server behind.

#include <QProcess>
#include <QString>
#include <QVariant>

#include <memory>

#include <sys/types.h>

namespace pgtest {

class PgServer final
{
  public:
    PgServer() = default;
    // Stops the server and removes its folder.
    ~PgServer();
    PgServer(const PgServer &) = delete;
    PgServer &operator=(const PgServer &) = delete;

    // The first call makes the cluster; later calls start it again on the
    // same data. false with *why (the server's own output included).
    bool Start(QString *why);
    // Fast shutdown; the data stays for the next Start.
    void Stop();
    // The same without the shutdown checkpoint, for data about to be thrown
    // away: the next Start would first recover.
    void Kill();
    bool running() const;

    // The folder that holds the socket.
    QString socketFolder() const { return m_folder; }
    // A connection URI for database, with the socket folder as host.
    QString Uri(const QString &database) const;
    // Creates an empty database; its URI, or empty with *why.
    QString CreateDatabase(const QString &name, QString *why);
    // Runs one statement as the superuser in database; *first (when given)
    // gets the first column of its first row. searchPath: the schema the
    // session works in, when not the default.
    bool Exec(const QString &database, const QString &statement, QString *why,
              QVariant *first = nullptr, const QString &searchPath = QString()) const;

  private:
    bool RunTool(const QString &program, const QStringList &args, QString *why);
    void Signal(int signal);
    void ConfigureChild(QProcess &process) const;

    QString m_bin;
    QString m_folder;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    bool m_switchUser = false;
    std::unique_ptr<QProcess> m_server;
};

} // namespace pgtest
