#include "http/FailureThrottle.h"

#include <algorithm>

namespace velmora {

namespace {

// Peers are forgotten once their failures are older than the window; the table is swept
// when it grows past this many peers.
constexpr std::size_t kSweepThreshold = 4096;
// More failures than this within the window change nothing, so no more are kept.
constexpr std::size_t kKeptFailures = 64;

}  // namespace

FailureThrottle::FailureThrottle()
    : FailureThrottle([] { return std::chrono::steady_clock::now(); })
{
}

FailureThrottle::FailureThrottle(Clock clock)
    : m_clock(std::move(clock))
{
}

void FailureThrottle::forgetOldLocked(std::deque<TimePoint>& failures, TimePoint now) const
{
    while (!failures.empty() && now - failures.front() >= kWindow)
        failures.pop_front();
}

void FailureThrottle::sweepLocked(TimePoint now)
{
    for (auto it = m_peers.begin(); it != m_peers.end();) {
        forgetOldLocked(it->second, now);
        if (it->second.empty())
            it = m_peers.erase(it);
        else
            ++it;
    }
}

std::chrono::milliseconds FailureThrottle::retryAfter(const std::string& peer)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_peers.find(peer);
    if (found == m_peers.end())
        return std::chrono::milliseconds::zero();
    const TimePoint now = m_clock();
    std::deque<TimePoint>& failures = found->second;
    forgetOldLocked(failures, now);
    if (failures.size() < kFreeFailures)
        return std::chrono::milliseconds::zero();
    // Each failure past the free ones doubles the wait; the shift is bounded so it cannot
    // overflow long before the cap applies.
    const std::size_t doublings = std::min<std::size_t>(failures.size() - kFreeFailures, 16);
    const auto delay = std::min<std::chrono::milliseconds>(kFirstDelay * (1LL << doublings), kLongestDelay);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - failures.back());
    return waited >= delay ? std::chrono::milliseconds::zero() : delay - waited;
}

void FailureThrottle::recordFailure(const std::string& peer)
{
    std::lock_guard lock(m_mutex);
    const TimePoint now = m_clock();
    if (m_peers.size() >= kSweepThreshold)
        sweepLocked(now);
    std::deque<TimePoint>& failures = m_peers[peer];
    forgetOldLocked(failures, now);
    failures.push_back(now);
    if (failures.size() > kKeptFailures)
        failures.pop_front();
}

std::size_t FailureThrottle::recentFailures(const std::string& peer)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_peers.find(peer);
    if (found == m_peers.end())
        return 0;
    forgetOldLocked(found->second, m_clock());
    return found->second.size();
}

}  // namespace velmora
