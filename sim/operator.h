#pragma once
// A scripted operator at the simulated reader: takes each card away once the
// program is done with it and, after a pause, puts the next one in the field,
// as a person feeding a batch of cards would. Not thread-safe; ReaderSim
// guards it.
//
// The operator only sees the requests on the line, so "done with" is read
// from them. A card is done at the first of:
//   - a read (a "K01F" or a block read) after a block write came for it,
//     whether the write was carried out, refused or lost: a card whose write
//     failed part-way leaves as well;
//   - a read of block 0 after it was read ("K01F" or blocks 1-7) and never
//     written: the program looked at it, let it be (already issued, or the
//     master of a copy) and went back to probing the field.
// Block-0 reads alone are the program's presence probe and never count as
// having looked at the card. The card leaves the field `hold` after the read
// that made it done, and the next one comes `swap` after that.

#include "device.h"
#include "simcard.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

namespace sim {

using Clock = std::chrono::steady_clock;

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
    std::uint32_t seed = 1;
    // The used cards, taken in turn and round again. Empty: a copy of the
    // last card that was written and taken away (blank before there is one).
    std::vector<Blocks> usedCards;
    // How many cards the operator places; after the last one leaves, the
    // field stays empty. Unset: no limit.
    std::optional<int> cards;
};

struct CardSwap
{
    enum class Kind { Placed, Removed };
    Kind kind = Kind::Placed;
    // Cards the operator places count from 1; a card that was in the field at
    // the start, or was put there from outside, is card 0.
    int card = 0;
    Clock::time_point at;
    Blocks blocks{};                 // as placed, or as taken away
    bool used = false;               // placed carrying an ID
    std::optional<int> refusedBlock; // the block whose writes the card refuses
    bool written = false;            // block writes came while it was in the field
};

class Operator
{
  public:
    // Starts over with a new script: the card in the field (if any) is card 0;
    // with the field empty, the first card comes `swap` after now. Throws
    // std::invalid_argument for a negative time, a chance outside 0..1 or a
    // negative card count.
    void Start(SwapScript script, Clock::time_point now, const Device &device);
    // Nothing more is taken away or placed; the card in the field stays.
    void Stop();
    bool Running() const { return m_running; }

    // The card in the field was put there or taken away from outside.
    void CardChanged(Clock::time_point now, const Device &device);
    // A valid request whose CR arrived at `at`, before it is carried out.
    void Heard(std::string_view command, Clock::time_point at, const Device &device);
    // The card in the field refuses this block write.
    bool Refuses(std::string_view command) const;

    // When Act next has something to do.
    std::optional<Clock::time_point> NextDue() const;
    // Takes away or places what is due by now; returns what it did, in order.
    std::vector<CardSwap> Act(Clock::time_point now, Device &device);

  private:
    void newCard(int number);
    void placeLater(Clock::time_point from);
    CardSwap place(Clock::time_point now, Device &device);

    SwapScript m_script;
    bool m_running = false;
    std::mt19937 m_random;
    int m_placed = 0;
    std::size_t m_nextUsed = 0;
    std::optional<Blocks> m_lastWritten;
    std::optional<Clock::time_point> m_placeAt;

    // The card in the field.
    int m_card = 0;
    bool m_written = false;
    bool m_looked = false;
    std::optional<int> m_refusedBlock;
    std::optional<Clock::time_point> m_removeAt;
};

} // namespace sim
