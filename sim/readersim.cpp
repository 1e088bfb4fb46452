#include "readersim.h"

#include "protocol.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace sim {
namespace {

// A request body that runs this long without a CR is line noise, not a command.
constexpr std::size_t kMaxBody = 512;
// Bytes sent ahead of the LF by the Noise fault: the CR among them must not
// end anything on the program's side.
constexpr std::string_view kNoiseBytes{"#\r~", 3};
// The HangUp fault leaves this long between the half answer and the hang-up,
// so the program can take in the bytes before the line goes.
constexpr std::chrono::milliseconds kHangUpGap{20};
constexpr int kBitsPerByte = 11; // start, 8 data, parity, stop

int baudOf(speed_t speed)
{
    switch (speed) {
    case B50:
        return 50;
    case B75:
        return 75;
    case B110:
        return 110;
    case B134:
        return 134;
    case B150:
        return 150;
    case B200:
        return 200;
    case B300:
        return 300;
    case B600:
        return 600;
    case B1200:
        return 1200;
    case B1800:
        return 1800;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    case B230400:
        return 230400;
    case B460800:
        return 460800;
    case B921600:
        return 921600;
    default:
        return 0;
    }
}

bool isBlockWrite(const std::string &command)
{
    if (command.size() != 13 || command.compare(0, 4, "K01G") != 0) return false;
    if (command[4] < '0' || command[4] > '7') return false;
    return std::all_of(command.begin() + 5, command.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    });
}

void setCloseOnExec(int fd)
{
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

// Makes `path` a symlink to `target` in one step, so a program that opens
// the path never finds it missing.
bool replaceSymlink(const std::string &path, const std::string &target)
{
    struct stat st
    {
    };
    if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) return false;
    const std::string temp = path + ".new-" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    if (::symlink(target.c_str(), temp.c_str()) != 0) return false;
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

bool linkPointsAt(const std::string &path, const std::string &target)
{
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    return n > 0 && std::string(buf, static_cast<std::size_t>(n)) == target;
}

} // namespace

const char *FaultName(Fault fault)
{
    switch (fault) {
    case Fault::Silent:
        return "Silent";
    case Fault::BadChecksum:
        return "BadChecksum";
    case Fault::WrongLength:
        return "WrongLength";
    case Fault::RejectWrite:
        return "RejectWrite";
    case Fault::NoCard:
        return "NoCard";
    case Fault::Late:
        return "Late";
    case Fault::Noise:
        return "Noise";
    case Fault::HangUp:
        return "HangUp";
    }
    return "?";
}

bool Match::Matches(const std::string &command) const
{
    return prefix ? command.starts_with(text) : command == text;
}

ReaderSim::ReaderSim()
{
    int wake[2];
    if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    m_wakeRead = wake[0];
    m_wakeWrite = wake[1];
    try {
        openPty();
    } catch (...) {
        ::close(m_wakeRead);
        ::close(m_wakeWrite);
        throw;
    }
    m_thread = std::thread([this] { serve(); });
}

ReaderSim::~ReaderSim()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    wake();
    m_thread.join();
    std::lock_guard lock(m_mutex);
    for (const auto &link : m_links)
        if (linkPointsAt(link, m_slavePath)) ::unlink(link.c_str());
    closePty();
    ::close(m_wakeRead);
    ::close(m_wakeWrite);
}

void ReaderSim::openPty()
{
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        throw std::system_error(errno, std::generic_category(), "openpty");
    char name[PATH_MAX];
    if (::ptsname_r(master, name, sizeof name) != 0) {
        const int err = errno;
        ::close(master);
        ::close(slave);
        throw std::system_error(err, std::generic_category(), "ptsname_r");
    }
    setCloseOnExec(master);
    setCloseOnExec(slave);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    // Raw from the start: with echo on, the line would send our own answers
    // back to us before the program has set its port up.
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&tio, B19200);
    ::cfsetospeed(&tio, B19200);
    ::tcsetattr(slave, TCSANOW, &tio);

    m_master = master;
    m_slave = slave;
    m_slavePath = name;
}

