#include "api/FailureThrottle.h"

#include <thread>

namespace velmora {

namespace {

// Peers are forgotten once their failures are older than the window; the table is swept
// when it grows past this many peers.
constexpr std::size_t kSweepThreshold = 4096;
// More failures than this within the window change nothing, so no more are kept.
constexpr std::size_t kKeptFailures = 64;

}  // namespace

FailureThrottle::FailureThrottle()
    : FailureThrottle([] { return std::chrono::steady_clock::now(); },
                      [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); })
{
}

FailureThrottle::FailureThrottle(Clock clock, Sleeper sleeper) : m_clock(std::move(clock)), m_sleeper(std::move(sleeper))
{
}

void FailureThrottle::forgetOldLocked(Entry& entry, std::chrono::steady_clock::time_point now) const
{
    while (!entry.failures.empty() && now - entry.failures.front() >= kWindow)
        entry.failures.pop_front();
}

void FailureThrottle::sweepLocked(std::chrono::steady_clock::time_point now)
{
    for (auto it = m_peers.begin(); it != m_peers.end();) {
        forgetOldLocked(it->second, now);
        // A gate still held by a waiting attempt keeps its entry.
        if (it->second.failures.empty() && it->second.gate.use_count() == 1)
            it = m_peers.erase(it);
        else
            ++it;
    }
}

void FailureThrottle::awaitTurn(const std::string& peer)
{
    std::shared_ptr<std::mutex> gate;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_peers.find(peer);
        if (found == m_peers.end())
            return;
        forgetOldLocked(found->second, m_clock());
        if (found->second.failures.size() < kFreeFailures)
            return;
        gate = found->second.gate;
    }
    std::lock_guard turn(*gate);
    m_sleeper(kDelay);
}

void FailureThrottle::recordFailure(const std::string& peer)
{
    std::lock_guard lock(m_mutex);
    const auto now = m_clock();
    if (m_peers.size() >= kSweepThreshold)
        sweepLocked(now);
    Entry& entry = m_peers[peer];
    forgetOldLocked(entry, now);
    entry.failures.push_back(now);
    if (entry.failures.size() > kKeptFailures)
        entry.failures.pop_front();
}

std::size_t FailureThrottle::recentFailures(const std::string& peer)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_peers.find(peer);
    if (found == m_peers.end())
        return 0;
    forgetOldLocked(found->second, m_clock());
    return found->second.failures.size();
}

}  // namespace velmora
