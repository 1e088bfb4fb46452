#pragma once
// The ledger as the log a write procedure records its cards in, for the
// window and the batch station alike: each call is one call of the ledger,
// its texts turned from the procedures' standard strings to Qt's and back.

#include "cards/issuelog.h"

namespace ledger {

class Ledger;

class CardsLog final : public cards::IssueLog
{
  public:
    // The ledger must outlive this log.
    explicit CardsLog(Ledger &ledger) : m_ledger(ledger) {}

    cards::IssueClaim ClaimId(const cards::ClaimRequest &request) override;
    cards::IssueClaim ClaimCopy(const std::string &previous,
                                const std::vector<std::string> &blocks) override;
    cards::HolderLookup HolderOf(int mode, const cards::CardId &id) override;
    cards::HolderLookup HolderOfReading(const cards::CardId &reading) override;
    bool MarkIssued(std::int64_t id, const std::string &readBack,
                    const std::vector<std::string> &blocks, const std::string &readerSerial,
                    std::string *why) override;
    // Error frees the ID (Ledger::MarkError), Uncertain holds it
    // (Ledger::MarkUncertain).
    bool MarkFailed(std::int64_t id, Failure failure, const std::string &reason,
                    const std::vector<std::string> &blocks, std::string *why) override;

  private:
    Ledger &m_ledger;
};

} // namespace ledger
