#pragma once

#include "core/Profile.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velmora {

namespace relay {
class ICorvaneSdk;
}

class LocalWebServer;
class MethodHandlerFactory;
class PortMapper;
class ServerEvents;
class ServerParams;

// Runs the server once from start to stop: builds the run's parameters, maps a router port
// when the profile asks for it, starts the local listener, logs in to the relay and starts
// the relay listeners, reports each step to its ServerEvents, waits for a stop request or a
// dropped tunnel, and tears everything down. After a dropped tunnel it logs in again on its
// own, without limit, until it is back or asked to stop; the local listener and the router
// mapping stay up meanwhile, so the node stays reachable on its own network.
//
// Status of the run (ServerParams) when the events are sent:
//   2 "利用できます"                         every listener runs
//   1 "使用不能です。ネットワークが切断されています。"  transient relay failures (6 to 11) used up
//   1 ""                                     the relay refused the account (14)
//   0 ""                                     relay failures 12, 13, 15 to 20: no retry helps
//   1 <the login's error text>               any other relay failure
//   0 "利用できません。"                     the stop sequence has ended
class CVLMiniMain {
public:
    // What the controller needs of a relay listener: WebServer in a run, a stand-in in tests.
    class RelayListener {
    public:
        virtual ~RelayListener() = default;
        [[nodiscard]] virtual bool listen() = 0;
        virtual void start() = 0;
        virtual void terminate() = 0;
    };
    using RelayListenerFactory = std::function<std::unique_ptr<RelayListener>(
        relay::ICorvaneSdk& sdk, std::shared_ptr<ServerParams> params,
        std::shared_ptr<const MethodHandlerFactory> handlers, std::uint16_t port)>;

    struct Delays {
        std::chrono::milliseconds firstRetry{2000};       // between first logins that failed transiently
        std::chrono::milliseconds quietAfterDrop{30000};  // after a dropped tunnel, before logging in again
        std::chrono::milliseconds retryAfterDrop{60000};  // between logins after a dropped tunnel
        std::chrono::milliseconds mappingRetry{200};      // between router mapping tries
        std::chrono::milliseconds stopPoll{100};          // how often a serving run looks at its stop flag
    };
    // Logins tried before the first success when they fail with the transient codes 6 to 11.
    static constexpr int kFirstLoginAttempts = 16;
    static constexpr int kMappingAttempts = 5;

    struct Settings {
        Profile profile;            // the copy the run works from
        std::string serverAddress;  // "<local IPv4 address>:8080"
        std::string programFolder;
        std::uint16_t localPort = 8080;  // 0: any free port
        std::size_t maxConnections = 512;
    };

    // sdk may be null when the profile names no relay; mapper may be null when no router
    // can be driven (the run then goes on without a mapping).
    CVLMiniMain(ServerEvents& events, relay::ICorvaneSdk* sdk, PortMapper* mapper, Settings settings);
    CVLMiniMain(ServerEvents& events, relay::ICorvaneSdk* sdk, PortMapper* mapper, Settings settings,
                Delays delays);
    ~CVLMiniMain();
    CVLMiniMain(const CVLMiniMain&) = delete;
    CVLMiniMain& operator=(const CVLMiniMain&) = delete;

    void setRelayListenerFactory(RelayListenerFactory factory) { m_listenerFactory = std::move(factory); }

    // The whole run on the calling thread: 1 after an ordinary stop, 0 after a failure.
    [[nodiscard]] int ServerThread();
    // Asks the run to stop; it does so before the next login or within one stop poll.
    void requestStop();

    std::shared_ptr<ServerParams> params() const { return m_params; }
    // The port the local listener took (0 before it listens).
    std::uint16_t localPort() const { return m_localPort.load(); }
    bool usesRelay() const { return m_sdk != nullptr && !m_settings.profile.broker.empty(); }
    std::string serverAddress() const;
    // Why the run failed, in words for a person (empty after an ordinary stop).
    std::string failure() const;

private:
    enum class Login { Ok, Failed, Stopped };

    bool setUp();
    // True when the router maps a port to the local listener.
    bool mapRouterPort();
    Login relayLoop(int& attemptsLeft, std::chrono::milliseconds& retryDelay);
    [[nodiscard]] int logIn(std::string& detail);
    void onLoggedIn();
    bool startRelayListener(std::uint16_t port, std::unique_ptr<RelayListener>& slot);
    // The stop sequence. wholeRun false keeps the local listener and the router mapping for
    // a reconnection after a dropped tunnel.
    void terminate(bool wholeRun = true);
    void watchDisconnect();
    // Wakes the disconnect watcher with the stop flag set and joins it, if it runs.
    void stopWatcher();
    static void onDisconnect(void* context);
    // Sleeps unless a stop is asked for meanwhile; false when it was.
    bool pause(std::chrono::milliseconds length);
    void setFailure(const std::string& text);

    ServerEvents& m_events;
    relay::ICorvaneSdk* m_sdk;
    PortMapper* m_mapper;
    Settings m_settings;
    Delays m_delays;
    RelayListenerFactory m_listenerFactory;
    std::shared_ptr<ServerParams> m_params;
    std::shared_ptr<const MethodHandlerFactory> m_handlers;
    std::string m_clientId;
    bool m_loggedIn = false;

    std::atomic<int> m_retryFlag{0};     // set by the watcher when the tunnel dropped
    std::atomic<int> m_stopFlag{0};      // set by a stop request or by the watcher
    std::atomic<bool> m_stopAsked{false};  // a stop request only; never cleared in a run
    std::atomic<int> m_connectFailed{0};
    std::atomic<std::uint16_t> m_localPort{0};

    std::unique_ptr<RelayListener> m_relayListener8080;
    std::unique_ptr<RelayListener> m_relayListener80;
    std::unique_ptr<LocalWebServer> m_localListener;
    std::thread m_watcher;

    mutable std::mutex m_mutex;  // guards what follows, and wakes pauses and the watcher
    std::condition_variable m_changed;
    bool m_disconnected = false;
    std::string m_serverAddress;
    std::string m_failure;
};

}  // namespace velmora
