#include "station/idsequence.h"

#include "cards/commandset.h"
#include "cards/numtext.h"

#include <QRegularExpression>

#include <stdexcept>

namespace station {

namespace {

constexpr int kSteppedDigits = 8; // 32 bits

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
    const qsizetype kept = id.data.size() - kSteppedDigits;
    const auto value = cards::ParseHexField(id.data.mid(kept).toStdString());
    if (!value) return std::nullopt;
    const quint32 sum = quint32(*value) + step; // wraps at 2^32: no carry
    const std::string digits = cards::FormatHex(qint32(sum), kSteppedDigits);
    return CardId{id.site.toUpper(), id.data.left(kept).toUpper() + QString::fromStdString(digits)};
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
