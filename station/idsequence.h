#pragma once
// The Card IDs of a run in Modes 0-2: where it starts, the ID after a card
// written OK, an ID the ledger refused or an ID left on a card whose write
// failed, and which IDs this run put on cards. The last is the run's own
// memory of the rule the ledger keeps: an ID that may be on a card never
// goes onto another one, ledger or none.
//
// Stepping is the window's: the last 8 digits of the data part (all of it
// in Modes 0 and 1, digits 3 to 10 in Mode 2) read as hex, plus the step,
// modulo 2^32, written back as 8 upper-case digits. The digits in front of
// them and the site part never change: "FFFFFFFF" stepped by 1 gives
// "00000000" and nothing is carried.

#include "cards/cardid.h"

#include <QSet>
#include <QString>

#include <optional>

namespace station {

using cards::CardId;

// True when id is hex digits of mode's widths (Mode 0: 2 + 8, Mode 1: 8 + 8,
// Mode 2: 10 + 10), either case. False for any other mode.
bool IsIdOfMode(int mode, const CardId &id);

// The ID after id, in upper case; nullopt when !IsIdOfMode(mode, id).
std::optional<CardId> NextId(int mode, const CardId &id, quint32 step);

class IdSequence final
{
  public:
    // Starts at first. Throws std::invalid_argument when first is not an ID
    // of mode or step is 0 (it would repeat one ID).
    IdSequence(int mode, const CardId &first, quint32 step);
    // Starts at the ID after last: a run that resumes from the ledger goes
    // on with its own step from the last ID this desk issued.
    static IdSequence After(int mode, const CardId &last, quint32 step);

    int mode() const { return m_mode; }
    quint32 step() const { return m_step; }
    // The ID the next card gets, upper case.
    const CardId &current() const { return m_current; }
    // After a card written OK (call markIssued first), an ID the ledger
    // refused, or a failed write that may have left the ID on its card
    // (call markUncertain first). A card that failed before any block that
    // carries the ID went out leaves the ID for the next card.
    void advance();

    // IDs this run put on cards, so that a card placed again is recognised
    // and not rewritten. Either case.
    void markIssued(const CardId &id);
    bool wasIssued(const CardId &id) const;
    // IDs whose write failed after a block that carries them went out: the
    // card of that write may carry them.
    void markUncertain(const CardId &id);
    bool wasUncertain(const CardId &id) const;

  private:
    int m_mode;
    quint32 m_step;
    CardId m_current;
    QSet<QString> m_issued;
    QSet<QString> m_uncertain;
};

} // namespace station
