#include "ledger/heartbeat.h"

#include "ledger/connection.h"
#include "ledger/sql.h"

#include <QSqlQuery>

#include <chrono>

namespace ledger {

Heartbeat::Heartbeat(const Target &target, int intervalMs)
    : m_target(target), m_intervalMs(intervalMs), m_thread([this] { run(); })
{
}

Heartbeat::~Heartbeat()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void Heartbeat::Follow(qint64 session)
{
    m_session = session;
}

qint64 Heartbeat::TakeLost()
{
    return m_lost.exchange(0);
}

void Heartbeat::run()
{
    // A QSqlDatabase connection is used only by the thread that made it:
    // this one is made, used and removed here.
    Connection conn(m_target);
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            if (m_wake.wait_for(lock, std::chrono::milliseconds(m_intervalMs),
                                [this] { return m_stop; }))
                break;
        }
        const qint64 session = m_session;
        if (session == 0) continue;
        QString why;
        if (!conn.isOpen() || conn.suspect()) {
            // Tried again at the next beat; the program's own calls say
            // what is wrong with the ledger.
            conn.Close();
            if (!conn.Open(false, &why, nullptr)) continue;
        }
        QSqlQuery *q = conn.Prepared(sql::Stmt::Heartbeat, &why);
        if (!q) continue;
        q->bindValue(QStringLiteral(":id"), session);
        if (!q->exec()) {
            q->finish();
            conn.SetSuspect();
            continue;
        }
        const int changed = q->numRowsAffected();
        q->finish();
        if (changed == 0 && m_session == session) m_lost = session;
    }
}

} // namespace ledger
