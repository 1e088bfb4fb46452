/*
 * Runs the scripted operator against the reader's requests. Start checks and stores a script,
 * seeds two generators and makes the card already in the field card 0. Heard and CarriedOut follow
 * each request and set m_removeAt once the card is done or due for an early lift. Act, at the
 * times NextDue reports, takes the card away and places the next one `swap` later, drawing its
 * faults as it does. Heard, CarriedOut, NextDue and Act do nothing until Start sets m_running, and
 * nothing again after Stop clears it.
 */
#include "operator.h"

#include "cards/commandset.h"

#include <algorithm>
#include <stdexcept>

namespace sim {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kHold{300};
constexpr milliseconds kMode3Hold{600};
constexpr std::string_view kProbe = "K01G0";
// Mixed with the seed into m_liftRandom's seed sequence, so its draws differ from those of
// m_random.
constexpr std::uint32_t kLiftSalt = 0x6C696674; // "lift"

// Gives how many blocks a mode writes, counting from block 0: mode 0 writes 0..2, mode 3 writes
// 0..7, and any other mode 0..4. The last block a mode writes is this number minus one.
int blocksWritten(int mode)
{
    switch (mode) {
    case 0:
        return 3;
    case 3:
        return 8;
    default:
        return 5;
    }
}

bool isChance(double p)
{
    return p >= 0.0 && p <= 1.0; // false for NaN too
}

} // namespace

void Operator::Start(SwapScript script, Clock::time_point now, const Device &device)
{
    // Every check comes before any member changes, so a script that throws leaves the running one
    // as it was.
    if (script.hold && script.hold->count() < 0)
        throw std::invalid_argument("the hold time must not be negative");
    if (script.swap.count() < 0) throw std::invalid_argument("the swap time must not be negative");
    if (!isChance(script.refuseChance) || !isChance(script.usedChance) ||
        !isChance(script.liftChance))
        throw std::invalid_argument("a chance must lie in 0..1");
    if (script.cards && *script.cards < 0)
        throw std::invalid_argument("the number of cards must not be negative");
    for (const auto &[card, lift] : script.lifts)
        if (card < 0 || (lift.afterBlock && (*lift.afterBlock < 0 || *lift.afterBlock > 7)))
            throw std::invalid_argument("a lift names a card from 0 and a block 0..7");

    m_script = std::move(script);
    m_running = true;
    m_random.seed(m_script.seed);
    // Apart from m_random, so that the cards a seed gave before lifts
    // existed stay the same.
    std::seed_seq liftSeed{m_script.seed, kLiftSalt};
    m_liftRandom.seed(liftSeed);
    m_placed = 0;
    m_nextUsed = 0;
    m_lastWritten.reset();
    m_placeAt.reset();
    // m_running is set before this call because newCard looks up scripted lifts only while
    // running; that is how a lift given for card 0 takes effect.
    newCard(0);
    if (!device.card) placeLater(now);
}

void Operator::Stop()
{
    m_running = false;
    m_removeAt.reset();
    m_placeAt.reset();
}

void Operator::CardChanged(Clock::time_point now, const Device &device)
{
    newCard(0);
    m_placeAt.reset();
    if (m_running && !device.card) placeLater(now);
}

bool Operator::Heard(std::string_view command, Clock::time_point at, const Device &device)
{
    if (!m_running || !device.card) return false;
    // Writes are noted before the m_removeAt check, so a write that arrives while a removal is
    // pending still marks the card as written.
    if (IsBlockWrite(command)) {
        m_written = true;
        return false;
    }
    if (m_removeAt) return false;
    if (command == cards::kFinishA || command == cards::kFinishB) {
        m_passOver = false;
        return false;
    }
    if (command != cards::kReadCard && !IsBlockRead(command)) return false;

    const bool probe = command == kProbe;
    if (m_written) {
        if (m_passOver && command == cards::kReadCard) {
            m_passOver = false;
            return false;
        }
        // A lift before the read-back removes the card at once, and the true result asks the
        // caller to run Act before this read is carried out.
        if (m_storedLast && m_lift && !m_lift->afterBlock) {
            m_removeAt = at;
            m_liftedEarly = true;
            return true;
        }
        // Counted from the CR's arrival: in mode 3 with no hold given, a read at t makes the card
        // due at t + 600 ms.
        m_removeAt = at + m_script.hold.value_or(device.mode == 3 ? kMode3Hold : kHold);
    } else if (m_looked && probe) {
        m_removeAt = at + m_script.hold.value_or(device.mode == 3 ? kMode3Hold : kHold);
    } else if (!probe) {
        m_looked = true;
    }
    return false;
}

