#pragma once
// Every card that has been in the simulated reader's field, with its blocks
// as they are now: the truth a test judges a program by, rather than by the
// program's own report. Not thread-safe; ReaderSim guards it.

#include "operator.h"
#include "simcard.h"

#include <optional>
#include <vector>

namespace sim {

struct PhysicalCard
{
    // The operator's cards count from 1; 0 is a card put in from outside,
    // or one in the field when the operator started.
    int number = 0;
    Blocks placedBlocks{}; // as it came into the field
    Blocks blocks{};       // as it is now, or as it was taken away
    Clock::time_point placed;
    std::optional<Clock::time_point> removed; // unset while it lies in the field
    bool used = false;                        // the operator placed it carrying an ID
    std::optional<int> refusedBlock;          // the block whose writes it refuses
    int writesTaken = 0;                      // block writes the card stored
    std::optional<LiftPoint> lift;            // the early lift the operator planned for it
    bool liftedEarly = false;                 // it left the field at that lift

    bool InField() const { return !removed; }
};

class CardBook
{
  public:
    // A card came into the field; the one there before must have left.
    void Placed(const PhysicalCard &card);
    // The card in the field left it at `at` holding `blocks`; returns its
    // record. Nothing happens (nullopt) when no card was in the field.
    std::optional<PhysicalCard> Removed(Clock::time_point at, const Blocks &blocks,
                                        bool liftedEarly = false);
    // The card in the field stored a block write.
    void Written();
    // The early lift planned for the card in the field.
    void PlanLift(std::optional<LiftPoint> lift);

    // Every card, oldest first; the one in the field with `inField`'s blocks.
    std::vector<PhysicalCard> Cards(const std::optional<Blocks> &inField) const;

  private:
    std::vector<PhysicalCard> m_cards;
    bool m_lastInField = false;
};

} // namespace sim
