#pragma once

#include "server/ConnectionSlots.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace velmora {

class HttpConnection;
class TSocket;

// Runs the accepted connections of a listener without a thread for each. A connection that
// waits for its first byte, for its next request or for its peer to close is parked in one
// epoll loop and holds no thread; once it is readable, a worker serves the requests that are
// ready and hands it back. Handlers run on the workers and may block: when no worker has
// been free for a moment another one is started, up to a cap, and the extra ones end after a
// while without work.
//
// The waits are those of HttpConnection::serve(): 10 s for the first byte,
// 300 ms for the next request of a kept-alive connection, then the orderly close (half-close,
// up to 5 s for the peer to finish, close). A parked connection that runs out of time is
// closed without an answer.
class ConnectionScheduler {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds kClosingWait{5000};
    // Extra workers beyond the base number end after this long without work.
    static constexpr std::chrono::seconds kIdleWorkerLifetime{2};
    // Connections wait this long for a worker before another one is started.
    static constexpr std::chrono::milliseconds kStallBeforeNewWorker{10};

    // maxWorkers caps the workers, and so the requests handled at the same time.
    explicit ConnectionScheduler(std::size_t maxWorkers);
    ~ConnectionScheduler();
    ConnectionScheduler(const ConnectionScheduler&) = delete;
    ConnectionScheduler& operator=(const ConnectionScheduler&) = delete;

    // Workers kept whatever the load: max(4, 2 × cores).
    static std::size_t baseWorkers();

    // Starts the loop and the base workers. On failure fills error.
    [[nodiscard]] bool start(std::string& error);
    // Takes an accepted connection; it waits for its first byte in the loop. descriptor is
    // its socket's, which stays open until the connection is destroyed here.
    void add(std::unique_ptr<HttpConnection> connection, TSocket& socket, int descriptor,
             std::unique_ptr<ConnectionSlots::Slot> slot);
    // Ends every connection, joins every thread and closes every descriptor it opened.
    void stop();

    // Connections not yet closed, and the worker threads running now.
    std::size_t openConnections() const;
    std::size_t workers() const;

private:
    enum class State {
        Parked,   // waits in the loop for a request (or its first byte)
        Running,  // queued for a worker or on one
        Closing,  // half-closed; waits in the loop for the peer to close
    };
    enum Wait { FirstByte, KeepAlive, Closing, kWaitKinds };

    struct Entry {
        std::uint64_t id = 0;
        int descriptor = -1;
        TSocket* socket = nullptr;
        std::unique_ptr<HttpConnection> connection;
        // Dropped before the connection: the slot may shut the socket down until then.
        std::unique_ptr<ConnectionSlots::Slot> slot;
        State state = State::Parked;
        // Changes each time the entry is parked, so that a deadline set for an earlier
        // wait is recognised as past.
        std::uint64_t waitSerial = 0;
    };
    struct Deadline {
        std::uint64_t id;
        std::uint64_t serial;
        Clock::time_point at;
    };

    void loop();
    int nextTimeoutMs(Clock::time_point now);
    void expireDeadlines(Clock::time_point now, std::deque<std::unique_ptr<Entry>>& doomed);
    void workerLoop(std::list<std::thread>::iterator self);
    // Called with m_mutex held.
    void startWorker();
    void enqueue(Entry& entry);
    void growIfStalled(Clock::time_point now);
    void park(Entry& entry, Wait wait);
    void startClosing(Entry& entry);
    [[nodiscard]] bool arm(const Entry& entry);
    std::unique_ptr<Entry> take(std::uint64_t id);
    bool current(const Deadline& deadline, State state) const;
    void destroy(std::deque<std::unique_ptr<Entry>>& doomed);

    const std::size_t m_maxWorkers;
    const std::size_t m_baseWorkers;
    int m_epoll = -1;
    int m_wake = -1;  // an eventfd that ends the loop
    std::thread m_loopThread;

    mutable std::mutex m_mutex;  // guards everything below
    std::condition_variable m_workAvailable;
    bool m_stopping = false;
    std::uint64_t m_nextId = 16;  // ids below are the loop's own descriptors
    std::uint64_t m_nextSerial = 1;
    std::unordered_map<std::uint64_t, std::unique_ptr<Entry>> m_entries;
    std::deque<Entry*> m_queue;
    std::deque<Deadline> m_deadlines[kWaitKinds];  // each kind in the order they run out
    std::list<std::thread> m_workers;
    std::list<std::thread> m_retired;  // ended for lack of work; joined by the loop
    std::size_t m_idleWorkers = 0;
    // When a worker last took a connection, or the queue last began to fill.
    Clock::time_point m_lastProgress{};
};

}  // namespace velmora
