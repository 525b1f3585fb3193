#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace velmora {

// One lock per session id for the searches of that session, so two requests of one
// session never query at once: the second waits and then finds the first one's result in
// the session's cache instead of running the same query again. Locks of other sessions
// are independent. Shared by every connection thread.
class SearchSessionLocks {
public:
    // The session's lock, held until this goes. It keeps the lock itself alive too.
    class Hold {
    public:
        explicit Hold(std::shared_ptr<std::mutex> mutex)
            : m_mutex(std::move(mutex))
            , m_lock(*m_mutex)
        {
        }

    private:
        // Declared first, so the lock is released before the mutex can go.
        std::shared_ptr<std::mutex> m_mutex;
        std::unique_lock<std::mutex> m_lock;
    };

    // Blocks until the session's lock is free.
    [[nodiscard]] Hold lock(const std::string& sessionId);

private:
    // Guards m_locks; held only to find or make a lock, never while waiting for one.
    std::mutex m_mutex;
    // A lock lives while some search holds or waits for it; entries left behind by
    // finished searches are swept when new ones are made.
    std::map<std::string, std::weak_ptr<std::mutex>> m_locks;
};

}  // namespace velmora
