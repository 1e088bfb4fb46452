/*
 * Forwards every issue-log call to the inner log and records what came back: the last claim, the
 * reason a record failed, and whether MarkIssued failed. clear resets all three.
 */
#include "station/watchedlog.h"

namespace station {

cards::IssueClaim WatchedLog::watch(cards::IssueClaim claim)
{
    m_claim = claim;
    return claim;
}

bool WatchedLog::watch(bool done, std::string *why)
{
    // A failure with no reason text still leaves one, and a later success does not erase it. So a
    // non-empty recordFailure() means some record failed since clear().
    if (!done) m_recordFailure = why && !why->empty() ? *why : std::string("not recorded");
    return done;
}

cards::IssueClaim WatchedLog::ClaimId(int mode, const std::string &site, const std::string &data,
                                      std::optional<std::int64_t> replaces)
{
    return watch(m_inner.ClaimId(mode, site, data, replaces));
}

cards::IssueClaim WatchedLog::ClaimCopy()
{
    return watch(m_inner.ClaimCopy());
}

bool WatchedLog::MarkIssued(std::int64_t id, const std::string &readBack,
                            const std::vector<std::string> &blocks, const std::string &readerSerial,
                            std::string *why)
{
    const bool done = watch(m_inner.MarkIssued(id, readBack, blocks, readerSerial, why), why);
    // Only MarkIssued sets or resets this flag.
    m_issueRefused = !done;
    return done;
}

bool WatchedLog::MarkError(std::int64_t id, const std::string &reason,
                           const std::vector<std::string> &blocks, std::string *why)
{
    return watch(m_inner.MarkError(id, reason, blocks, why), why);
}

void WatchedLog::clear()
{
    m_claim.reset();
    m_recordFailure.clear();
    m_issueRefused = false;
}

} // namespace station
