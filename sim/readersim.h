#pragma once
// A simulated card reader/writer on a pseudo-terminal (see pty.h).
//
// The program under test opens DevicePath() (or a LinkAt() symlink) as its
// serial port. A serving thread reads request frames from the pty's master
// side and answers them one at a time, in arrival order: the reader
// (device.h) says what to answer, the faults (faults.h) how it goes out, and
// the scripted operator (operator.h) changes the card in the field. Every
// public member is thread-safe.

#include "cardbook.h"
#include "device.h"
#include "faults.h"
#include "operator.h"
#include "pty.h"
#include "simcard.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sim {

using Clock = std::chrono::steady_clock;

struct Request
{
    std::uint64_t id = 0; // running number, never reused
    std::string command;  // without checksum digits; the raw body when the checksum failed
    bool checksumValid = false;
    Clock::time_point firstByte; // the TAB arrived
    Clock::time_point crArrived;
    // The answer's last byte (its CR) was written; empty when it got no
    // complete answer.
    std::optional<Clock::time_point> answered;
    bool overlapped = false;   // started before the previous answer was completely written
    std::vector<Fault> faults; // faults applied to this request, random ones included
    bool silentSpell = false;  // dropped (faults: Silent) because the reader was in a silent spell
};

class ReaderSim
{
  public:
    // Makes the pty (raw, 19200 baud) and starts serving. Throws
    // std::system_error when no pty can be made.
    ReaderSim();
    // Stops serving, closes the pty and removes the LinkAt symlinks that
    // still point at it.
    ~ReaderSim();
    ReaderSim(const ReaderSim &) = delete;
    ReaderSim &operator=(const ReaderSim &) = delete;

    // Path of the slave side, e.g. /dev/pts/7. Changes with Restore().
    std::string DevicePath() const;
    // Makes path a symlink to the pty, replacing a symlink that is there
    // already; false when path exists as anything but a symlink, or the link
    // cannot be made. Restore() re-points every link made here.
    bool LinkAt(const std::string &path);

    // Reader state. SetMode throws std::invalid_argument outside 0..3.
    void SetMode(int mode);
    int Mode() const;
    void SetSerial(std::string serial); // answered as 8 characters, cut or space-padded
    std::string Serial() const;
    void SetVersion(std::string version); // answered as it stands
    // The check constants and marker a Mode 1 page must carry to be read.
    void SetMode1Format(const cards::Mode1Format &format);
    cards::Mode1Format Mode1Format() const;
    // A card put or taken here while the operator plays is one it did not
    // place (card 0); it deals with it as with its own.
    void SetCard(const Blocks &blocks);
    void PutBlankCard();
    void RemoveCard();
    std::optional<Blocks> Card() const;

    // Every card that has been in the field, put there from outside or by
    // the operator, oldest first, with its blocks as they are now: the one
    // in the field as it lies, the others as they were taken away.
    std::vector<PhysicalCard> Cards() const;
    // Called on the serving thread once a card has left the field (taken
    // away by the operator, or by SetCard, PutBlankCard or RemoveCard), with
    // its record as Cards() gives it, on the terms of SetObserver.
    using CardObserver = std::function<void(const PhysicalCard &)>;
    void SetCardObserver(CardObserver observer);

    // The scripted operator who swaps cards (see operator.h). StartSwaps
    // starts over with a new script and an empty swap log, and throws
    // std::invalid_argument for a script it cannot play. StopSwaps leaves
    // the card in the field where it is. Injected faults apply to requests
    // as before; the operator goes by the requests it hears, answered or not.
    void StartSwaps(SwapScript script);
    void StopSwaps();
    // What the operator did, oldest first.
    std::vector<CardSwap> Swaps() const;
    bool WaitForSwaps(std::size_t n, int timeoutMs) const;
    // Called on the serving thread after each swap, on the terms of
    // SetObserver.
    using SwapObserver = std::function<void(const CardSwap &)>;
    void SetSwapObserver(SwapObserver observer);

