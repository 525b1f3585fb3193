/*
 * Keeps, per address, a failure count and the time of the last failure, and turns the count into a
 * wait that doubles with each failure up to a cap.
 */
#include "relay/server/FailureDelay.h"

#include <algorithm>

namespace velmora::relay {

namespace {

constexpr auto kForgetAfter = std::chrono::minutes(15);
constexpr auto kFirstDelay = std::chrono::milliseconds(250);
constexpr auto kMaxDelay = std::chrono::milliseconds(16000);
// Bounds the table when many addresses fail at once.
constexpr std::size_t kMaxEntries = 100000;

}  // namespace

void FailureDelay::forgetOld(Clock::time_point now)
{
    std::erase_if(m_entries, [&](const auto& entry) { return now - entry.second.last > kForgetAfter; });
}

std::chrono::milliseconds FailureDelay::delayFor(const std::string& address, Clock::time_point now)
{
    const auto found = m_entries.find(address);
    if (found == m_entries.end() || now - found->second.last > kForgetAfter) {
        return std::chrono::milliseconds(0);
    }
    // Any stored entry has at least one failure; three failures give 250 ms × 2² = 1000 ms, and
    // from the seventh failure on the wait is capped at 16000 ms.
    const int doublings = std::min(found->second.failures - 1, 10);
    return std::min<std::chrono::milliseconds>(kFirstDelay * (1 << doublings), kMaxDelay);
}

void FailureDelay::failed(const std::string& address, Clock::time_point now)
{
    // Old entries are pruned only once the table has reached its bound.
    if (m_entries.size() >= kMaxEntries) {
        forgetOld(now);
    }
    Entry& entry = m_entries[address];
    if (now - entry.last > kForgetAfter) {
        entry.failures = 0;
    }
    ++entry.failures;
    entry.last = now;
}

void FailureDelay::succeeded(const std::string& address)
{
    m_entries.erase(address);
}

}  // namespace velmora::relay
