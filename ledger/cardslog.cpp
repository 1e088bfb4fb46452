#include "ledger/cardslog.h"

#include <QStringList>

#include "ledger/ledger.h"

namespace ledger {
namespace {

QString qt(const std::string &text)
{
    return QString::fromStdString(text);
}

QString joined(const std::vector<std::string> &blocks)
{
    QStringList texts;
    for (const std::string &block : blocks)
        texts << qt(block);
    return texts.join(QLatin1Char(' '));
}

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
        out.holder = {claim.holder.id, claim.holder.state.toStdString(),
                      claim.holder.desk.toStdString(), claim.holder.claimedAt.toStdString(),
                      claim.holder.finishedAt.toStdString()};
        break;
    case Ledger::Claim::Result::Failed:
        out.result = cards::IssueClaim::Result::Unavailable;
        out.reason = claim.reason.toStdString();
        break;
    }
    return out;
}

bool withWhy(bool done, const QString &reason, std::string *why)
{
    if (!done && why) *why = reason.toStdString();
    return done;
}

} // namespace

cards::IssueClaim CardsLog::ClaimId(const cards::ClaimRequest &request)
{
    std::optional<qint64> replaced;
    if (request.replaces) replaced = *request.replaces;
    return fromLedger(
        m_ledger.ClaimId(request.mode, qt(request.id.site), qt(request.id.data), replaced));
}

cards::IssueClaim CardsLog::ClaimCopy(const std::string &)
{
    return fromLedger(m_ledger.ClaimMode3());
}

cards::HolderLookup CardsLog::HolderOf(int, const cards::CardId &)
{
    return {false, std::nullopt, "the ledger has no lookup of one ID yet"};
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

bool CardsLog::MarkFailed(std::int64_t id, Failure, const std::string &reason,
                          const std::vector<std::string> &blocks, std::string *why)
{
    QString failure;
    const bool done = m_ledger.MarkError(id, qt(reason), joined(blocks), &failure);
    return withWhy(done, failure, why);
}

} // namespace ledger
