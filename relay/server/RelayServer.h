#pragma once

#include "relay/server/AccountStore.h"
#include "relay/server/FailureDelay.h"
#include "relay/server/RelayConfig.h"

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace velmora::relay {

class NodeLink;
class PublicConnection;
class RingCheck;

// The relay: the node listener, the public listeners, the table of logged-in nodes and the
// signals. Everything runs on one I/O thread (io_context::run); only password hashing runs
// on a pool of its own, so that a burst of logins does not stall the traffic.
class RelayServer {
public:
    RelayServer(asio::io_context& io, RelayConfig config, AccountStore accounts);
    ~RelayServer();

    // Loads the certificates and binds every listener. False with a reason on failure.
    [[nodiscard]] bool start(std::string& error);
    // "nodes=HOST:PORT 8080=HOST:PORT 80=HOST:PORT": the addresses actually bound.
    std::string boundAddresses() const;

    // SIGTERM: GOAWAY 10 to every node, no new connections, streams get drain time. With a
    // drain notice the relay first serves on for that long with its health page at 503; a
    // second SIGTERM drains at once.
    void drain();
    // Whether the health page says this relay takes new nodes and requests.
    bool healthy() const { return !m_leaving && !m_draining; }
    // SIGHUP: reads the accounts file again; nodes whose account went are logged out.
    void reloadAccounts();

    asio::io_context& io() { return m_io; }
    asio::thread_pool& hashPool() { return m_hashPool; }
    const RelayConfig& config() const { return m_config; }
    const AccountStore& accounts() const { return m_accounts; }
    FailureDelay& failureDelay() { return m_failureDelay; }
    bool draining() const { return m_draining; }

    // The logged-in node of that name, if any.
    std::shared_ptr<NodeLink> findNode(const std::string& node) const;
    std::shared_ptr<NodeLink> findAccount(const std::string& account) const;
    std::size_t nodeCount() const { return m_nodes.size(); }
    std::vector<std::string> nodeNames() const;
    // Random at every start: tells this relay's answers to a ring check from another's.
    const std::string& instanceId() const { return m_instanceId; }
    void registerNode(const std::shared_ptr<NodeLink>& link);
    // The node started listening on a port: requests waiting for it try again.
    void nodeListening(const std::string& node);
    // Requests waiting for a node to log in; false when the node has too many waiting.
    [[nodiscard]] bool addWaiter(const std::string& node, const std::shared_ptr<PublicConnection>& connection);
    void removeWaiter(const std::string& node, const PublicConnection* connection);
    void unregisterNode(const NodeLink& link);
    // The address browsers use for a node, "https://relay.example:8443/<node>/".
    std::string addressOf(const std::string& node) const;

    // Every link and public connection is tracked so that drain can reach them.
    void linkClosed(const NodeLink* link);
    void connectionClosed(const PublicConnection* connection);

private:
    struct PublicListener {
        PublicListenerConfig config;
        std::unique_ptr<asio::ssl::context> tls;
        std::unique_ptr<asio::ip::tcp::acceptor> acceptor;
    };

    void acceptNode();
    void acceptPublic(PublicListener& listener);
    // An accept that failed for want of descriptors or memory is tried again a moment later:
    // tried at once, it would fail at once again and keep the I/O thread busy.
    void acceptLater(std::function<void()> accept, const asio::error_code& error);
    static constexpr std::chrono::milliseconds kAcceptRetry{100};
    void checkDrained();
    void startDrain();
    void wakeWaiters(const std::string& node);

    asio::io_context& m_io;
    asio::thread_pool m_hashPool{2};
    RelayConfig m_config;
    AccountStore m_accounts;
    FailureDelay m_failureDelay;
    asio::ssl::context m_nodeTls;
    asio::ssl::context m_plainContext;
    std::unique_ptr<asio::ip::tcp::acceptor> m_nodeAcceptor;
    std::vector<PublicListener> m_publicListeners;
    std::map<std::string, std::shared_ptr<NodeLink>, std::less<>> m_nodes;  // by node name
    std::map<const NodeLink*, std::weak_ptr<NodeLink>> m_links;
    std::map<const PublicConnection*, std::weak_ptr<PublicConnection>> m_connections;
    std::multimap<std::string, std::weak_ptr<PublicConnection>, std::less<>> m_waiters;  // by node name
    std::string m_instanceId;
    std::shared_ptr<RingCheck> m_ringCheck;
    bool m_leaving = false;
    bool m_draining = false;
    std::unique_ptr<asio::steady_timer> m_noticeTimer;
    std::unique_ptr<asio::steady_timer> m_drainTimer;
    std::chrono::steady_clock::time_point m_lastAcceptFailureLog{};
};

}  // namespace velmora::relay
