#pragma once
// SIGTERM, SIGINT and SIGHUP end the window as its close button does: the
// connection ends, the port is closed and its lock given back. The default
// action would end the process on the spot and leave the port's lock file
// behind. The handler only writes a byte into a pipe; the event loop reads
// it and calls the close, so nothing runs inside the signal handler.

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace app {

class CloseSignals final : public QObject
{
    Q_OBJECT

  public:
    // Installs the handlers; close runs in the event loop once per signal
    // that came. One object at a time.
    explicit CloseSignals(std::function<void()> close, QObject *parent = nullptr);
    // Gives back the handlers found at construction.
    ~CloseSignals() override;
    CloseSignals(const CloseSignals &) = delete;
    CloseSignals &operator=(const CloseSignals &) = delete;

  private:
    void readSignal();

    std::function<void()> m_close;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace app
