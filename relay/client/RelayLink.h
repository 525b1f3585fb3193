#pragma once

#include "relay/client/ReadySignal.h"
#include "relay/client/TlsConnection.h"
#include "relay/protocol/Frame.h"
#include "relay/protocol/FramePayloads.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace velmora::relay {

struct FrameParse;

// The node's one logged-in connection to the relay and every stream it carries. An I/O
// thread of its own owns the TLS connection: it reads and dispatches frames, writes what the
// streams queue (control frames first), answers pings, pings a silent relay and declares the
// link dead when the relay stays silent or stops taking data. Streams grant the relay credit
// only as the node reads, so a stream's buffer never holds more than its window.
//
// Lock order: RelayLink::m_mutex is the only lock; stream and listener state lives under it.
class RelayLink : public std::enable_shared_from_this<RelayLink> {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::uint32_t kInitialWindow = kInitialStreamCredit;
    static constexpr std::uint32_t kMaxWindow = kMaxStreamCredit;
    static constexpr std::size_t kMaxPayload = kMaxFramePayload;
    static constexpr std::size_t kAcceptQueue = 64;
    // When a silent relay is pinged and given up, and how long the link may fail to take
    // data before it counts as dead.
    struct Liveness {
        std::chrono::milliseconds pingAfter{15000};
        std::chrono::milliseconds deadAfter{45000};
        std::chrono::milliseconds sendStall{30000};
    };
    static constexpr std::chrono::seconds kAnswerWait{10};
    // A relay that does not take the goodbye within this long is cut off.
    static constexpr std::chrono::seconds kLogOutWait{2};

    struct Login {
        std::string account;
        std::string password;
        std::string clientId;
        std::uint32_t mode = 3;
        std::uint32_t options = 0;
        bool windowTuning = true;
        Liveness liveness;
    };

    // One stream an internet client opened. Fields below the constants are guarded by the
    // link's mutex.
    struct Stream {
        std::uint32_t id = 0;
        std::uint16_t port = 0;
        std::uint32_t peerAddress = 0;  // network order
        std::uint16_t peerPort = 0;

        std::string received;
        std::size_t readOffset = 0;
        bool finReceived = false;
        bool resetReceived = false;
        bool readShut = false;
        bool finSent = false;
        bool released = false;
        std::uint32_t sendCredit = kInitialWindow;
        // What the relay may still send, the window it is allowed, and what the node has
        // read but not yet credited back.
        std::uint32_t relayCredit = kInitialWindow;
        std::uint32_t window = kInitialWindow;
        std::uint32_t unacknowledged = 0;
        Clock::time_point lastUpdate = Clock::now();
        int lastError = 0;
        std::condition_variable changed;
        ReadySignal ready;
    };

    // A logical port the node listens on, and the streams opened to it not yet accepted.
    struct Listener {
        std::uint16_t port = 0;
        std::size_t backlog = kAcceptQueue;
        bool listening = false;
        bool shut = false;  // shut down by the node: accepting ends, waiting threads wake
        std::deque<std::shared_ptr<Stream>> pending;
        ReadySignal ready;
    };

    // Takes over an upgraded connection and logs in. On success the link runs its I/O
    // thread and returns 0 with the relay-assigned address; else the relay's error code
    // (CV_ERROR_SESSION_ERROR when the connection failed), with detail for the log.
    // onDeath runs on the I/O thread once, as it ends, whatever ended it.
    [[nodiscard]] static int logIn(std::unique_ptr<TlsConnection> connection, std::string leftover,
                                   const Login& login, std::function<void()> onDeath,
                                   std::shared_ptr<RelayLink>& link, std::string& relayAddress,
                                   std::string& detail);
    ~RelayLink();

    // Says goodbye to the relay, ends the I/O thread and waits for it (so onDeath has run).
    void logOut();
    bool alive() const;
    // Why the link ended: 0 after a log-out, else the relay's GOAWAY code or
    // CV_ERROR_DISCONN.
    int endCode() const;

    // Relay socket operations; a failure answers -1 (or null) with the code in error.
    [[nodiscard]] std::shared_ptr<Listener> listen(std::uint16_t port, std::size_t backlog, int& error);
    void closeListener(Listener& listener);
    void shutdownListener(Listener& listener);
    [[nodiscard]] std::shared_ptr<Stream> accept(Listener& listener, int& error);
    ssize_t send(Stream& stream, const void* data, std::size_t length);
    // Waits for data, the end or a failure; with wait false answers kNothingYet at once
    // instead of waiting.
    static constexpr ssize_t kNothingYet = -2;
    ssize_t recv(Stream& stream, void* buffer, std::size_t size, bool wait = true);
    void shutdown(Stream& stream, int how);
    void release(Stream& stream);
    bool writable(Stream& stream);

private:
    explicit RelayLink(std::unique_ptr<TlsConnection> connection);

    void run();
    // Called with m_mutex held.
    void queueControl(FrameType type, std::uint16_t flags, std::uint32_t streamId, std::string_view payload);
    void queueData(std::uint16_t flags, std::uint32_t streamId, const char* data, std::size_t length);
    void wake();
    void die(int code);
    void dispatch(const FrameParse& frame);
    void onOpen(const FrameParse& frame);
    void onData(const FrameParse& frame);
    void onControl(const FrameParse& frame);
    void creditRead(Stream& stream, std::size_t count);
    // Whether a read of the stream would answer at once: bytes, its end, a failure. Under m_mutex.
    bool readable(const Stream& stream) const;
    void updateReadiness(Stream& stream);
    // I/O thread: fills the output from the queues and writes what the socket takes.
    bool flushOutput(Clock::time_point now);
    bool readInput(Clock::time_point now);

    std::unique_ptr<TlsConnection> m_connection;
    std::thread m_thread;
    std::function<void()> m_onDeath;
    int m_wake = -1;
    bool m_windowTuning = true;
    Liveness m_liveness;

    mutable std::mutex m_mutex;  // guards everything below
    std::condition_variable m_answered;
    bool m_dead = false;
    bool m_loggingOut = false;
    bool m_draining = false;  // the relay said it drains: no new streams come
    Clock::time_point m_logOutAsked{};
    int m_endCode = 0;
    bool m_wakePending = false;
    std::deque<std::string> m_control;
    std::deque<std::string> m_data;
    std::size_t m_queuedDataBytes = 0;
    std::unordered_map<std::uint32_t, std::shared_ptr<Stream>> m_streams;
    std::map<std::uint16_t, std::shared_ptr<Listener>> m_listeners;
    std::map<std::uint16_t, std::uint32_t> m_listenAnswers;
    std::chrono::microseconds m_roundTrip{50000};
    Clock::time_point m_pingSent{};

    // I/O thread only.
    std::string m_output;
    std::size_t m_outputOffset = 0;
    std::string m_input;
    Clock::time_point m_lastReceived = Clock::now();
    Clock::time_point m_outputStalledSince{};
    Clock::time_point m_lastPing{};
};

}  // namespace velmora::relay
