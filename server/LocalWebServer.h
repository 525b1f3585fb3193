#pragma once

#include "server/ConnectionScheduler.h"
#include "server/ConnectionSlots.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velmora {

class MethodHandlerFactory;
class ServerParams;
class TSocket;

// The listener on the local TCP port: the scheduler's workers accept its connections and
// serve them, up to a number of connection slots. When every slot is taken, the connection
// idle longest (and idle for more than a moment) makes room for the new one; when none is,
// the new one is answered 503 and closed. Stopping the listener stops accepting, ends every
// connection still open and joins every thread it started, so nothing it started outlives it.
class LocalWebServer {
public:
    static constexpr std::uint16_t kDefaultPort = 8080;
    static constexpr std::size_t kDefaultMaxConnections = 512;
    // A peer that stops reading is given up after this long.
    static constexpr int kSendTimeoutSeconds = 60;
    // A refused peer gets this long to read its 503 and close before the socket is closed
    // under it, and at most this many refused sockets wait for that at a time.
    static constexpr std::chrono::milliseconds kRefusalLinger{2000};
    static constexpr std::size_t kMaxLingeringRefusals = 64;
    // A connection idle for less than this is not shut down to make room for another.
    static constexpr std::chrono::milliseconds kShortestEvictedIdle{50};
    // Connections one worker accepts in a row before others get the listening socket.
    static constexpr std::size_t kAcceptBatch = 32;

    // The connections a listener of this process holds at most when asked for requested:
    // each takes a descriptor, so no more than the limit of open files (raised as far as the
    // system allows) leaves room for, beside the refused sockets that linger and the files,
    // logs and pipes of the requests under way. More would wait unanswered in the kernel's
    // queue.
    static std::size_t connectionCap(std::size_t requested);

    // Serves at most connectionCap(maxConnections) connections, and logs it when that is fewer.
    LocalWebServer(std::shared_ptr<ServerParams> params, std::shared_ptr<const MethodHandlerFactory> handlers,
                   std::size_t maxConnections = kDefaultMaxConnections);
    ~LocalWebServer();
    LocalWebServer(const LocalWebServer&) = delete;
    LocalWebServer& operator=(const LocalWebServer&) = delete;

    // Binds every IPv4 address on port (0 = any free port). On failure fills error.
    [[nodiscard]] bool listen(std::uint16_t port, std::string& error);
    // The port actually bound.
    std::uint16_t port() const { return m_port; }

    // While a router forwards the internet to this listener, connections from outside the
    // local network are served only while the access window is open. Set before start().
    void guardWithAccessWindow(bool guard) { m_guardedByAccessWindow = guard; }

    void start();
    void stop();

    std::size_t activeConnections() const;
    const ConnectionSlots& slots() const { return m_slots; }

private:
    // A refused socket whose 503 is on its way; closed when the peer closes or at deadline.
    struct Refusal {
        int descriptor;
        std::chrono::steady_clock::time_point deadline;
    };
    // Events worth a log line that can arrive by the thousand: one line a second at most;
    // the ones left out are counted in a line of their own a second later.
    struct LogThrottle {
        std::chrono::steady_clock::time_point lastLine{};
        unsigned unlogged = 0;
        std::string lastUnlogged;
    };

    // Runs on a worker when the listening socket is readable.
    void acceptReady();
    // Out of descriptors: takes the oldest waiting connection with the spare descriptor and
    // answers it 503 at once, so that the listener does not stay readable with nothing to
    // take it (a worker would spin on it, and the queue would only wait). False when
    // not even the spare was free.
    bool shedWithSpare();
    void admit(int descriptor, std::uint32_t peerAddress, bool serveNow);
    void refuse(int descriptor);
    // The thread that keeps refused sockets until their peers have read the 503.
    void refusalLoop();
    // Waits for the wake pipe and the lingering refusals; false when the loop must end.
    bool waitForRefusals();
    void nudgeRefusalThread();
    void logShedConnections();
    void closeRefusals();

    std::shared_ptr<ServerParams> m_params;
    std::shared_ptr<const MethodHandlerFactory> m_handlers;
    int m_listenDescriptor = -1;
    // Kept open for the moment the process runs out of descriptors (see shedWithSpare).
    int m_spareDescriptor = -1;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    std::uint16_t m_port = 0;
    bool m_guardedByAccessWindow = false;
    std::atomic<bool> m_stopping{false};
    std::thread m_refusalThread;
    ConnectionSlots m_slots;
    // Declared after the slots: every slot is given back before the table goes.
    ConnectionScheduler m_scheduler;
    std::mutex m_refusalMutex;  // guards the refusals and the log throttles
    std::deque<Refusal> m_refusals;
    LogThrottle m_evictionLog;
    LogThrottle m_refusalLog;
    // Connections answered by shedWithSpare since the last log line about them: counted, and
    // logged by the refusal thread, since with no descriptor free the log cannot be opened.
    std::atomic<unsigned> m_shed{0};
};

}  // namespace velmora
