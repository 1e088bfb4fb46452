#include "station/idsequence.h"

#include "cards/writecycle.h"

#include <stdexcept>

namespace station {

namespace {

QString Key(const CardId &id)
{
    return QString::fromStdString(id.Text()).toUpper();
}

} // namespace

bool IsIdOfMode(int mode, const CardId &id)
{
    // The widths the reader answers with: an ID of any other width could
    // never be read back.
    return cards::ExactId(mode, id).has_value();
}

std::optional<CardId> NextId(int mode, const CardId &id, quint32 step)
{
    const auto exact = cards::ExactId(mode, id);
    if (!exact) return std::nullopt;
    // Stepped exactly as a write in the window steps its Card ID.
    return cards::SteppedCardId(cards::WriteValuesForMode(mode), *exact, static_cast<int>(step));
}

IdSequence::IdSequence(int mode, const CardId &first, quint32 step) : m_mode(mode), m_step(step)
{
    const auto exact = cards::ExactId(mode, first);
    if (!exact)
        throw std::invalid_argument("not a Card ID of mode " + std::to_string(mode) + ": " +
                                    first.Text());
    m_current = *exact;
    if (step == 0) throw std::invalid_argument("a step of 0 would repeat one ID");
}

IdSequence IdSequence::After(int mode, const CardId &last, quint32 step)
{
    IdSequence sequence(mode, last, step);
    sequence.advance();
    return sequence;
}

void IdSequence::advance()
{
    // The constructor vouches for the form, so there always is a next ID.
    m_current = *NextId(m_mode, m_current, m_step);
}

void IdSequence::markIssued(const CardId &id)
{
    m_issued.insert(Key(id));
}

bool IdSequence::wasIssued(const CardId &id) const
{
    return m_issued.contains(Key(id));
}

void IdSequence::markUncertain(const CardId &id)
{
    m_uncertain.insert(Key(id));
}

bool IdSequence::wasUncertain(const CardId &id) const
{
    return m_uncertain.contains(Key(id));
}

} // namespace station
