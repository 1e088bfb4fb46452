#pragma once
// A scripted raw peer on the master side of a pseudo-terminal, run on its
// own thread so that answers arrive while the link under test waits, byte
// for byte as scripted. Each CR it receives ends one request; the next
// queued action answers it, and a request with nothing queued gets silence.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <termios.h>

class PtyPeer
{
  public:
    struct Chunk
    {
        QByteArray bytes;
        int delayMs = 0; // before this chunk is written
    };

    // initial: the slave's termios before anything opens it.
    explicit PtyPeer(const termios *initial = nullptr);
    ~PtyPeer();
    PtyPeer(const PtyPeer &) = delete;
    PtyPeer &operator=(const PtyPeer &) = delete;

    bool isValid() const { return m_slave >= 0; }
    QString slaveName() const { return m_name; }
    // The test's own handle on the slave, for tcgetattr; never read.
    int slaveFd() const { return m_slave; }

    void reply(std::vector<Chunk> chunks);
    void reply(const QByteArray &bytes) { reply({{bytes, 0}}); }
    // Closes the master when the next request has come in.
    void hangUpOnRequest();
    // Answers the next request with junk, as fast as the line takes it.
    void floodOnRequest(int ms);
    // Writes at once, unasked.
    void send(const QByteArray &bytes);

    QByteArray received() const;
    int requests() const;

  private:
    struct Action
    {
        enum Kind { Reply, HangUp, Flood } kind = Reply;
        std::vector<Chunk> chunks;
        int ms = 0;
    };

    void run();
    void perform(const Action &action);
    void writeAll(const QByteArray &bytes);
    void push(Action action);

    std::atomic<int> m_master{-1};
    int m_slave = -1;
    QString m_name;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::deque<Action> m_actions;
    QByteArray m_received;
    int m_requests = 0;
    std::thread m_thread;
};

// LF, content, the two checksum digits, CR: an answer that passes.
QByteArray AnswerFrame(const QByteArray &content);
