// This program as a session of the ledger: started at its first write,
// kept alive by a heartbeat on the database's clock (heartbeat.h), ended
// when the ledger is closed; and the sessions of this machine whose program
// is certainly gone.
#include "ledger/connection.h"
#include "ledger/heartbeat.h"
#include "ledger/ledger.h"
#include "ledger/process.h"
#include "ledger/sql.h"

#include <QDateTime>
#include <QSqlError>
#include <QVariant>

namespace ledger {

using sql::Stmt;

namespace {

QString Now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

} // namespace

void Ledger::checkSession()
{
    if (!m_heart || m_session == 0 || m_heart->TakeLost() != m_session) return;
    // Ended by another program, which took this one for ended: its claims
    // may be resolved by others now, so the next claim starts a new
    // session; the claims already made keep theirs.
    m_problems << QStringLiteral("%1: this program's session %2 was ended by another "
                                 "program; its claims may have been resolved there")
                      .arg(label())
                      .arg(m_session);
    m_session = 0;
    m_heart->Follow(0);
}

bool Ledger::ensureSession(QString *why)
{
    checkSession();
    if (m_session != 0) return true;
    const process::Identity me = process::Self();
    QSqlQuery *q = m_conn->Prepared(Stmt::StartSession, why);
    if (!q) return false;
    q->bindValue(QStringLiteral(":desk"), m_desk);
    q->bindValue(QStringLiteral(":host"), me.host);
    q->bindValue(QStringLiteral(":machine"), me.machine);
    q->bindValue(QStringLiteral(":space"), me.space);
    q->bindValue(QStringLiteral(":pid"), me.pid);
    q->bindValue(QStringLiteral(":process_start"), me.started);
    q->bindValue(QStringLiteral(":program"), me.program);
    q->bindValue(QStringLiteral(":at"), Now());
    if (!q->exec() || !q->next()) {
        *why = QStringLiteral("this program cannot be recorded as a session: ") +
               m_conn->ErrorText(q->lastError());
        q->finish();
        m_conn->SetSuspect();
        return false;
    }
    m_session = q->value(0).toLongLong();
    q->finish();
    if (!m_heart && m_timing.heartbeatMs > 0)
        m_heart = std::make_unique<Heartbeat>(m_target, m_timing.heartbeatMs);
    if (m_heart) m_heart->Follow(m_session);
    return true;
}

void Ledger::reapSessionsHere()
{
    const process::Identity me = process::Self();
    if (me.space.isEmpty()) return;
    QString why;
    QSqlQuery *q = m_conn->Prepared(Stmt::OpenSessionsIn, &why);
    if (!q) return;
    q->bindValue(QStringLiteral(":machine"), me.machine);
    q->bindValue(QStringLiteral(":space"), me.space);
    q->bindValue(QStringLiteral(":mine"), m_session);
    if (!q->exec()) {
        m_conn->SetSuspect();
        return;
    }
    QList<qint64> gone;
    QList<qint64> running;
    while (q->next()) {
        const qint64 id = q->value(0).toLongLong();
        // Only the same boot and the same process namespace let a pid
        // tell. Another boot id may be this machine rebooted, or a machine
        // cloned from it that runs now: its sessions are judged by their
        // heartbeat, as another machine's are.
        if (q->value(3).toString() != me.space) continue;
        switch (
            process::Running(q->value(1).toLongLong(), q->value(2).toString(), m_timing.procRoot)) {
        case process::State::Gone:
            gone << id;
            break;
        case process::State::Running:
            // A program that runs is live, whatever its heartbeat: stopped
            // (Ctrl-Z) or busy, it may still hold a card it wrote.
            running << id;
            break;
        case process::State::Unknown:
            break;
        }
    }
    q->finish();
    for (const qint64 id : gone) {
        QSqlQuery *end = m_conn->Prepared(Stmt::EndSession, &why);
        if (!end) return;
        end->bindValue(QStringLiteral(":id"), id);
        end->bindValue(QStringLiteral(":at"), Now());
        if (!end->exec()) m_conn->SetSuspect();
        end->finish();
    }
    for (const qint64 id : running) {
        QSqlQuery *beat = m_conn->Prepared(Stmt::Heartbeat, &why);
        if (!beat) return;
        beat->bindValue(QStringLiteral(":id"), id);
        if (!beat->exec()) m_conn->SetSuspect();
        beat->finish();
    }
}

void Ledger::endSession()
{
    if (m_session == 0 || !m_conn || !m_conn->isOpen()) return;
    QString why;
    if (QSqlQuery *q = m_conn->Prepared(Stmt::EndSession, &why)) {
        q->bindValue(QStringLiteral(":id"), m_session);
        q->bindValue(QStringLiteral(":at"), Now());
        q->exec();
        q->finish();
    }
    m_session = 0;
}

} // namespace ledger
