#pragma once

#include "http/ConnectionActivity.h"

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

namespace velmora {

class TAsyncSocket;

// The table of connection slots, a fixed number of them. A connection waiting for a request
// (or still receiving its head) is idle, unless bytes it has received wait to be read; from a complete head until its answer is sent it is
// busy. When every slot is taken, a new connection gets the slot of the connection that has
// been idle longest, which is shut down to make room; only when all of them are busy is the
// new connection refused. So silent or dawdling peers cannot lock out everyone else, and a
// request in progress is never cut short.
class ConnectionSlots {
public:
    using Clock = std::chrono::steady_clock;

    // One connection's slot, held for as long as the connection is served. The connection
    // reports its requests through the activity interface; dropping the slot gives it back.
    class Slot final : public ConnectionActivity {
    public:
        ~Slot() override;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

        void requestStarted() override;
        void requestFinished() override;

    private:
        friend class ConnectionSlots;
        Slot(ConnectionSlots& table, TAsyncSocket& socket);

        ConnectionSlots& m_table;
        // Guarded by the table's mutex, as is everything below.
        TAsyncSocket* m_socket;
        bool m_busy = false;
        bool m_evicted = false;  // shut down to make room; no longer counted
        Clock::time_point m_idleSince;
        std::list<Slot*>::iterator m_idlePosition;
    };

    enum class Outcome {
        Free,      // a slot was free
        MadeRoom,  // the longest-idle connection was shut down for this one
        Refused,   // every slot holds a request in progress
    };

    struct Admission {
        Outcome outcome = Outcome::Refused;
        std::unique_ptr<Slot> slot;  // null when refused
        // With MadeRoom: how long the shut-down connection had been idle.
        Clock::duration evictedIdle{};
    };

    // A connection idle for less than shortestEvictedIdle is never shut down to make room:
    // under overload it is most likely between the requests of a busy client, which would
    // lose its next request, and the newcomer is better off refused with a clean 503.
    explicit ConnectionSlots(std::size_t capacity, Clock::duration shortestEvictedIdle = Clock::duration::zero());
    ~ConnectionSlots();
    ConnectionSlots(const ConnectionSlots&) = delete;
    ConnectionSlots& operator=(const ConnectionSlots&) = delete;

    // Finds a slot for the connection on socket. The socket must stay alive until the slot
    // is dropped; any transport with a readiness descriptor will do (a local connection or a
    // relay stream). A connection shut down to make room is only shut down (whoever serves it
    // sees the end of the stream and finishes), never closed from here.
    [[nodiscard]] Admission admit(TAsyncSocket& socket);

    std::size_t capacity() const { return m_capacity; }
    // Slots taken, busy ones among them.
    std::size_t taken() const;
    std::size_t busy() const;

private:
    // Idle slots looked at for one eviction, longest idle first.
    static constexpr std::size_t kEvictionCandidates = 16;

    // The longest-idle slot with nothing waiting to be read, or null.
    Slot* evictable();
    void markIdle(Slot& slot);
    void release(Slot& slot);

    const std::size_t m_capacity;
    const Clock::duration m_shortestEvictedIdle;
    mutable std::mutex m_mutex;
    std::size_t m_taken = 0;
    std::size_t m_busy = 0;
    std::list<Slot*> m_idle;  // idle slots, longest idle first
};

}  // namespace velmora