    // Faults. Each rule applies to the next `times` valid requests it
    // matches (kForever: to all); RejectWrite only counts block writes.
    // Several rules may apply to one request. Requests with a wrong
    // checksum get no answer and use up no rule.
    void AddFault(Fault fault, Match match, int times = kForever);
    void ClearFaults();
    void SetLateDelay(int ms); // throws std::invalid_argument unless > 300
    // These exact bytes (no framing added) answer the matched commands in
    // place of the reader's own answer; the command is still carried out.
    // Silent, Late, Noise and HangUp still apply to it. The rule added last
    // wins when several match.
    void SetScriptedAnswer(Match match, std::string bytes, int times = kForever);
    void ClearScriptedAnswers();
    // Each valid request that `match` matches draws one fault of `kinds`
    // with the given probability (0..1), from a generator seeded with
    // `seed`; the same seed and the same requests give the same faults.
    // Probability 0 turns it off.
    void SetRandomFaults(double probability, std::uint32_t seed,
                         std::vector<Fault> kinds = DefaultRandomFaults(),
                         Match match = Match::Any());
    static std::vector<Fault> DefaultRandomFaults(); // all but HangUp
    // One more random rule, beside SetRandomFaults' and drawn from a
    // generator of its own: `fault` falls on each valid request `match`
    // matches with the given probability. For example, a presence probe
    // answered now and then as if the field were empty while the card stays:
    //   AddRandomFault(Fault::NoCard, Match::Exact("K01G0"), 0.05, seed)
    void AddRandomFault(Fault fault, Match match, double probability, std::uint32_t seed);
    // Ends every random rule, SetRandomFaults' too.
    void ClearRandomFaults();

    // Silent spells: for `ms` from the CR of the request that starts one,
    // the reader answers nothing and carries out nothing (each request gets
    // the Silent fault, silentSpell set, and uses up no other rule), then
    // answers again. Each valid request starts one with `chance` (0..1),
    // drawn for every request from a generator seeded with `seed`; chance 0
    // turns them off. StartSilentSpell starts one now (an ongoing spell
    // ends at the later of the two ends). Both throw std::invalid_argument
    // for a negative length.
    void SetSilentSpells(double chance, int ms, std::uint32_t seed);
    void StartSilentSpell(int ms);

    // Fixed pause between a request's CR and its answer (the Late fault
    // replaces it). Throws std::invalid_argument when negative.
    void SetAnswerDelay(int ms);
    // On: answers go out byte by byte at 11 bit times a byte, at the baud
    // rate currently set on the line, and a request counts as heard one byte
    // time after its CR arrived (the CR's own time on a wire).
    void SetPacing(bool on);
    int LineBaud() const; // 0 when the line is hung up

    // Closes the master now, as the HangUp fault does: the program's port
    // sees an error. Restore() makes a new pty, re-points the links and
    // returns true (also when the line was not hung up: nothing to do).
    void HangUp();
    bool Restore();
    bool IsHungUp() const;

    // The request log, oldest first; a request is logged when its CR arrives.
    std::vector<Request> Requests() const;
    // Empties the log and resets the overlap count.
    void ClearLog();
    bool WaitForRequests(std::size_t n, int timeoutMs) const;
    // Requests that began (their TAB arrived) while an earlier answer was
    // still due or being written, e.g. after a Late answer that the client
    // stopped waiting for.
    int OverlappingRequests() const;

    // Called on the serving thread once a request is done with: after its
    // answer was written (answer = the bytes written), or at once when it
    // gets none (answer empty). Must not call back into this object's
    // WaitForRequests.
    using Observer = std::function<void(const Request &, const std::string &answer)>;
    void SetObserver(Observer observer);

  private:
    // What to send for one request.
    struct Plan
    {
        std::string bytes; // empty: no answer
        std::chrono::milliseconds delay{0};
        bool hangUpAfter = false;
    };
    // An answer being sent, from the serving thread.
    struct Outgoing
    {
        Request request;
        std::string bytes;
        std::size_t next = 0;
        Clock::time_point due;
        std::chrono::nanoseconds byteTime{0}; // 0: all at once
        bool hangUpAfter = false;
    };

    void wake();
    void serve();
    Plan plan(Request &request); // with m_mutex held
    void updateLog(const Request &request);
    void changeCard(const std::optional<Blocks> &blocks);
    void actOperator(); // with m_mutex held
    // Calls the observers with what is waiting for them.
    void tell(std::unique_lock<std::mutex> &lock,
              std::vector<std::pair<Request, std::string>> &done);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_logChanged;

    Pty m_pty;
    std::uint64_t m_generation = 0; // bumped whenever the pty goes or comes

    Device m_device;
    Operator m_operator;
    std::vector<CardSwap> m_swaps;
    SwapObserver m_swapObserver;
    std::vector<CardSwap> m_swapsToTell;
    CardBook m_book;
    CardObserver m_cardObserver;
    std::vector<PhysicalCard> m_cardsToTell;
    FaultPlan m_faults;
    std::chrono::milliseconds m_lateDelay{400};
    std::chrono::milliseconds m_answerDelay{0};
    bool m_pacing = false;

    std::vector<Request> m_log;
    std::uint64_t m_nextId = 1;
    int m_overlaps = 0;
    Observer m_observer;

    bool m_stop = false;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    std::thread m_thread;
};

} // namespace sim