void ReaderSim::closePty()
{
    if (m_master >= 0) ::close(m_master);
    if (m_slave >= 0) ::close(m_slave);
    m_master = -1;
    m_slave = -1;
}

void ReaderSim::repointLinks()
{
    for (const auto &link : m_links)
        replaceSymlink(link, m_slavePath);
}

void ReaderSim::wake()
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeWrite, &byte, 1);
}

std::string ReaderSim::DevicePath() const
{
    std::lock_guard lock(m_mutex);
    return m_slavePath;
}

bool ReaderSim::LinkAt(const std::string &path)
{
    std::lock_guard lock(m_mutex);
    if (!replaceSymlink(path, m_slavePath)) return false;
    if (std::find(m_links.begin(), m_links.end(), path) == m_links.end()) m_links.push_back(path);
    return true;
}

void ReaderSim::SetMode(int mode)
{
    if (mode < 0 || mode > 3) throw std::invalid_argument("reader mode must be 0..3");
    std::lock_guard lock(m_mutex);
    m_device.mode = mode;
}

int ReaderSim::Mode() const
{
    std::lock_guard lock(m_mutex);
    return m_device.mode;
}

void ReaderSim::SetSerial(std::string serial)
{
    std::lock_guard lock(m_mutex);
    m_device.serial = std::move(serial);
}

std::string ReaderSim::Serial() const
{
    std::lock_guard lock(m_mutex);
    return m_device.serial;
}

void ReaderSim::SetVersion(std::string version)
{
    std::lock_guard lock(m_mutex);
    m_device.version = std::move(version);
}

void ReaderSim::SetMode1Format(const cards::Mode1Format &format)
{
    std::lock_guard lock(m_mutex);
    m_device.mode1Format = format;
}

cards::Mode1Format ReaderSim::Mode1Format() const
{
    std::lock_guard lock(m_mutex);
    return m_device.mode1Format;
}

void ReaderSim::SetCard(const Blocks &blocks)
{
    {
        std::lock_guard lock(m_mutex);
        m_device.card = blocks;
        m_operator.CardChanged(Clock::now(), m_device);
    }
    wake();
}

void ReaderSim::PutBlankCard()
{
    SetCard(Blocks{});
}

void ReaderSim::RemoveCard()
{
    {
        std::lock_guard lock(m_mutex);
        m_device.card.reset();
        m_operator.CardChanged(Clock::now(), m_device);
    }
    wake();
}

std::optional<Blocks> ReaderSim::Card() const
{
    std::lock_guard lock(m_mutex);
    return m_device.card;
}

void ReaderSim::StartSwaps(SwapScript script)
{
    {
        std::lock_guard lock(m_mutex);
        m_operator.Start(std::move(script), Clock::now(), m_device);
        m_swaps.clear();
    }
    wake();
}

void ReaderSim::StopSwaps()
{
    std::lock_guard lock(m_mutex);
    m_operator.Stop();
}

std::vector<CardSwap> ReaderSim::Swaps() const
{
    std::lock_guard lock(m_mutex);
    return m_swaps;
}

bool ReaderSim::WaitForSwaps(std::size_t n, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_logChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return m_swaps.size() >= n; });
}

void ReaderSim::SetSwapObserver(SwapObserver observer)
{
    std::lock_guard lock(m_mutex);
    m_swapObserver = std::move(observer);
}

void ReaderSim::actOperator(std::vector<CardSwap> &swapped)
{
    const auto acted = m_operator.Act(Clock::now(), m_device);
    if (acted.empty()) return;
    m_swaps.insert(m_swaps.end(), acted.begin(), acted.end());
    swapped.insert(swapped.end(), acted.begin(), acted.end());
    m_logChanged.notify_all();
}

