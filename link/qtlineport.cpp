#include "qtlineport.h"

#include <QDeadlineTimer>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

namespace comms {

namespace {

struct SpeedEntry
{
    speed_t code;
    qint32 baud;
};

constexpr SpeedEntry kSpeeds[] = {
    {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},
    {B150, 150},         {B200, 200},         {B300, 300},         {B600, 600},
    {B1200, 1200},       {B1800, 1800},       {B2400, 2400},       {B4800, 4800},
    {B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
    {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
    {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
    {B1500000, 1500000}, {B2000000, 2000000},
};

OpenError FromErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
    case EIO: // a serial node with no UART behind it
        return OpenError::NoDevice;
    case EACCES:
    case EPERM:
    case EROFS:
        return OpenError::PermissionDenied;
    case EBUSY: // TIOCEXCL set by another holder
        return OpenError::Busy;
    default:
        return OpenError::Other;
    }
}

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Only the line's own parameters; the raw mode and VMIN/VTIME that
// QSerialPort sets stay, as they are the link's time-outs.
constexpr tcflag_t kLineCflags =
    CBAUD | CBAUDEX | CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS;
constexpr tcflag_t kLineIflags = IXON | IXOFF | IXANY;

} // namespace

QtLinePort::QtLinePort() = default;

QtLinePort::~QtLinePort()
{
    close();
}

OpenError QtLinePort::open(const QString &device, const std::optional<LineSettings> &settings)
{
    close();
    m_errorText.clear();

    const QByteArray path = QFile::encodeName(device);
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        m_errorText = ErrnoText(error);
        return FromErrno(error);
    }
    termios state{};
    if (::tcgetattr(fd, &state) != 0) {
        const int error = errno;
        m_errorText = ErrnoText(error);
        ::close(fd);
        // ENOTTY: it opened, so something is there, but no terminal.
        return error == ENOTTY || error == EINVAL ? OpenError::NotSerial : FromErrno(error);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        m_errorText = ErrnoText(error);
        ::close(fd);
        return error == EWOULDBLOCK ? OpenError::Busy : OpenError::Other;
    }

