/*
 * Drives the master side of a pseudo-terminal from a background thread. The constructor opens the
 * pair and starts run, which reads what the link writes on the slave, records it and counts each
 * CR as one request. Actions queued by reply, hangUpOnRequest and floodOnRequest are taken one per
 * request under the mutex and performed outside it. The destructor stops and joins the thread
 * before closing the descriptors.
 */
#include "ptypeer.h"

#include <chrono>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

PtyPeer::PtyPeer(const termios *initial)
{
    char name[128] = {};
    termios state{};
    // A copy, because openpty takes a non-const termios; without one the slave keeps the defaults.
    if (initial) state = *initial;
    int master = -1;
    if (::openpty(&master, &m_slave, name, initial ? &state : nullptr, nullptr) != 0) {
        // No thread starts, and isValid reports false.
        m_slave = -1;
        return;
    }
    m_master = master;
    m_name = QString::fromLocal8Bit(name);
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    // Never blocks on a full line: a flood or a late answer must not hang
    // the thread once the link stops reading.
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_thread = std::thread([this] { run(); });
}

PtyPeer::~PtyPeer()
{
    // run and writeAll check the flag at least every few milliseconds, so the join cannot wait
    // long.
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    // The master is already -1 after a HangUp action.
    if (m_master >= 0) ::close(m_master);
    if (m_slave >= 0) ::close(m_slave);
}

void PtyPeer::push(Action action)
{
    std::lock_guard lock(m_mutex);
    m_actions.push_back(std::move(action));
}

void PtyPeer::reply(std::vector<Chunk> chunks)
{
    push({Action::Reply, std::move(chunks), 0});
}

void PtyPeer::hangUpOnRequest()
{
    push({Action::HangUp, {}, 0});
}

void PtyPeer::floodOnRequest(int ms)
{
    push({Action::Flood, {}, ms});
}

void PtyPeer::send(const QByteArray &bytes)
{
    writeAll(bytes);
}

QByteArray PtyPeer::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

int PtyPeer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void PtyPeer::run()
{
    while (!m_stop) {
        // After a hang-up the thread only idles until it is stopped.
        if (m_master < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, 5) <= 0 || !(p.revents & POLLIN)) {
            // With no slave end open, poll returns POLLHUP at once; the sleep keeps the loop from
            // spinning.
            if (p.revents & POLLHUP) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        char buf[512];
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n <= 0) continue;
        std::vector<Action> due;
        {
            std::lock_guard lock(m_mutex);
            // One read of "K01B\rK01V\r" counts two requests and takes two actions, in queue
            // order.
            for (ssize_t i = 0; i < n; ++i) {
                m_received += buf[i];
                if (buf[i] != '\r') continue;
                ++m_requests;
                if (!m_actions.empty()) {
                    due.push_back(std::move(m_actions.front()));
                    m_actions.pop_front();
                }
            }
        }
        // Outside the lock, so received, requests and push do not wait through delays or floods.
        for (const auto &action : due)
            perform(action);
    }
}

void PtyPeer::perform(const Action &action)
{
    switch (action.kind) {
    case Action::Reply:
        for (const auto &chunk : action.chunks) {
            if (chunk.delayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(chunk.delayMs));
            writeAll(chunk.bytes);
        }
        break;
    case Action::HangUp:
        ::close(m_master.exchange(-1));
        break;
    case Action::Flood: {
        const QByteArray junk(256, 'X');
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(action.ms);
        while (!m_stop && std::chrono::steady_clock::now() < end) {
            // The master is non-blocking: a full line makes write fail, and the loop waits up to 1
            // ms for room.
            if (::write(m_master, junk.constData(), size_t(junk.size())) < 0) {
                pollfd p{m_master, POLLOUT, 0};
                ::poll(&p, 1, 1);
            }
        }
        break;
    }
    }
}

void PtyPeer::writeAll(const QByteArray &bytes)
{
    // Continues after partial writes and gives up silently after 2 s, on a closed master or on
    // stop.
    qsizetype done = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (done < bytes.size() && m_master >= 0 && !m_stop &&
           std::chrono::steady_clock::now() < end) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        pollfd p{m_master, POLLOUT, 0};
        ::poll(&p, 1, 5);
    }
}

QByteArray AnswerFrame(const QByteArray &content)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The XOR starts from the LF's 0x0A; "G000" gives 7D, so the frame is "\nG0007D\r".
    unsigned sum = 0x0A;
    for (const char c : content)
        sum ^= static_cast<unsigned char>(c);
    return QByteArray("\n") + content + kHex[sum >> 4] + kHex[sum & 0x0F] + '\r';
}
