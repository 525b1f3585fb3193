#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

namespace velmora::relay {

// Slows password guessing from one address: every failed login doubles the wait before the
// next login from that address is judged (0.25 s after the first failure, at most 16 s).
// A success, or a quarter of an hour without failures, forgets the address.
class FailureDelay {
public:
    using Clock = std::chrono::steady_clock;

    std::chrono::milliseconds delayFor(const std::string& address, Clock::time_point now = Clock::now());
    void failed(const std::string& address, Clock::time_point now = Clock::now());
    void succeeded(const std::string& address);

private:
    struct Entry {
        int failures = 0;
        Clock::time_point last;
    };
    void forgetOld(Clock::time_point now);

    std::map<std::string, Entry> m_entries;
};

}  // namespace velmora::relay
