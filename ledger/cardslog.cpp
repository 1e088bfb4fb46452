/*
 * Adapts the ledger to the cards::IssueLog interface. Each method turns its standard strings into
 * QStrings, makes one call on the held Ledger and turns the result back. Block lists travel as one
 * space-joined text, and claim results are mapped by fromLedger. Lookups copy ok, reason and the
 * holder row, and the mark calls return the ledger's success with its refusal text copied out.
 */
#include "ledger/cardslog.h"

#include "ledger/ledger.h"

#include <QStringList>

namespace ledger {
namespace {

QString qt(const std::string &text)
{
    return QString::fromStdString(text);
}

// An empty list gives an empty text, and {"A", "B"} gives "A B".
QString joined(const std::vector<std::string> &blocks)
{
    QStringList texts;
    for (const std::string &block : blocks)
        texts << qt(block);
    return texts.join(QLatin1Char(' '));
}

// Carries only the fields an IssueHolder has; the row's site, data, blocks, reason and read-back
// are left behind.
cards::IssueHolder holderOf(const Row &row)
{
    cards::IssueHolder h;
    h.id = row.id;
    h.state = row.state.toStdString();
    h.desk = row.desk.toStdString();
    h.claimedAt = row.claimedAt.toStdString();
    h.finishedAt = row.finishedAt.toStdString();
    h.ownSession = row.ownSession;
    h.copy = row.copy;
    h.mode = row.mode;
    return h;
}

// Only Claimed carries an ID. Taken and Crossed carry the holder, and Crossed also the page
// reading that collided. The ledger's Failed reaches the cards side as Unavailable with its
// reason.
cards::IssueClaim fromLedger(const Ledger::Claim &claim)
{
    cards::IssueClaim out;
    switch (claim.result) {
    case Ledger::Claim::Result::Claimed:
        out.result = cards::IssueClaim::Result::Claimed;
        out.id = claim.id;
        break;
    case Ledger::Claim::Result::Taken:
        out.result = cards::IssueClaim::Result::Taken;
        out.holder = holderOf(claim.holder);
        break;
    case Ledger::Claim::Result::Crossed:
        out.result = cards::IssueClaim::Result::Crossed;
        out.holder = holderOf(claim.holder);
        out.reading = claim.reading;
        break;
    case Ledger::Claim::Result::Failed:
        out.result = cards::IssueClaim::Result::Unavailable;
        out.reason = claim.reason.toStdString();
        break;
    }
    return out;
}

// why is written only on failure and only when a pointer is given; on success it keeps whatever it
// held.
bool withWhy(bool done, const QString &reason, std::string *why)
{
    if (!done && why) *why = reason.toStdString();
    return done;
}

} // namespace

cards::IssueClaim CardsLog::ClaimId(const cards::ClaimRequest &request)
{
    ClaimRequest r;
    r.mode = request.mode;
    r.id = request.id;
    // replaces stays unset when the request names no row, and the ledger then uses the plain claim
    // statement rather than the replacement one.
    if (request.replaces) r.replaces = *request.replaces;
    r.copy = request.copy;
    r.previous = qt(request.previous);
    r.blocks = joined(request.blocks);
    r.frames = request.frames;
    return fromLedger(m_ledger.ClaimId(r));
}

cards::IssueClaim CardsLog::ClaimCopy(const std::string &previous,
                                      const std::vector<std::string> &blocks)
{
    return fromLedger(m_ledger.ClaimCopy(qt(previous), joined(blocks)));
}

cards::HolderLookup CardsLog::HolderOfReading(const cards::CardId &reading)
{
    // The reading goes in as its ReadingKey text, the same form ClaimId stores page readings in.
    const Ledger::Lookup found = m_ledger.HolderOfReading(qt(cards::ReadingKey(reading)));
    cards::HolderLookup out;
    out.ok = found.ok;
    out.reason = found.reason.toStdString();
    if (found.holder) out.holder = holderOf(*found.holder);
    return out;
}

cards::HolderLookup CardsLog::HolderOf(int mode, const cards::CardId &id)
{
    const Ledger::Lookup found = m_ledger.HolderOf(mode, id);
    cards::HolderLookup out;
    out.ok = found.ok;
    out.reason = found.reason.toStdString();
    if (found.holder) out.holder = holderOf(*found.holder);
    return out;
}

bool CardsLog::MarkIssued(std::int64_t id, const std::string &readBack,
                          const std::vector<std::string> &blocks, const std::string &readerSerial,
                          std::string *why)
{
    QString reason;
    const bool done =
        m_ledger.MarkIssued(id, qt(readBack), joined(blocks), qt(readerSerial), &reason);
    return withWhy(done, reason, why);
}

bool CardsLog::MarkFailed(std::int64_t id, Failure failure, const std::string &reason,
                          const std::vector<std::string> &blocks, std::string *why)
{
    QString refused;
    // Any failure other than Uncertain is recorded as an error.
    const bool done = failure == Failure::Uncertain
                          ? m_ledger.MarkUncertain(id, qt(reason), joined(blocks), &refused)
                          : m_ledger.MarkError(id, qt(reason), joined(blocks), &refused);
    return withWhy(done, refused, why);
}

} // namespace ledger
