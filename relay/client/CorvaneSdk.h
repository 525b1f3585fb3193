#pragma once

#include "relay/client/ICorvaneSdk.h"
#include "relay/client/RelayLink.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velmora::relay {

// The relay client: holds the settings, logs in (one link at a time), runs the disconnect
// handler once per link on a thread of its own, and creates relay sockets on the link.
// The process normally uses the one instance CorvaneCreator hands out; tests make their own.
class CorvaneSdk final : public ICorvaneSdk {
public:
    static constexpr std::size_t kMaxSettingBytes = 64;

    CorvaneSdk() = default;
    ~CorvaneSdk();
    CorvaneSdk(const CorvaneSdk&) = delete;
    CorvaneSdk& operator=(const CorvaneSdk&) = delete;

    int GetLastError() const override { return m_lastError; }
    int SetBrokerAddress(const char* hostAndPort) override;
    int SetAccount(const char* account) override;
    int SetPassword(const char* password) override;
    int SetCipherSuite(const char* suite) override;
    int SetNoDelay(int on) override;
    int SetKeepAlive(int on) override;
    int SetWindowTuning(int on) override;
    const char* GetRelayAddress() const override;
    int SetClientId(const char* clientId) override;
    int Login() override;
    void SetDisconnectHandler(DisconnectHandler handler, void* context) override;
    int Logout() override;
    ICorvaneSocket* CreateSocket(int kind) override;
    int GetNameInfo(const sockaddr* address, socklen_t length, char* host, std::size_t hostSize, char* service,
                    std::size_t serviceSize, int flags) override;
    int SetMode(int mode) override;
    int SetNodeName(const char* nodeName) override;
    int SetBrokerCaFile(const char* path) override;

    // Why the last login failed, in words for the log (empty after a success).
    std::string lastFailureDetail() const;
    // How long each step of a login may take; tests shorten it.
    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    // The liveness clocks of the next link; tests shorten them.
    void setLiveness(const RelayLink::Liveness& liveness) { m_liveness = liveness; }

private:
    int setText(std::string& field, const char* value, std::size_t limit);
    int fail(int code);
    void linkEnded();
    void joinHandler();

    mutable std::mutex m_mutex;  // guards the settings, the link and the handler
    std::string m_broker;
    std::string m_account;
    std::string m_password;
    std::string m_cipher;
    std::string m_clientId;
    std::string m_nodeName;
    std::string m_caFile;
    std::string m_relayAddress;
    std::string m_failureDetail;
    int m_mode = 0;
    bool m_noDelay = true;
    bool m_keepAlive = true;
    bool m_windowTuning = true;
    std::chrono::milliseconds m_timeout{10000};
    RelayLink::Liveness m_liveness;
    std::shared_ptr<RelayLink> m_link;
    DisconnectHandler m_handler = nullptr;
    void* m_handlerContext = nullptr;
    std::thread m_handlerThread;
    std::atomic<int> m_lastError{0};
};

}  // namespace velmora::relay
