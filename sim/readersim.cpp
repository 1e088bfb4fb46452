/*
 * Runs the simulated reader on one serving thread. The public members change shared state under
 * m_mutex and wake that thread through a non-blocking pipe. serve collects bytes from the pty
 * master into request frames, logs each at its CR, and answers queued valid requests one at a
 * time: plan asks the fault plan and the device what to send, and an Outgoing sends it at its due
 * time. Card changes are booked in the card book and reported by tell. m_generation, bumped
 * whenever the pty closes or reopens, makes serve drop all per-line state.
 */
#include "readersim.h"

#include "cards/commandset.h"
#include "protocol.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace sim {
namespace {

// A request body that runs this long without a CR is line noise, not a command.
constexpr std::size_t kMaxBody = 512;
// The HangUp fault leaves this long between the half answer and the hang-up,
// so the program can take in the bytes before the line goes.
constexpr std::chrono::milliseconds kHangUpGap{20};
constexpr int kBitsPerByte = 11; // start, 8 data, parity, stop

} // namespace

// Non-blocking, so wake never stalls on a full pipe and serve can drain it to empty. The thread
// starts last, once the pipe ends are stored.
ReaderSim::ReaderSim()
{
    int wake[2];
    if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    m_wakeRead = wake[0];
    m_wakeWrite = wake[1];
    m_thread = std::thread([this] { serve(); });
}

ReaderSim::~ReaderSim()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock, which serve holds whenever it tests m_stop, so the loop sees it
        // after its current ppoll, which the wake cuts short.
        m_stop = true;
    }
    wake();
    m_thread.join();
    ::close(m_wakeRead);
    ::close(m_wakeWrite);
}

void ReaderSim::wake()
{
    const char byte = 1;
    // A failed write is harmless: a full pipe already holds a pending wake-up.
    [[maybe_unused]] const ssize_t n = ::write(m_wakeWrite, &byte, 1);
}

std::string ReaderSim::DevicePath() const
{
    std::lock_guard lock(m_mutex);
    return m_pty.Path();
}

bool ReaderSim::LinkAt(const std::string &path)
{
    std::lock_guard lock(m_mutex);
    return m_pty.LinkAt(path);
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
    changeCard(blocks);
}

void ReaderSim::PutBlankCard()
{
    changeCard(Blocks{});
}

void ReaderSim::RemoveCard()
{
    changeCard(std::nullopt);
}

// The card leaving is booked first, and its finished record is queued for the card observer when
// the book returns one. The operator then hears of the change, and a new card is booked with the
// operator's current lift. The wake lets serve deliver the record and recompute its timeout.
void ReaderSim::changeCard(const std::optional<Blocks> &blocks)
{
    {
        std::lock_guard lock(m_mutex);
        const auto now = Clock::now();
        if (m_device.card) {
            if (auto left = m_book.Removed(now, *m_device.card)) m_cardsToTell.push_back(*left);
        }
        m_device.card = blocks;
        m_operator.CardChanged(now, m_device);
        if (blocks) {
            PhysicalCard card;
            card.placedBlocks = *blocks;
            card.placed = now;
            card.lift = m_operator.Lift();
            m_book.Placed(card);
        }
    }
    wake();
}

std::optional<Blocks> ReaderSim::Card() const
{
    std::lock_guard lock(m_mutex);
    return m_device.card;
}

std::vector<PhysicalCard> ReaderSim::Cards() const
{
    std::lock_guard lock(m_mutex);
    return m_book.Cards(m_device.card);
}

void ReaderSim::SetCardObserver(CardObserver observer)
{
    std::lock_guard lock(m_mutex);
    m_cardObserver = std::move(observer);
}

void ReaderSim::StartSwaps(SwapScript script)
{
    {
        std::lock_guard lock(m_mutex);
        // When Start throws for a script it cannot play, the lift plan and the swap log stay as
        // they were.
        m_operator.Start(std::move(script), Clock::now(), m_device);
        m_book.PlanLift(m_operator.Lift());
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
    // True as soon as n swaps are logged, false on timeout; m_logChanged also fires for new
    // requests, and the predicate filters those out.
    return m_logChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return m_swaps.size() >= n; });
}

void ReaderSim::SetSwapObserver(SwapObserver observer)
{
    std::lock_guard lock(m_mutex);
    m_swapObserver = std::move(observer);
}

