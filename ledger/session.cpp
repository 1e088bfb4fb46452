// This program as a session of the ledger: started at its first write,
// kept alive by a heartbeat on the database's clock, ended when the ledger
// is closed; and the sessions of this machine whose program is gone.
#include "ledger/connection.h"
#include "ledger/ledger.h"
#include "ledger/process.h"
#include "ledger/sql.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSqlError>
#include <QTimer>
#include <QVariant>

#include <chrono>

namespace ledger {

using sql::Stmt;

namespace {

// A call refreshes the heartbeat when the last one is at least this old,
// so that a busy desk does not pay a commit per call for it.
constexpr qint64 kBeatOnCallMs = 1000;

qint64 MonotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString Now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// The boot part of a session's space ("boot/pid:[...]").
QString BootOf(const QString &space)
{
    return space.section(u'/', 0, 0);
}

} // namespace

void Ledger::beatIfDue()
{
    if (m_session != 0 && MonotonicMs() - m_lastBeat >= kBeatOnCallMs) heartbeat();
}

bool Ledger::ensureSession(QString *why)
{
    beatIfDue();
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
    m_lastBeat = MonotonicMs();
    if (!m_timer && QCoreApplication::instance()) {
        // Runs whenever the program's event loop does: in the window, in
        // the station, and while either waits for the reader.
        m_timer = std::make_unique<QTimer>();
        m_timer->setInterval(m_timing.heartbeatMs);
        QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this] { heartbeat(); });
        m_timer->start();
    }
    return true;
}

void Ledger::heartbeat()
{
    if (m_session == 0) return;
    QString why;
    if (!ensureConnected(&why)) return; // tried again at the next beat or call
    QSqlQuery *q = m_conn->Prepared(Stmt::Heartbeat, &why);
    if (!q) return;
    q->bindValue(QStringLiteral(":id"), m_session);
    if (!q->exec()) {
        m_conn->SetSuspect();
        q->finish();
        return;
    }
    const int changed = q->numRowsAffected();
    q->finish();
    m_lastBeat = MonotonicMs();
    if (changed == 0) {
        // Ended by another program, which took this one for gone: its
        // claims may be resolved by others now, so the next claim starts a
        // new session; the claims already made keep theirs.
        m_problems << QStringLiteral("%1: this program's session %2 was ended by another "
                                     "program; its claims may have been resolved there")
                          .arg(label())
                          .arg(m_session);
        m_session = 0;
    }
}

void Ledger::reapSessionsHere()
{
    const process::Identity me = process::Self();
    if (me.space.isEmpty() && me.machine.isEmpty()) return;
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
        const QString space = q->value(3).toString();
        if (!me.space.isEmpty() && space == me.space) {
            // Same boot, same process namespace: the pid tells. A program
            // that runs is live, whatever its heartbeat: stopped (Ctrl-Z) or
            // busy, it may still hold a card it wrote.
            const auto alive = process::Running(q->value(1).toLongLong(), q->value(2).toString());
            if (alive == false) gone << id;
            if (alive == true) running << id;
        } else if (!me.boot.isEmpty() && !space.isEmpty() && BootOf(space) != me.boot) {
            // This machine, booted since: its program is gone.
            gone << id;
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
