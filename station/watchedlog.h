#pragma once
// An issue log that passes everything on to another and keeps the last
// claim and outcome, so that the station can report a card as the ledger
// saw it: its row, an ID the ledger refused (the station steps on), a
// ledger that cannot record (the run ends), a verified card that could
// not be recorded.

#include "cards/issuelog.h"

#include <optional>
#include <string>

namespace station {

class WatchedLog final : public cards::IssueLog
{
  public:
    // inner must outlive this log.
    explicit WatchedLog(cards::IssueLog &inner) : m_inner(inner) {}

    cards::IssueClaim ClaimId(int mode, const std::string &site, const std::string &data,
                              std::optional<std::int64_t> replaces) override;
    cards::IssueClaim ClaimCopy() override;
    bool MarkIssued(std::int64_t id, const std::string &readBack,
                    const std::vector<std::string> &blocks, const std::string &readerSerial,
                    std::string *why) override;
    bool MarkError(std::int64_t id, const std::string &reason,
                   const std::vector<std::string> &blocks, std::string *why) override;

    // Forgets what the last card met.
    void clear();
    // The claim of the last card; nullopt when none was made.
    const std::optional<cards::IssueClaim> &claim() const { return m_claim; }
    // The last outcome's record failed: why. Empty when it did not.
    const std::string &recordFailure() const { return m_recordFailure; }
    // That outcome was the card's issue: the card verified, yet it is not
    // recorded as issued.
    bool issueRefused() const { return m_issueRefused; }

  private:
    cards::IssueClaim watch(cards::IssueClaim claim);
    bool watch(bool done, std::string *why);

    cards::IssueLog &m_inner;
    std::optional<cards::IssueClaim> m_claim;
    std::string m_recordFailure;
    bool m_issueRefused = false;
};

} // namespace station