// With m_mutex held, lets the operator do whatever is due by now. A removal may close a card
// record, which is queued for the card observer; a placement opens a new record. Each swap then
// goes to the swap log, the swap observer queue and any WaitForSwaps caller.
void ReaderSim::actOperator()
{
    const auto acted = m_operator.Act(Clock::now(), m_device);
    if (acted.empty()) return;
    for (const CardSwap &swap : acted) {
        if (swap.kind == CardSwap::Kind::Removed) {
            if (auto left = m_book.Removed(swap.at, swap.blocks, swap.liftedEarly))
                m_cardsToTell.push_back(*left);
        } else {
            PhysicalCard card;
            card.number = swap.card;
            card.placedBlocks = swap.blocks;
            card.placed = swap.at;
            card.used = swap.used;
            card.refusedBlock = swap.refusedBlock;
            card.lift = swap.lift;
            m_book.Placed(card);
        }
    }
    m_swaps.insert(m_swaps.end(), acted.begin(), acted.end());
    m_swapsToTell.insert(m_swapsToTell.end(), acted.begin(), acted.end());
    m_logChanged.notify_all();
}

void ReaderSim::AddFault(Fault fault, Match match, int times)
{
    std::lock_guard lock(m_mutex);
    m_faults.AddRule(fault, std::move(match), times);
}

void ReaderSim::ClearFaults()
{
    std::lock_guard lock(m_mutex);
    m_faults.ClearRules();
}

void ReaderSim::SetLateDelay(int ms)
{
    if (ms <= 300) throw std::invalid_argument("a late answer comes after more than 300 ms");
    std::lock_guard lock(m_mutex);
    m_lateDelay = std::chrono::milliseconds(ms);
}

void ReaderSim::SetScriptedAnswer(Match match, std::string bytes, int times)
{
    std::lock_guard lock(m_mutex);
    m_faults.AddScript(std::move(match), std::move(bytes), times);
}

void ReaderSim::ClearScriptedAnswers()
{
    std::lock_guard lock(m_mutex);
    m_faults.ClearScripts();
}

void ReaderSim::SetRandomFaults(double probability, std::uint32_t seed, std::vector<Fault> kinds,
                                Match match)
{
    std::lock_guard lock(m_mutex);
    m_faults.SetRandom(probability, seed, std::move(kinds), std::move(match));
}

void ReaderSim::AddRandomFault(Fault fault, Match match, double probability, std::uint32_t seed)
{
    std::lock_guard lock(m_mutex);
    m_faults.AddRandom(fault, std::move(match), probability, seed);
}

void ReaderSim::ClearRandomFaults()
{
    std::lock_guard lock(m_mutex);
    m_faults.ClearRandom();
}

void ReaderSim::SetSilentSpells(double chance, int ms, std::uint32_t seed)
{
    if (ms < 0) throw std::invalid_argument("a silent spell must not be negative");
    std::lock_guard lock(m_mutex);
    m_faults.SetSilentSpells(chance, std::chrono::milliseconds(ms), seed);
}

void ReaderSim::StartSilentSpell(int ms)
{
    if (ms < 0) throw std::invalid_argument("a silent spell must not be negative");
    std::lock_guard lock(m_mutex);
    m_faults.StartSilentSpell(Clock::now(), std::chrono::milliseconds(ms));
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
    return m_pty.Baud();
}

void ReaderSim::HangUp()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_pty.IsOpen()) return;
        m_pty.Close();
        // The new generation makes serve drop the half-read request, the queued requests and any
        // answer in progress. The wake makes it see this now instead of at its next timeout.
        ++m_generation;
    }
    wake();
}

bool ReaderSim::Restore()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_pty.IsOpen()) return true;
        try {
            m_pty.Reopen();
        } catch (const std::system_error &) {
            // Reopen threw, so the line stays hung up and the generation is unchanged.
            return false;
        }
        ++m_generation;
    }
    wake();
    return true;
}

