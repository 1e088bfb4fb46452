#pragma once
// What the card procedures share in judging how a write ended.

#include <optional>

#include "outcome.h"
#include "reader.h"

namespace cards {

// The line gone or the connection ended: nothing more reaches the card,
// and that, not the last answer, is why the procedure stopped.
inline std::optional<Reason> EndedReason(const Reader &reader)
{
    if (!reader.SessionEnded()) return std::nullopt;
    return reader.LineLost() ? LineLost() : ConnectionEnded();
}

inline Result FailedResult(const Reason &reason)
{
    switch (reason.code) {
    case ReasonCode::LineLost:
        return Result::LineLost;
    case ReasonCode::ConnectionEnded:
        return Result::Stopped;
    default:
        return Result::Failed;
    }
}

} // namespace cards