void Operator::CarriedOut(std::string_view command, bool stored, Clock::time_point now,
                          const Device &device)
{
    if (!m_running || !device.card || m_removeAt || !IsBlockWrite(command)) return;
    const int block = command[4] - '0';
    // Mode 1 writes five blocks, so only a stored write of block 4 sets m_storedLast.
    if (stored && block == blocksWritten(device.mode) - 1) {
        m_storedLast = true;
        // Modes 0-2 send a "K01F" whose answer they ignore, then the
        // finishing pair, then the read-back.
        m_passOver = device.mode != 3;
    }
    if (m_lift && m_lift->afterBlock == block) {
        m_removeAt = now;
        m_liftedEarly = true;
    }
}

bool Operator::Refuses(std::string_view command) const
{
    return m_refusedBlock && IsBlockWrite(command) && command[4] - '0' == *m_refusedBlock;
}

std::optional<Clock::time_point> Operator::NextDue() const
{
    if (!m_running) return std::nullopt;
    if (m_removeAt && m_placeAt) return std::min(*m_removeAt, *m_placeAt);
    return m_removeAt ? m_removeAt : m_placeAt;
}

std::vector<CardSwap> Operator::Act(Clock::time_point now, Device &device)
{
    std::vector<CardSwap> done;
    if (!m_running) return done;
    if (m_removeAt && now >= *m_removeAt) {
        const Clock::time_point due = *m_removeAt;
        CardSwap removed;
        removed.kind = CardSwap::Kind::Removed;
        removed.card = m_card;
        removed.at = due;
        removed.blocks = device.card.value_or(Blocks{});
        removed.used = m_used;
        removed.refusedBlock = m_refusedBlock;
        removed.written = m_written;
        removed.lift = m_lift;
        removed.liftedEarly = m_liftedEarly;
        if (m_written && device.card) m_lastWritten = device.card;
        device.card.reset();
        newCard(0);
        // Counted from when the removal was due, not from now. With the removal due at 10.0 s,
        // swap at 1.5 s and now at 12.0 s, this one call returns the removal at 10.0 s and then
        // the placement at 11.5 s.
        placeLater(due);
        done.push_back(removed);
    }
    if (m_placeAt && now >= *m_placeAt) done.push_back(place(*m_placeAt, device));
    return done;
}

void Operator::newCard(int number)
{
    m_card = number;
    m_used = false;
    m_written = false;
    m_looked = false;
    m_storedLast = false;
    m_passOver = false;
    m_refusedBlock.reset();
    m_lift.reset();
    m_liftedEarly = false;
    m_removeAt.reset();
    if (const auto lift = m_script.lifts.find(number); m_running && lift != m_script.lifts.end())
        m_lift = lift->second;
}

// m_placed counts the cards placed so far: with cards = 2 nothing more is scheduled once two have
// been placed, and cards = 0 places none.
void Operator::placeLater(Clock::time_point from)
{
    if (m_script.cards && m_placed >= *m_script.cards)
        m_placeAt.reset();
    else
        m_placeAt = from + m_script.swap;
}

CardSwap Operator::place(Clock::time_point at, Device &device)
{
    // Every draw is made for every card, so the cards depend only on the seed
    // and on how many came before.
    const int writes = blocksWritten(device.mode);
    // All five draws happen for every card in this fixed order. Skipping or reordering one would
    // change every later card for the same seed.
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    const double refuseRoll = chance(m_random);
    const int block = std::uniform_int_distribution<int>(0, writes - 1)(m_random);
    const double usedRoll = chance(m_random);
    const double liftRoll = chance(m_liftRandom);
    const int liftAt = std::uniform_int_distribution<int>(0, writes)(m_liftRandom);

    CardSwap placed;
    placed.kind = CardSwap::Kind::Placed;
    placed.at = at;
    placed.used = usedRoll < m_script.usedChance;
    if (placed.used) {
        if (!m_script.usedCards.empty())
            placed.blocks = m_script.usedCards[m_nextUsed++ % m_script.usedCards.size()];
        else if (m_lastWritten)
            placed.blocks = *m_lastWritten;
    }
    // newCard clears m_used and picks up any scripted lift. So m_used is set after this call, and
    // a drawn lift applies only when no scripted one exists.
    newCard(++m_placed);
    m_used = placed.used;
    placed.card = m_card;
    if (refuseRoll < m_script.refuseChance) m_refusedBlock = block;
    placed.refusedBlock = m_refusedBlock;
    // One of the blocks, or (liftAt == writes) before the read-back.
    if (!m_lift && liftRoll < m_script.liftChance)
        m_lift = liftAt < writes ? LiftPoint::AfterBlock(liftAt) : LiftPoint::BeforeReadBack();
    placed.lift = m_lift;
    device.card = placed.blocks;
    m_placeAt.reset();
    return placed;
}

} // namespace sim