void ReaderSim::AddFault(Fault fault, Match match, int times)
{
    if (times == 0) return;
    std::lock_guard lock(m_mutex);
    m_rules.push_back({fault, std::move(match), times});
}

void ReaderSim::ClearFaults()
{
    std::lock_guard lock(m_mutex);
    m_rules.clear();
}

void ReaderSim::SetLateDelay(int ms)
{
    if (ms <= 300) throw std::invalid_argument("a late answer comes after more than 300 ms");
    std::lock_guard lock(m_mutex);
    m_lateDelay = std::chrono::milliseconds(ms);
}

void ReaderSim::SetScriptedAnswer(Match match, std::string bytes, int times)
{
    if (times == 0) return;
    std::lock_guard lock(m_mutex);
    m_scripts.push_back({std::move(match), std::move(bytes), times});
}

void ReaderSim::ClearScriptedAnswers()
{
    std::lock_guard lock(m_mutex);
    m_scripts.clear();
}

void ReaderSim::SetRandomFaults(double probability, std::uint32_t seed, std::vector<Fault> kinds)
{
    std::lock_guard lock(m_mutex);
    m_randomProbability = std::clamp(probability, 0.0, 1.0);
    m_randomKinds = std::move(kinds);
    m_random.seed(seed);
}

std::vector<Fault> ReaderSim::DefaultRandomFaults()
{
    return {Fault::Silent, Fault::BadChecksum, Fault::WrongLength, Fault::RejectWrite,
            Fault::NoCard, Fault::Late,        Fault::Noise};
}

void ReaderSim::SetAnswerDelay(int ms)
{
    if (ms < 0) throw std::invalid_argument("answer delay must not be negative");
    std::lock_guard lock(m_mutex);
    m_answerDelay = std::chrono::milliseconds(ms);
}

void ReaderSim::SetPacing(bool on)
{
    std::lock_guard lock(m_mutex);
    m_pacing = on;
}

int ReaderSim::LineBaud() const
{
    std::lock_guard lock(m_mutex);
    termios tio{};
    if (m_slave < 0 || ::tcgetattr(m_slave, &tio) != 0) return 0;
    return baudOf(::cfgetospeed(&tio));
}

void ReaderSim::HangUp()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_master < 0) return;
        closePty();
        ++m_generation;
    }
    wake();
}

bool ReaderSim::Restore()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_master >= 0) return true;
        try {
            openPty();
        } catch (const std::system_error &) {
            return false;
        }
        repointLinks();
        ++m_generation;
    }
    wake();
    return true;
}

bool ReaderSim::IsHungUp() const
{
    std::lock_guard lock(m_mutex);
    return m_master < 0;
}

std::vector<Request> ReaderSim::Requests() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

void ReaderSim::ClearLog()
{
    std::lock_guard lock(m_mutex);
    m_log.clear();
    m_overlaps = 0;
}

bool ReaderSim::WaitForRequests(std::size_t n, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_logChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return m_log.size() >= n; });
}

int ReaderSim::OverlappingRequests() const
{
    std::lock_guard lock(m_mutex);
    return m_overlaps;
}

void ReaderSim::SetObserver(Observer observer)
{
    std::lock_guard lock(m_mutex);
    m_observer = std::move(observer);
}

void ReaderSim::updateLog(const Request &request)
{
    for (auto it = m_log.rbegin(); it != m_log.rend(); ++it) {
        if (it->id == request.id) {
            *it = request;
            return;
        }
    }
}