bool ReaderSim::IsHungUp() const
{
    std::lock_guard lock(m_mutex);
    return !m_pty.IsOpen();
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

// Searches from the newest end; ids are never reused, so the first match is the one. A request
// that ClearLog removed meanwhile is not put back.
void ReaderSim::updateLog(const Request &request)
{
    for (auto it = m_log.rbegin(); it != m_log.rend(); ++it) {
        if (it->id == request.id) {
            *it = request;
            return;
        }
    }
}

// Decides the answer for one valid request and carries out its command. Faults are drawn first.
// The operator then hears the command even when Silent drops it, so a card it takes on hearing is
// gone before the device answers. A Silent request returns an empty plan and is neither answered
// nor carried out.
ReaderSim::Plan ReaderSim::plan(Request &request)
{
    const std::string &command = request.command;
    request.faults = m_faults.Draw(command, request.crArrived, &request.silentSpell);
    auto has = [&](Fault f) {
        return std::find(request.faults.begin(), request.faults.end(), f) != request.faults.end();
    };

    // The operator hears the request even when the reader lets it drop. An
    // early lift before the read-back takes the card before it is read.
    if (m_operator.Heard(command, request.crArrived, m_device)) actOperator();

    Plan out;
    if (has(Fault::Silent)) return out;

    const bool hadCard = m_device.card.has_value();
    const std::string content = m_device.Answer(
        command, {has(Fault::NoCard), has(Fault::RejectWrite) || m_operator.Refuses(command)});
    // A block write counts as stored only when a card was in the field before the answer and the
    // answer's length equals cards::kWriteBlockLength less four. Any other answer leaves the card
    // book untouched.
    const bool stored = hadCard && IsBlockWrite(command) &&
                        content.size() + 4 == static_cast<std::size_t>(cards::kWriteBlockLength);
    if (stored) m_book.Written();
    m_operator.CarriedOut(command, stored, Clock::now(), m_device);

    // Shaping comes after the command is carried out, so a corrupted or scripted answer still
    // leaves its effect on the card.
    const FaultPlan::Answer answer = m_faults.Shape(command, content, request.faults);
    out.bytes = answer.bytes;
    out.delay = answer.late ? m_lateDelay : m_answerDelay;
    out.hangUpAfter = answer.hangUpAfter;
    return out;
}

void ReaderSim::tell(std::unique_lock<std::mutex> &lock,
                     std::vector<std::pair<Request, std::string>> &done)
{
    // Each callback runs without the lock; whatever comes meanwhile waits
    // for the next round.
    if (!done.empty() && m_observer) {
        // The callback is copied and the queue moved out before unlocking, so a SetObserver or a
        // new entry arriving meanwhile cannot disturb this round.
        const Observer observer = m_observer;
        auto finished = std::move(done);
        lock.unlock();
        for (const auto &[request, answer] : finished)
            observer(request, answer);
        lock.lock();
    }
    // A moved-from vector is only valid, not surely empty; clear makes it empty for the next
    // round.
    done.clear();
    if (!m_swapsToTell.empty() && m_swapObserver) {
        const SwapObserver observer = m_swapObserver;
        auto swaps = std::move(m_swapsToTell);
        lock.unlock();
        for (const auto &swap : swaps)
            observer(swap);
        lock.lock();
    }
    m_swapsToTell.clear();
    if (!m_cardsToTell.empty() && m_cardObserver) {
        const CardObserver observer = m_cardObserver;
        auto cards = std::move(m_cardsToTell);
        lock.unlock();
        for (const auto &card : cards)
            observer(card);
        lock.lock();
    }
    m_cardsToTell.clear();
}

void ReaderSim::serve()
{
    std::unique_lock lock(m_mutex);
    // Loop-local state: the generation this state belongs to, the request being read, valid
    // requests waiting, the single answer in progress, and requests done but not yet reported.
    std::uint64_t generation = m_generation;
    bool inRequest = false;
    std::string body;
    Request current;
    std::deque<Request> waiting;
    std::optional<Outgoing> out;
    bool closing = false; // a HangUp answer has been sent; the line goes at out->due
    std::vector<std::pair<Request, std::string>> done;

    while (!m_stop) {
        // Operator actions and reports come first each round. continue then starts over, so
        // anything queued while the lock was dropped is told before the line is served.
        actOperator();
        if (!done.empty() || !m_swapsToTell.empty() || !m_cardsToTell.empty()) {
            tell(lock, done);
            continue;
        }

        // The pty closed or reopened, and bytes and answers belong to the old line, so all
        // per-line state is dropped.
        if (generation != m_generation) {
            generation = m_generation;
            inRequest = false;
            waiting.clear();
            out.reset();
            closing = false;
        }

        const int master = m_pty.Master();
        // The wait ends at the earliest of three times: the pending answer's due time, now when
        // requests wait, and the operator's next action. With an answer due in 5 ms and an
        // operator action in 2 ms, ppoll waits 2 ms; with none of them, it waits for input or a
        // wake.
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
            // A due time already past clamps to zero, so ppoll just polls.
            const auto ns = std::max<std::int64_t>(
                0, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
            wait.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            wait.tv_nsec = static_cast<long>(ns % 1'000'000'000);
            timeout = &wait;
        }
        pollfd fds[2] = {{m_wakeRead, POLLIN, 0}, {master, POLLIN, 0}};
        // Unlocked across ppoll so the public members can run. The master descriptor was read
        // before, and the generation check after relocking discards this round if the line
        // changed.
        lock.unlock();
        const int ready = ::ppoll(fds, master >= 0 ? 2 : 1, timeout, nullptr);
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            char drain[64];
            // Drained fully, or the pipe would stay readable and ppoll would return at once every
            // round.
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
                // A TAB always begins a new request, dropping any half-read body. The request
                // counts as overlapping when an answer is still in progress or queued.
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
                    // Past kMaxBody bytes the frame is abandoned unlogged; everything up to the
                    // next TAB is ignored, a final CR included.
                    if (body.size() > kMaxBody) inRequest = false;
                }
            }
        }

        // Only one answer is out at a time; the next queued request is planned once the previous
        // one is done.
        if (!out && !waiting.empty()) {
            Request request = std::move(waiting.front());
            waiting.pop_front();
            actOperator(); // a card due to leave is gone before the request is carried out
            Plan p = plan(request);
            updateLog(request);
            if (p.bytes.empty()) {
                done.emplace_back(std::move(request), std::string());
            } else {
                Outgoing o;
                o.request = std::move(request);
                o.bytes = std::move(p.bytes);
                o.hangUpAfter = p.hangUpAfter;
                // Paced at 19200 baud, a byte takes 11 * 1e9 / 19200 = 572916 ns. With pacing off,
                // or a rate Baud cannot name, byteTime stays 0 and the answer goes out in one
                // write.
                if (const int baud = m_pacing ? m_pty.Baud() : 0; baud > 0)
                    o.byteTime =
                        std::chrono::nanoseconds(std::int64_t{kBitsPerByte} * 1'000'000'000 / baud);
                // The pty hands over the request's CR at once; on a wire the
                // reader hears it a byte time later. And a byte is in only
                // once its stop bit is: the answer's first one too.
                const Clock::time_point heard =
                    std::max(Clock::now(), o.request.crArrived + o.byteTime);
                // At 19200 baud with no delay and the CR at t, planned at once, the request is
                // heard at t + 0.57 ms and the first byte is due at t + 1.15 ms.
                o.due = heard + p.delay + o.byteTime;
                out = std::move(o);
            }
        }

        if (!out || Clock::now() < out->due) continue;
        // The hang-up gap has passed: the line closes and a new generation starts. The request is
        // reported with the bytes sent but no answered time.
        if (closing) {
            m_pty.Close();
            ++m_generation;
            done.emplace_back(out->request, out->bytes);
            continue;
        }
        // Paced answers send one byte per due time. Otherwise as much of the rest as the master
        // takes goes out, and a short write leaves the remainder for the next round.
        const std::size_t count = out->byteTime.count() > 0 ? 1 : out->bytes.size() - out->next;
        const ssize_t written = ::write(m_pty.Master(), out->bytes.data() + out->next, count);
        if (written > 0) {
            out->next += static_cast<std::size_t>(written);
        } else if (written < 0 && errno != EINTR) {
            // Nobody reads the line and its buffer is full: the rest is lost,
            // as it would be on a real wire.
            out->next = out->bytes.size();
        }
        // The next paced byte is due one byte time after this one was.
        if (out->byteTime.count() > 0) out->due += out->byteTime;
        if (out->next < out->bytes.size()) continue;

        // The whole answer is written; the line closes kHangUpGap later, and the request never
        // gets an answered time.
        if (out->hangUpAfter) {
            closing = true;
            out->due = Clock::now() + kHangUpGap;
            continue;
        }
        // answered marks the last byte written, and the log entry is updated to carry it.
        out->request.answered = Clock::now();
        updateLog(out->request);
        done.emplace_back(std::move(out->request), std::move(out->bytes));
        out.reset();
    }
}

} // namespace sim
