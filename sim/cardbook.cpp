/*
 * Keeps the cards in the order they came, with a flag telling whether the newest still lies in the
 * field; Removed, Written and PlanLift act only on that newest card, and only while the flag is
 * set.
 */
#include "cardbook.h"

namespace sim {

void CardBook::Placed(const PhysicalCard &card)
{
    m_cards.push_back(card);
    // The stored copy starts with the blocks it came into the field with, whatever `blocks` the
    // caller's record held.
    m_cards.back().blocks = card.placedBlocks;
    m_cards.back().removed.reset();
    m_lastInField = true;
}

std::optional<PhysicalCard> CardBook::Removed(Clock::time_point at, const Blocks &blocks,
                                              bool liftedEarly)
{
    if (!m_lastInField) return std::nullopt;
    m_lastInField = false;
    PhysicalCard &card = m_cards.back();
    card.blocks = blocks;
    card.removed = at;
    card.liftedEarly = liftedEarly;
    return card;
}

void CardBook::Written()
{
    if (m_lastInField) ++m_cards.back().writesTaken;
}

void CardBook::PlanLift(std::optional<LiftPoint> lift)
{
    if (m_lastInField) m_cards.back().lift = lift;
}

std::vector<PhysicalCard> CardBook::Cards(const std::optional<Blocks> &inField) const
{
    std::vector<PhysicalCard> cards = m_cards;
    // Only the newest card can still be in the field, so only the last entry takes the live
    // blocks, and only in the returned copy.
    if (m_lastInField && inField) cards.back().blocks = *inField;
    return cards;
}

} // namespace sim
