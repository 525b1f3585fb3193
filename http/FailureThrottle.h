#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace velmora {

// Slows down a client address that keeps guessing: account passwords, the share and
// disclosure IDs, share-link codes and their passwords. The first kFreeFailures failures
// within kWindow cost nothing; after that the address must wait kFirstDelay after its last
// failure, twice as long after each further one, up to kLongestDelay. An attempt made
// while it must wait is not judged at all: the caller answers it at once (429), so a
// throttled guess never holds a thread, and opening more connections buys no guesses.
//
// Locks: m_mutex is a leaf and is never held while waiting (nothing here waits).
class FailureThrottle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::size_t kFreeFailures = 5;
    static constexpr std::chrono::seconds kWindow{15 * 60};
    static constexpr std::chrono::seconds kFirstDelay{1};
    static constexpr std::chrono::seconds kLongestDelay{60};

    // The steady clock.
    FailureThrottle();
    explicit FailureThrottle(Clock clock);
    FailureThrottle(const FailureThrottle&) = delete;
    FailureThrottle& operator=(const FailureThrottle&) = delete;

    // How long peer must still wait before an attempt of it is judged; zero when it may go
    // on now.
    std::chrono::milliseconds retryAfter(const std::string& peer);
    void recordFailure(const std::string& peer);

    // Failures of peer within the window.
    std::size_t recentFailures(const std::string& peer);

private:
    using TimePoint = std::chrono::steady_clock::time_point;

    void forgetOldLocked(std::deque<TimePoint>& failures, TimePoint now) const;
    void sweepLocked(TimePoint now);

    Clock m_clock;
    std::mutex m_mutex;  // guards m_peers
    std::unordered_map<std::string, std::deque<TimePoint>> m_peers;
};

}  // namespace velmora
