#pragma once

#include "server/ConnectionSlots.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <queue>
#include <sys/types.h>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace velmora {

class HttpConnection;

// Runs connections without a thread for each. Every worker waits on one shared epoll;
// a connection is armed there once at a time (one-shot), so the worker that sees it readable
// is the one that serves it, with no hand-off in between. A connection that waits for its
// first byte, for the rest of its head, for its next request or for its peer to close
// holds no thread, only an entry in the epoll and a deadline.
//
// There are as many workers as cores: every event wakes a worker that waits for one, so
// spare workers waiting beside busy ones would turn each request into a wake-up and a task
// switch, where a busy worker takes the next event without sleeping. Handlers run on the
// workers and may block (bodies, large answers, trees of files): when connections are
// ready, no worker is free and fewer workers than cores can run (the others asleep in
// handlers), another one is started, up to a cap; the extra ones end once they have not
// been needed for a while.
//
// The waits are those of HttpConnection::serve(): 10 s for the first byte, 15 s for a head
// from its first byte (then 408), 300 ms for the next request of a kept-alive connection,
// then the orderly close (half-close, up to 5 s for the peer to finish, close). A waiting
// connection that runs out of time is closed without an answer. One supervising thread owns
// the deadlines: it sleeps until the next one and is woken only when a nearer one is set.
class ConnectionScheduler {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds kClosingWait{5000};
    // Extra workers beyond the base number end after this long without work, or without
    // the pool being short of workers that can run.
    static constexpr std::chrono::seconds kIdleWorkerLifetime{2};
    // While every worker is busy, the supervisor looks this often at whether another one is
    // needed; ready connections wait at most about this long for one.
    static constexpr std::chrono::milliseconds kStallBeforeNewWorker{10};

    // maxWorkers caps the workers in handlers, and so the requests handled at the same time.
    // One more worker may run, so that while that many handlers are asleep a new connection
    // is still accepted (and refused, when the server has no room for it).
    explicit ConnectionScheduler(std::size_t maxWorkers);
    ~ConnectionScheduler();
    ConnectionScheduler(const ConnectionScheduler&) = delete;
    ConnectionScheduler& operator=(const ConnectionScheduler&) = delete;

    // Workers kept whatever the load: one per core, at least two.
    static std::size_t baseWorkers();

    // Starts the supervisor and the base workers. On failure fills error.
    [[nodiscard]] bool start(std::string& error);

    // Called on a worker for each batch of readiness of a watched descriptor (a listening
    // socket); the descriptor is armed again after the call unless it answers false (a
    // listener that can accept nothing more, which would otherwise stay readable for good).
    using ReadyCall = std::function<bool()>;
    // Watches descriptor for reading on the workers, until stop(). Call before start().
    void watch(int descriptor, ReadyCall call);

    // Takes a connection over any transport that has a readiness descriptor (a local
    // socket, a relay stream); one without is closed at once. Its descriptor is watched
    // until it ends, and
    // the slot (may be null) is given back when its last request is answered. With
    // serveNow the calling thread (a worker that has just accepted it) first serves what
    // has already arrived; otherwise it waits in the epoll for its first byte.
    void add(std::unique_ptr<HttpConnection> connection, std::unique_ptr<ConnectionSlots::Slot> slot,
             bool serveNow = false);

    // Ends every connection, joins every thread and closes every descriptor it opened.
    void stop();

    // Connections not yet closed, and the worker threads running now.
    std::size_t openConnections() const;
    std::size_t workers() const;

private:
    enum class State {
        Parked,   // waits in the epoll for a request, the rest of a head, or its first byte
        Running,  // on a worker (or answering a late head on the supervisor)
        Closing,  // half-closed; waits in the epoll for the peer to close
    };
    enum class Wait { FirstByte, KeepAlive, Head, Closing };

