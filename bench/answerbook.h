#pragma once
// The length of every answer a simulated reader wrote, noted by request on
// the simulator's thread, so that its requests can be read as exchanges.

#include "bench/floor.h"
#include "sim/readersim.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace bench {

class AnswerBook
{
  public:
    // Notes the reader's answers from now on; the book must outlive the reader.
    void Watch(sim::ReaderSim &reader)
    {
        reader.SetObserver([this](const sim::Request &r, const std::string &answer) {
            const std::lock_guard lock(m_mutex);
            m_bytes[r.id] = static_cast<int>(answer.size());
        });
    }

    std::optional<int> Bytes(std::uint64_t id) const
    {
        const std::lock_guard lock(m_mutex);
        const auto it = m_bytes.find(id);
        if (it == m_bytes.end()) return std::nullopt;
        return it->second;
    }

    // An answer not noted yet counts no bytes.
    Exchange ExchangeOf(const sim::Request &r) const
    {
        return {r.command, Bytes(r.id).value_or(0), r.answered.has_value()};
    }

  private:
    mutable std::mutex m_mutex;
    std::map<std::uint64_t, int> m_bytes;
};

} // namespace bench