ReaderSim::Plan ReaderSim::plan(Request &request)
{
    const std::string &command = request.command;
    const bool blockWrite = isBlockWrite(command);
    auto add = [&](Fault f) {
        if (f == Fault::RejectWrite && !blockWrite) return;
        if (std::find(request.faults.begin(), request.faults.end(), f) == request.faults.end())
            request.faults.push_back(f);
    };

    for (auto &rule : m_rules) {
        if (!rule.match.Matches(command)) continue;
        if (rule.fault == Fault::RejectWrite && !blockWrite) continue;
        add(rule.fault);
        if (rule.times > 0) --rule.times;
    }
    std::erase_if(m_rules, [](const Rule &r) { return r.times == 0; });

    if (m_randomProbability > 0.0 && !m_randomKinds.empty()) {
        // Both numbers are drawn every time, so the sequence depends only on
        // the seed and the number of requests.
        const double roll = std::uniform_real_distribution<double>(0.0, 1.0)(m_random);
        const auto pick =
            std::uniform_int_distribution<std::size_t>(0, m_randomKinds.size() - 1)(m_random);
        if (roll < m_randomProbability) add(m_randomKinds[pick]);
    }

    auto has = [&](Fault f) {
        return std::find(request.faults.begin(), request.faults.end(), f) != request.faults.end();
    };

    // The operator hears the request even when the reader lets it drop.
    m_operator.Heard(command, request.crArrived, m_device);

    Plan out;
    if (has(Fault::Silent)) return out;

    const std::string content = m_device.Answer(
        command, {has(Fault::NoCard), has(Fault::RejectWrite) || m_operator.Refuses(command)});

    auto script = std::find_if(m_scripts.rbegin(), m_scripts.rend(),
                               [&](const Script &s) { return s.match.Matches(command); });
    if (script != m_scripts.rend()) {
        out.bytes = script->bytes;
        if (script->times > 0 && --script->times == 0) m_scripts.erase(std::next(script).base());
    } else {
        std::string body = content;
        if (has(Fault::WrongLength)) body += '#';
        std::uint8_t sum = XorChecksum(kAnswerStart, body);
        if (has(Fault::BadChecksum)) ++sum;
        out.bytes = std::string(1, kAnswerStart) + body + HexByte(sum) + kFrameEnd;
    }
    if (has(Fault::Noise)) out.bytes.insert(0, kNoiseBytes);
    out.delay = has(Fault::Late) ? m_lateDelay : m_answerDelay;
    if (has(Fault::HangUp)) {
        out.bytes.resize(out.bytes.size() / 2);
        out.hangUpAfter = true;
    }
    return out;
}