    struct Entry {
        std::uint64_t id = 0;
        int descriptor = -1;
        std::unique_ptr<HttpConnection> connection;
        // Dropped before the connection: the slot may shut the socket down until then.
        std::unique_ptr<ConnectionSlots::Slot> slot;
        State state = State::Parked;
        bool registered = false;  // added to the epoll
        Wait wait = Wait::FirstByte;
        Clock::time_point deadline{};
        // Changes each time the entry is parked, so that a deadline set for an earlier
        // wait is recognised as past.
        std::uint64_t waitSerial = 0;
    };
    struct Deadline {
        Clock::time_point at;
        std::uint64_t id;
        std::uint64_t serial;
        bool operator>(const Deadline& other) const { return at > other.at; }
    };
    // The deadlines, nearest first. Those of waits already over stay until they come up,
    // or until they are dropped all at once.
    struct DeadlineHeap : std::priority_queue<Deadline, std::vector<Deadline>, std::greater<>> {
        template <typename Stale>
        void dropIf(Stale stale)
        {
            std::erase_if(c, stale);
            std::make_heap(c.begin(), c.end(), comp);
        }
    };
    struct Watched {
        int descriptor;
        ReadyCall call;
    };

    void workerLoop(std::list<std::thread>::iterator self);
    void serveEvent(std::uint64_t id, std::uint32_t events);
    // Serves a connection taken for running (called without the lock), then parks or ends it.
    void run(Entry& entry);
    void superviseLoop();
    // The following are called with m_mutex held.
    void startWorker();
    void growIfStalled(Clock::time_point now);
    // Workers asleep (in handlers: no idle worker is asked).
    std::size_t blockedWorkers() const;
    // Called on a worker beyond the base number; true when it has ended its turn (retired).
    bool retireIfSpare(std::list<std::thread>::iterator self);
    void park(Entry& entry, Wait wait, Clock::time_point deadline);
    void startClosing(Entry& entry);
    [[nodiscard]] bool arm(Entry& entry);
    std::unique_ptr<Entry> take(std::uint64_t id);
    void dropStaleDeadlines();
    void expireDeadlines(Clock::time_point now, std::vector<std::unique_ptr<Entry>>& doomed,
                         std::vector<Entry*>& lateHeads);
    // Called without the lock.
    void destroy(std::vector<std::unique_ptr<Entry>>& doomed);

    // On a worker inside a watched call, and the connection that call added to be served at
    // once: the same worker serves it after the watched descriptor is armed again.
    static thread_local bool s_inWatchedCall;
    static thread_local Entry* s_deferred;

    const std::size_t m_maxWorkers;
    const std::size_t m_baseWorkers;
    int m_epoll = -1;
    int m_wake = -1;  // an eventfd that, once written, wakes every worker to stop
    std::thread m_supervisor;
    std::vector<Watched> m_watched;

    std::atomic<bool> m_stopping{false};
    std::atomic<std::size_t> m_idleWorkers{0};
    std::atomic<std::size_t> m_workerCount{0};
    // When a worker last took work, as a count of Clock ticks.
    std::atomic<Clock::rep> m_lastProgress{0};
    // Whether the supervisor looks every kStallBeforeNewWorker at whether the pool is stalled.
    std::atomic<bool> m_watching{false};
    // When the pool was last found short of workers that can run, as a count of Clock ticks.
    std::atomic<Clock::rep> m_lastShort{0};

    mutable std::mutex m_mutex;  // guards everything below
    std::condition_variable m_supervisorWake;
    Clock::time_point m_supervisorWakesAt = Clock::time_point::max();
    Clock::time_point m_lastAllBusy{};
    std::uint64_t m_nextId = 16;  // ids below are the scheduler's own descriptors
    std::uint64_t m_nextSerial = 1;
    std::unordered_map<std::uint64_t, std::unique_ptr<Entry>> m_entries;
    DeadlineHeap m_deadlines;
    std::list<std::thread> m_workers;
    std::vector<pid_t> m_workerTids;  // the kernel's ids of the running workers
    std::list<std::thread> m_retired;  // ended for lack of work; joined by the supervisor
};

}  // namespace velmora
