#pragma once
// A scripted operator at the simulated reader: takes each card away once the
// program is done with it and, after a pause, puts the next one in the field,
// as a person feeding a batch of cards would. Not thread-safe; ReaderSim
// guards it.
//
// The operator only sees the requests on the line, so "done with" is read
// from them. A card is done at the first of:
//   - the read-back after a block write came for it: the first read (a
//     "K01F" or a block read) after the write, except that once the reader
//     has stored the last block its mode writes (2 in mode 0, 4 in modes 1
//     and 2), a "K01F" that comes before the finishing pair ("K01HA",
//     "K01HB") is the one the write cycle sends ahead of them and does not
//     count. A card whose write failed part-way leaves at the first read
//     after it;
//   - a read of block 0 after it was read ("K01F" or blocks 1-7) and never
//     written: the program looked at it, let it be (already issued, or the
//     master of a copy) and went back to probing the field.
// Block-0 reads alone are the program's presence probe and never count as
// having looked at the card. The card leaves the field `hold` after the read
// that made it done, and the next one comes `swap` after that; both are
// counted from when the step was due, so late wake-ups add up to nothing.
//
// An early lift takes a card away in the middle of its write instead: right
// after the reader dealt with the write of one block (stored or refused), or
// once the last block is stored, just before the read-back is carried out.

#include "device.h"
#include "simcard.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

namespace sim {

using Clock = std::chrono::steady_clock;

// Where a card leaves the field in the middle of its write.
struct LiftPoint
{
    // Right after the write of this block (0..7) was dealt with; unset: after
    // the last block, just before the read-back ("K01F" in modes 0-2, the
    // first block read in mode 3).
    std::optional<int> afterBlock;

    static LiftPoint AfterBlock(int block) { return {block}; }
    static LiftPoint BeforeReadBack() { return {}; }
    bool operator==(const LiftPoint &) const = default;
};

struct SwapScript
{
    // From the read that made the card done to its leaving the field. Unset:
    // 300 ms, or 600 ms when the reader is in mode 3, whose read-back of eight
    // blocks takes about 450 ms at 19200 baud.
    std::optional<std::chrono::milliseconds> hold;
    // From a card's leaving (or the start, with the field empty) to the next
    // card in the field.
    std::chrono::milliseconds swap{1500};
    // Chances 0..1, drawn for each card placed from a generator seeded with
    // `seed`: the same seed places the same cards.
    // A refusing card refuses every write to one block, drawn from those the
    // reader's mode writes (0-2 in mode 0, 0-4 in modes 1 and 2, 0-7 in
    // mode 3), so that its write fails.
    double refuseChance = 0.0;
    double usedChance = 0.0; // the card is not blank but carries an ID
    // The card is lifted early: after one of the blocks the reader's mode
    // writes, or before the read-back, each as likely. Drawn from a
    // generator of its own, so a seed places the same cards with any
    // liftChance.
    double liftChance = 0.0;
    std::uint32_t seed = 1;
    // The used cards, taken in turn and round again. Empty: a copy of the
    // last card that was written and taken away (blank before there is one).
    std::vector<Blocks> usedCards;
    // How many cards the operator places; after the last one leaves, the
    // field stays empty. Unset: no limit.
    std::optional<int> cards;
    // Early lifts of given cards, by card number (see CardSwap::card), in
    // place of the drawn ones; card 0 is every card put in from outside.
    std::map<int, LiftPoint> lifts;
};

struct CardSwap
{
    enum class Kind { Placed, Removed };
    Kind kind = Kind::Placed;
    // Cards the operator places count from 1; a card that was in the field at
    // the start, or was put there from outside, is card 0.
    int card = 0;
    Clock::time_point at;            // when it was due
    Blocks blocks{};                 // as placed, or as taken away
    bool used = false;               // the operator placed it carrying an ID
    std::optional<int> refusedBlock; // the block whose writes the card refuses
    bool written = false;            // block writes came while it was in the field
    std::optional<LiftPoint> lift;   // the early lift planned for it
    bool liftedEarly = false;        // Removed: it left at that lift
};

class Operator
{
  public:
    // Starts over with a new script: the card in the field (if any) is card 0;
    // with the field empty, the first card comes `swap` after now. Throws
    // std::invalid_argument for a negative time, a chance outside 0..1, a
    // negative card count or a lift of a block outside 0..7.
    void Start(SwapScript script, Clock::time_point now, const Device &device);
    // Nothing more is taken away or placed; the card in the field stays.
    void Stop();
    bool Running() const { return m_running; }

    // The card in the field was put there or taken away from outside.
    void CardChanged(Clock::time_point now, const Device &device);
    // A valid request whose CR arrived at `at`, before it is carried out.
    // True when the card is to leave before it is: call Act with a time no
    // earlier than `at`.
    bool Heard(std::string_view command, Clock::time_point at, const Device &device);
    // The reader carried out a request at `now` (one it let drop is not);
    // `stored`: a block write the card took.
    void CarriedOut(std::string_view command, bool stored, Clock::time_point now,
                    const Device &device);
    // The card in the field refuses this block write.
    bool Refuses(std::string_view command) const;
    // What is planned for the card in the field.
    std::optional<int> RefusedBlock() const { return m_refusedBlock; }
    std::optional<LiftPoint> Lift() const { return m_lift; }

    // When Act next has something to do.
    std::optional<Clock::time_point> NextDue() const;
    // Takes away or places what is due by now; returns what it did, in order.
    std::vector<CardSwap> Act(Clock::time_point now, Device &device);

  private:
    void newCard(int number);
    void placeLater(Clock::time_point from);
    CardSwap place(Clock::time_point at, Device &device);

    SwapScript m_script;
    bool m_running = false;
    std::mt19937 m_random;
    std::mt19937 m_liftRandom;
    int m_placed = 0;
    std::size_t m_nextUsed = 0;
    std::optional<Blocks> m_lastWritten;
    std::optional<Clock::time_point> m_placeAt;

    // The card in the field.
    int m_card = 0;
    bool m_used = false;
    bool m_written = false;
    bool m_looked = false;
    bool m_storedLast = false; // the last block its mode writes was stored
    bool m_passOver = false;   // the next "K01F" is the one ahead of the finishing pair
    std::optional<int> m_refusedBlock;
    std::optional<LiftPoint> m_lift;
    bool m_liftedEarly = false;
    std::optional<Clock::time_point> m_removeAt;
};

} // namespace sim
