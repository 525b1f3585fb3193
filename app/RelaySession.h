#pragma once

#include <chrono>
#include <condition_variable>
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

class MethodHandlerFactory;
class ServerParams;
class WebServer;

// The relay side of a headless run: logs in to the relay, runs the relay listeners (8080,
// and 80 for the public site), and after a dropped link logs in again on its own, 30 s
// after the drop and then every 60 s, until stopped.
class RelaySession {
public:
    struct Settings {
        std::string broker;
        std::string account;
        std::string password;
        std::string nodeName;
        std::string caFile;
        bool publicAccess = false;
        // After a drop the session waits quietAfterDrop, then logs in again every
        // retryAfterDrop until it is back or stopped.
        std::chrono::milliseconds quietAfterDrop{30000};
        std::chrono::milliseconds retryAfterDrop{60000};
    };
    // The first login retries the transient failures (codes 6 to 11) this often, this far
    // apart; a drop while serving retries without limit.
    static constexpr int kLoginAttempts = 16;
    static constexpr std::chrono::milliseconds kFirstRetryDelay{2000};

    RelaySession(relay::ICorvaneSdk& sdk, Settings settings, std::shared_ptr<ServerParams> params,
                 std::shared_ptr<const MethodHandlerFactory> handlers);
    ~RelaySession();
    RelaySession(const RelaySession&) = delete;
    RelaySession& operator=(const RelaySession&) = delete;

    // Logs in and starts the listeners. False with error (the login's text, its code and
    // the detail) when it failed for good, or with empty error when stopRequested said so
    // between two attempts.
    [[nodiscard]] bool start(std::string& error, const std::function<bool()>& stopRequested = {});
    // Stops the listeners, logs out and ends the reconnection thread.
    void stop();
    std::string relayAddress() const;

private:
    // One login with the whole order of settings; 0 or the relay's error code.
    int logIn(std::string& detail);
    bool startListeners(std::string& error);
    void stopListeners();
    void watch();
    static void onDisconnect(void* context);

    relay::ICorvaneSdk& m_sdk;
    Settings m_settings;
    std::shared_ptr<ServerParams> m_params;
    std::shared_ptr<const MethodHandlerFactory> m_handlers;
    std::string m_clientId;
    std::unique_ptr<WebServer> m_publicListener;
    std::unique_ptr<WebServer> m_listener;
    std::thread m_watcher;

    mutable std::mutex m_mutex;  // guards the flags and the address below
    std::condition_variable m_changed;
    bool m_dropped = false;
    bool m_stopping = false;
    std::string m_relayAddress;
};

}  // namespace velmora
