#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace velmora {

// Slows down a peer that keeps guessing: share-link codes and their passwords. Once a peer
// has failed kFreeFailures times within kWindow, each of its further attempts waits
// kDelay first, and its attempts wait one after another, so opening more connections
// does not buy more guesses.
//
// Locks: a peer's gate is taken before m_mutex, never the other way round, and m_mutex is
// never held while waiting.
class FailureThrottle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Sleeper = std::function<void(std::chrono::milliseconds)>;

    static constexpr std::size_t kFreeFailures = 5;
    static constexpr std::chrono::seconds kWindow{60};
    static constexpr std::chrono::milliseconds kDelay{1000};

    // The steady clock and a real sleep.
    FailureThrottle();
    FailureThrottle(Clock clock, Sleeper sleeper);
    FailureThrottle(const FailureThrottle&) = delete;
    FailureThrottle& operator=(const FailureThrottle&) = delete;

    // Called before an attempt of peer is judged; returns once the peer may go on.
    void awaitTurn(const std::string& peer);
    void recordFailure(const std::string& peer);

    // Failures of peer within the window.
    std::size_t recentFailures(const std::string& peer);

private:
    struct Entry {
        std::deque<std::chrono::steady_clock::time_point> failures;
        std::shared_ptr<std::mutex> gate = std::make_shared<std::mutex>();
    };

    void forgetOldLocked(Entry& entry, std::chrono::steady_clock::time_point now) const;
    void sweepLocked(std::chrono::steady_clock::time_point now);

    Clock m_clock;
    Sleeper m_sleeper;
    std::mutex m_mutex;  // guards m_peers
    std::unordered_map<std::string, Entry> m_peers;
};

}  // namespace velmora
