#pragma once
// The heartbeat of this program's session, on a thread of its own with a
// connection of its own: a beat that waits for a lock, or for a server that
// went away, holds up nothing the program does, and nothing of the ledger
// runs from the event loop, where it could fall inside a wait for the
// reader.

#include "ledger/target.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ledger {

class Heartbeat final
{
  public:
    Heartbeat(const Target &target, int intervalMs);
    ~Heartbeat(); // stops the thread and waits for it
    Heartbeat(const Heartbeat &) = delete;
    Heartbeat &operator=(const Heartbeat &) = delete;

    // The session to keep alive from now on; 0: none.
    void Follow(qint64 session);
    // A session the thread found ended by another program (its beat
    // changed no row), or 0; taken once.
    qint64 TakeLost();

  private:
    void run();

    const Target m_target;
    const int m_intervalMs;
    std::atomic<qint64> m_session{0};
    std::atomic<qint64> m_lost{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace ledger
