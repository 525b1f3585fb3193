/*
 * Hands out one shared mutex per session id, kept alive only by the Holds using it.
 */
#include "api/SearchSessionLocks.h"

namespace velmora {

SearchSessionLocks::Hold SearchSessionLocks::lock(const std::string& sessionId)
{
    std::shared_ptr<std::mutex> mutex;
    {
        std::lock_guard guard(m_mutex);
        std::weak_ptr<std::mutex>& slot = m_locks[sessionId];
        mutex = slot.lock();
        if (!mutex) {
            for (auto it = m_locks.begin(); it != m_locks.end();)
                it = it->second.expired() && it->first != sessionId ? m_locks.erase(it) : std::next(it);
            mutex = std::make_shared<std::mutex>();
            slot = mutex;
        }
    }
    return Hold(std::move(mutex));
}

}  // namespace velmora
