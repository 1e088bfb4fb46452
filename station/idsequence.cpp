#include "station/idsequence.h"

#include "cards/commandset.h"
#include "cards/writecycle.h"

#include <QRegularExpression>

#include <stdexcept>

namespace station {

namespace {

bool IsHex(const QString &text, qsizetype digits)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]*$"));
    return text.size() == digits && hex.match(text).hasMatch();
}

QString Key(const CardId &id)
{
    return id.text().toUpper();
}

} // namespace

bool IsIdOfMode(int mode, const CardId &id)
{
    if (mode < 0 || mode > 2) return false;
    // The widths the reader answers with: an ID of any other width could
    // never be read back.
    const cards::CardAnswer &answer = cards::kCardAnswers[mode];
    return IsHex(id.site, answer.site.count) && IsHex(id.data, answer.data.count);
}

std::optional<CardId> NextId(int mode, const CardId &id, quint32 step)
{
    if (!IsIdOfMode(mode, id)) return std::nullopt;
    // Stepped exactly as a write in the window steps its Card ID.
    const auto data = cards::SteppedCardData(cards::WriteValuesForMode(mode), id.data.toStdString(),
                                             static_cast<int>(step));
    if (!data) return std::nullopt;
    return CardId{id.site.toUpper(), QString::fromStdString(*data).toUpper()};
}

IdSequence::IdSequence(int mode, const CardId &first, quint32 step)
    : m_mode(mode), m_step(step), m_current{first.site.toUpper(), first.data.toUpper()}
{
    if (!IsIdOfMode(mode, first))
        throw std::invalid_argument("not a Card ID of mode " + std::to_string(mode) + ": " +
                                    first.text().toStdString());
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

} // namespace station