    // QSerialPort writes its own settings at open; preset them from the
    // line so that the open itself changes nothing the text does not ask.
    m_port.setPortName(device);
    presetFrom(state);
    if (!m_port.open(QIODevice::ReadWrite)) {
        const auto error = m_port.error();
        m_errorText = m_port.errorString();
        ::close(fd);
        // We opened the node ourselves a moment ago, so a permission error
        // here is QSerialPort's lock file, held by another program.
        if (error == QSerialPort::PermissionError) return OpenError::Busy;
        if (error == QSerialPort::DeviceNotFoundError) return OpenError::NoDevice;
        return OpenError::Other;
    }
    m_lockFd = fd;
    m_saved = state;
    keepLineState();
    if (settings) apply(*settings);
    m_port.clearError();
    return OpenError::None;
}

void QtLinePort::presetFrom(const termios &state)
{
    const speed_t speed = cfgetospeed(&state);
    for (const auto &entry : kSpeeds)
        if (entry.code == speed) m_port.setBaudRate(entry.baud);

    switch (state.c_cflag & CSIZE) {
    case CS5:
        m_port.setDataBits(QSerialPort::Data5);
        break;
    case CS6:
        m_port.setDataBits(QSerialPort::Data6);
        break;
    case CS7:
        m_port.setDataBits(QSerialPort::Data7);
        break;
    default:
        m_port.setDataBits(QSerialPort::Data8);
        break;
    }

    QSerialPort::Parity parity = QSerialPort::NoParity;
    if (state.c_cflag & PARENB) {
        const bool odd = state.c_cflag & PARODD;
        if (state.c_cflag & CMSPAR)
            parity = odd ? QSerialPort::MarkParity : QSerialPort::SpaceParity;
        else
            parity = odd ? QSerialPort::OddParity : QSerialPort::EvenParity;
    }
    m_port.setParity(parity);
    m_port.setStopBits((state.c_cflag & CSTOPB) ? QSerialPort::TwoStop : QSerialPort::OneStop);

    if (state.c_cflag & CRTSCTS)
        m_port.setFlowControl(QSerialPort::HardwareControl);
    else if (state.c_iflag & (IXON | IXOFF))
        m_port.setFlowControl(QSerialPort::SoftwareControl);
    else
        m_port.setFlowControl(QSerialPort::NoFlowControl);
}

void QtLinePort::keepLineState()
{
    // The preset cannot name every state (odd speeds, IXON without IXOFF),
    // so put the found line parameters back bit for bit.
    const int fd = static_cast<int>(m_port.handle());
    termios now{};
    if (::tcgetattr(fd, &now) != 0) return;
    now.c_cflag = (now.c_cflag & ~kLineCflags) | (m_saved.c_cflag & kLineCflags);
    now.c_iflag = (now.c_iflag & ~kLineIflags) | (m_saved.c_iflag & kLineIflags);
    cfsetispeed(&now, cfgetispeed(&m_saved));
    cfsetospeed(&now, cfgetospeed(&m_saved));
    ::tcsetattr(fd, TCSANOW, &now);
}

void QtLinePort::apply(const LineSettings &settings)
{
    // Each part on its own: a line that refuses one (a pseudo-terminal
    // refuses even and odd parity) keeps the others.
    m_port.setBaudRate(settings.baud);
    m_port.setDataBits(static_cast<QSerialPort::DataBits>(settings.dataBits));
    switch (settings.parity) {
    case Parity::None:
        m_port.setParity(QSerialPort::NoParity);
        break;
    case Parity::Even:
        m_port.setParity(QSerialPort::EvenParity);
        break;
    case Parity::Odd:
        m_port.setParity(QSerialPort::OddParity);
        break;
    case Parity::Mark:
        m_port.setParity(QSerialPort::MarkParity);
        break;
    case Parity::Space:
        m_port.setParity(QSerialPort::SpaceParity);
        break;
    }
    switch (settings.stopBits) {
    case StopBits::One:
        m_port.setStopBits(QSerialPort::OneStop);
        break;
    case StopBits::OneAndHalf:
        // termios has no 1.5; a UART sends 1.5 stop bits for CSTOPB with
        // 5 data bits. With more data bits 1.5 is no valid setting, and the
        // line keeps the stop bits it has (QSerialPort would quietly use 1).
        if (settings.dataBits == 5) m_port.setStopBits(QSerialPort::TwoStop);
        break;
    case StopBits::Two:
        m_port.setStopBits(QSerialPort::TwoStop);
        break;
    }
    m_port.setFlowControl(QSerialPort::NoFlowControl);
}

void QtLinePort::close()
{
    if (m_port.isOpen()) {
        m_port.clear(QSerialPort::AllDirections);
        m_port.close(); // also puts back the termios QSerialPort found
    }
    releaseLock();
}

void QtLinePort::releaseLock()
{
    if (m_lockFd < 0) return;
    // The state found before the open, VMIN/VTIME included, whatever
    // QSerialPort managed to restore; fails harmlessly on a hung-up line.
    ::tcsetattr(m_lockFd, TCSANOW, &m_saved);
    ::close(m_lockFd);
    m_lockFd = -1;
}

bool QtLinePort::isOpen() const
{
    return m_port.isOpen();
}

void QtLinePort::purge()
{
    if (m_port.isOpen()) m_port.clear(QSerialPort::AllDirections);
}

void QtLinePort::write(const std::uint8_t *data, int n)
{
    if (!m_port.isOpen() || n <= 0) return;
    m_port.write(reinterpret_cast<const char *>(data), n);
    // QSerialPort writes from its event notifier; the pause that follows
    // must not run events, so push the bytes out here. Bounded, so that a
    // stalled line cannot hang the window; ample even at 300 baud.
    const QDeadlineTimer deadline(500 + 40 * qint64(n));
    while (m_port.bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!m_port.waitForBytesWritten(int(deadline.remainingTime())) &&
            m_port.error() != QSerialPort::TimeoutError)
            break;
    }
    if (m_port.error() == QSerialPort::TimeoutError) m_port.clearError();
}

LinePort::Read QtLinePort::readByte(std::uint8_t &byte, std::chrono::milliseconds timeout)
{
    if (!m_port.isOpen()) return Read::Lost;
    if (m_port.bytesAvailable() == 0) m_port.waitForReadyRead(int(timeout.count()));
    char c = 0;
    if (m_port.getChar(&c)) {
        byte = static_cast<std::uint8_t>(c);
        return Read::Byte;
    }
    if (lineGone()) return Read::Lost;
    if (m_port.error() == QSerialPort::TimeoutError) m_port.clearError();
    return Read::Nothing;
}

bool QtLinePort::lineGone()
{
    const auto error = m_port.error();
    if (error == QSerialPort::NotOpenError) {
        m_errorText = m_port.errorString();
        return true;
    }
    // A hung-up line polls ready at once and reads nothing; without this
    // check the wait would spin instead of failing.
    const int fd = static_cast<int>(m_port.handle());
    pollfd p{fd, POLLIN, 0};
    const bool hungUp = ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
    if (!hungUp && error != QSerialPort::ReadError && error != QSerialPort::ResourceError)
        return false;
    // The read that meets a hung-up line returns no bytes and no error, so
    // QSerialPort's text comes from a stale errno and can name anything. An
    // empty write asks the line itself and sends nothing.
    if (::write(fd, "", 0) < 0)
        m_errorText = ErrnoText(errno);
    else
        m_errorText = hungUp ? QStringLiteral("line hung up") : m_port.errorString();
    return true;
}

QString QtLinePort::errorText() const
{
    return m_errorText;
}

} // namespace comms
