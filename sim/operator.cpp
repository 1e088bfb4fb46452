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
    if (script.hold && script.hold->count() < 0)
        throw std::invalid_argument("the hold time must not be negative");
    if (script.swap.count() < 0) throw std::invalid_argument("the swap time must not be negative");
    if (!isChance(script.refuseChance) || !isChance(script.usedChance))
        throw std::invalid_argument("a chance must lie in 0..1");
    if (script.cards && *script.cards < 0)
        throw std::invalid_argument("the number of cards must not be negative");

    m_script = std::move(script);
    m_running = true;
    m_random.seed(m_script.seed);
    m_placed = 0;
    m_nextUsed = 0;
    m_lastWritten.reset();
    m_placeAt.reset();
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

void Operator::Heard(std::string_view command, Clock::time_point at, const Device &device)
{
    if (!m_running || !device.card) return;
    if (IsBlockWrite(command)) {
        m_written = true;
        return;
    }
    if (m_removeAt || (command != cards::kReadCard && !IsBlockRead(command))) return;

    const bool probe = command == kProbe;
    if (m_written || (m_looked && probe))
        m_removeAt = at + m_script.hold.value_or(device.mode == 3 ? kMode3Hold : kHold);
    else if (!probe)
        m_looked = true;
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
        CardSwap removed;
        removed.kind = CardSwap::Kind::Removed;
        removed.card = m_card;
        removed.at = now;
        removed.blocks = device.card.value_or(Blocks{});
        removed.refusedBlock = m_refusedBlock;
        removed.written = m_written;
        if (m_written && device.card) m_lastWritten = device.card;
        device.card.reset();
        newCard(0);
        placeLater(now);
        done.push_back(removed);
    }
    if (m_placeAt && now >= *m_placeAt) done.push_back(place(now, device));
    return done;
}

void Operator::newCard(int number)
{
    m_card = number;
    m_written = false;
    m_looked = false;
    m_refusedBlock.reset();
    m_removeAt.reset();
}

void Operator::placeLater(Clock::time_point from)
{
    if (m_script.cards && m_placed >= *m_script.cards)
        m_placeAt.reset();
    else
        m_placeAt = from + m_script.swap;
}

CardSwap Operator::place(Clock::time_point now, Device &device)
{
    // Every draw is made for every card, so the cards depend only on the seed
    // and on how many came before.
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    const double refuseRoll = chance(m_random);
    const int block =
        std::uniform_int_distribution<int>(0, blocksWritten(device.mode) - 1)(m_random);
    const double usedRoll = chance(m_random);

    CardSwap placed;
    placed.kind = CardSwap::Kind::Placed;
    placed.at = now;
    placed.used = usedRoll < m_script.usedChance;
    if (placed.used) {
        if (!m_script.usedCards.empty())
            placed.blocks = m_script.usedCards[m_nextUsed++ % m_script.usedCards.size()];
        else if (m_lastWritten)
            placed.blocks = *m_lastWritten;
    }
    newCard(++m_placed);
    placed.card = m_card;
    if (refuseRoll < m_script.refuseChance) m_refusedBlock = block;
    placed.refusedBlock = m_refusedBlock;
    device.card = placed.blocks;
    m_placeAt.reset();
    return placed;
}

} // namespace sim