void ReaderSim::serve()
{
    std::unique_lock lock(m_mutex);
    std::uint64_t generation = m_generation;
    bool inRequest = false;
    std::string body;
    Request current;
    std::deque<Request> waiting;
    std::optional<Outgoing> out;
    bool closing = false; // a HangUp answer has been sent; the line goes at out->due
    std::vector<std::pair<Request, std::string>> done;
    std::vector<CardSwap> swapped;

    while (!m_stop) {
        actOperator(swapped);
        if (!done.empty() && m_observer) {
            const Observer observer = m_observer;
            auto finished = std::move(done);
            lock.unlock();
            for (const auto &[request, answer] : finished)
                observer(request, answer);
            lock.lock();
            continue;
        }
        done.clear();
        if (!swapped.empty() && m_swapObserver) {
            const SwapObserver observer = m_swapObserver;
            auto finished = std::move(swapped);
            lock.unlock();
            for (const auto &swap : finished)
                observer(swap);
            lock.lock();
            continue;
        }
        swapped.clear();

        if (generation != m_generation) {
            generation = m_generation;
            inRequest = false;
            waiting.clear();
            out.reset();
            closing = false;
        }

        const int master = m_master;
        std::optional<Clock::time_point> due;
        if (out)
            due = out->due;
        else if (!waiting.empty())
            due = Clock::now();
        if (const auto next = m_operator.NextDue(); next && (!due || *next < *due)) due = next;
        timespec wait{};
        timespec *timeout = nullptr;
        if (due) {
            const auto left = *due - Clock::now();
            const auto ns = std::max<std::int64_t>(
                0, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
            wait.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            wait.tv_nsec = static_cast<long>(ns % 1'000'000'000);
            timeout = &wait;
        }
        pollfd fds[2] = {{m_wakeRead, POLLIN, 0}, {master, POLLIN, 0}};
        lock.unlock();
        const int ready = ::ppoll(fds, master >= 0 ? 2 : 1, timeout, nullptr);
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            char drain[64];
            while (::read(m_wakeRead, drain, sizeof drain) > 0) {
            }
        }
        lock.lock();
        if (m_stop) break;
        if (generation != m_generation) continue;

        if (master >= 0 && ready > 0 && fds[1].revents != 0) {
            char chunk[256];
            const ssize_t n = ::read(master, chunk, sizeof chunk);
            const auto now = Clock::now();
            if (n <= 0 && !(fds[1].revents & POLLIN)) {
                // Only a hang-up with no data: cannot happen while our own
                // slave descriptor is open, but never spin on it.
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                lock.lock();
                continue;
            }
            for (ssize_t i = 0; i < n; ++i) {
                const char c = chunk[i];
                if (c == kRequestStart) {
                    current = Request{};
                    current.firstByte = now;
                    current.overlapped = out.has_value() || !waiting.empty();
                    if (current.overlapped) ++m_overlaps;
                    inRequest = true;
                    body.clear();
                } else if (!inRequest) {
                    continue;
                } else if (c == kFrameEnd) {
                    inRequest = false;
                    current.crArrived = now;
                    current.id = m_nextId++;
                    const auto command = CheckedCommand(body);
                    current.checksumValid = command.has_value();
                    current.command = command ? *command : body;
                    m_log.push_back(current);
                    m_logChanged.notify_all();
                    if (command)
                        waiting.push_back(current);
                    else
                        done.emplace_back(current, std::string());
                } else {
                    body += c;
                    if (body.size() > kMaxBody) inRequest = false;
                }
            }
        }

        if (!out && !waiting.empty()) {
            Request request = std::move(waiting.front());
            waiting.pop_front();
            actOperator(swapped); // a card due to leave is gone before the request is carried out
            Plan p = plan(request);
            updateLog(request);
            if (p.bytes.empty()) {
                done.emplace_back(std::move(request), std::string());
            } else {
                Outgoing o;
                o.request = std::move(request);
                o.bytes = std::move(p.bytes);
                o.hangUpAfter = p.hangUpAfter;
                termios tio{};
                if (m_pacing && ::tcgetattr(m_slave, &tio) == 0) {
                    if (const int baud = baudOf(::cfgetospeed(&tio)); baud > 0)
                        o.byteTime = std::chrono::nanoseconds(std::int64_t{kBitsPerByte} *
                                                              1'000'000'000 / baud);
                }
                // The pty hands over the request's CR at once; on a wire the
                // reader hears it a byte time later. And a byte is in only
                // once its stop bit is: the answer's first one too.
                const Clock::time_point heard =
                    std::max(Clock::now(), o.request.crArrived + o.byteTime);
                o.due = heard + p.delay + o.byteTime;
                out = std::move(o);
            }
        }

        if (!out || Clock::now() < out->due) continue;
        if (closing) {
            closePty();
            ++m_generation;
            done.emplace_back(out->request, out->bytes);
            continue;
        }
        const std::size_t count = out->byteTime.count() > 0 ? 1 : out->bytes.size() - out->next;
        const ssize_t written = ::write(m_master, out->bytes.data() + out->next, count);
        if (written > 0) {
            out->next += static_cast<std::size_t>(written);
        } else if (written < 0 && errno != EINTR) {
            // Nobody reads the line and its buffer is full: the rest is lost,
            // as it would be on a real wire.
            out->next = out->bytes.size();
        }
        if (out->byteTime.count() > 0) out->due += out->byteTime;
        if (out->next < out->bytes.size()) continue;

        if (out->hangUpAfter) {
            closing = true;
            out->due = Clock::now() + kHangUpGap;
            continue;
        }
        out->request.answered = Clock::now();
        updateLog(out->request);
        done.emplace_back(std::move(out->request), std::move(out->bytes));
        out.reset();
    }
}

} // namespace sim
