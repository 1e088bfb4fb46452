#pragma once
// One connection to the ledger's database, for the ledger's own use: the
// SQLite file checked before the driver touches it, the driver's session
// set up, the prepared statements, and the error texts, which reach the
// people at the desks and so never carry a password.

#include "ledger/sql.h"
#include "ledger/sqlitefile.h"
#include "ledger/target.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <map>

namespace ledger {

class Connection final
{
  public:
    explicit Connection(const Target &target);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    sql::Backend backend() const { return m_backend; }

    // Connects. SQLite: the file must exist unless mayCreate, which makes
    // it exclusively (*created tells). Findings that do not stop the
    // connection go to *findings. false with *why (no label).
    bool Open(bool mayCreate, QString *why, QStringList *findings, bool *created = nullptr);
    void Close();
    bool isOpen() const { return m_db.isOpen(); }
    // SQLite: WAL, once the database is known to be a ledger (setting it
    // writes to the file). A journal mode other than WAL is a finding.
    bool UseWal(QString *why, QStringList *findings);

    // A cached prepared statement; null with *why.
    QSqlQuery *Prepared(sql::Stmt stmt, QString *why);
    // Runs a statement's text, or any text, unprepared (transaction control
    // cannot be prepared on every backend). An empty text does nothing.
    bool Run(sql::Stmt stmt, QString *why);
    bool Exec(const QString &text, QString *why);
    // The first column of the first row of an unprepared statement.
    bool QueryInt(sql::Stmt stmt, qint64 *value, QString *why);
    QSqlDatabase &db() { return m_db; }

    // A call failed: the connection is tested before the next one.
    void SetSuspect() { m_suspect = true; }
    void ClearSuspect() { m_suspect = false; }
    bool suspect() const { return m_suspect; }

    QString ErrorText(const QSqlError &error) const;

  private:
    Target m_target;
    sql::Backend m_backend;
    QString m_name;
    QSqlDatabase m_db;
    std::map<sql::Stmt, QSqlQuery> m_queries;
    bool m_suspect = false;
    sqlitefile::Identity m_identity;
};

} // namespace ledger
