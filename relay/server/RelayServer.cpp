/*
 * Runs the relay's accept side and the tables that tie its connections together. start builds the
 * TLS contexts and binds the node listener and every public listener, and only then arms the
 * accept loops; each accepted socket becomes a NodeLink or a PublicConnection that is recorded by
 * address in m_links or m_connections. Logged-in nodes sit in m_nodes by name, and public
 * connections that wait for an absent node sit in m_waiters until its LISTEN arrives. drain
 * optionally spends a notice period answering health checks with 503, then closes the acceptors,
 * drains every link and connection, and stops the io_context once all have closed or the drain
 * time is over.
 */
#include "relay/server/RelayServer.h"

#include "relay/server/NodeLink.h"
#include "relay/server/PublicConnection.h"
#include "relay/server/AcceptedSocket.h"
#include "relay/server/RelayLog.h"
#include "relay/server/RingCheck.h"

#include <openssl/rand.h>

#include <openssl/ssl.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace velmora::relay {

namespace {

// A dead node whose packets vanish is noticed by TCP within this time as well.
constexpr unsigned kTcpUserTimeoutMs = 45000;
// The delay nodeListening adds between a node's LISTEN and waking the requests that wait for it.
constexpr auto kSettleAfterListen = std::chrono::milliseconds(500);

// Loads the certificate chain, then the private key; the first failure puts the file's name and
// the reason into error and returns false.
bool loadCertificate(asio::ssl::context& context, const std::string& certificate, const std::string& key,
                     std::string& error)
{
    asio::error_code code;
    context.use_certificate_chain_file(certificate, code);
    if (code) {
        error = certificate + ": cannot load the certificate chain: " + code.message();
        return false;
    }
    context.use_private_key_file(key, asio::ssl::context::pem, code);
    if (code) {
        error = key + ": cannot load the private key: " + code.message();
        return false;
    }
    return true;
}

// make_address accepts only numeric addresses. Each of open, reuse_address, bind and listen runs
// only if the steps before it succeeded, so one message covers whichever step failed;
// reuse_address lets a restarted relay bind while old connections on the port are still in
// TIME_WAIT.
std::unique_ptr<asio::ip::tcp::acceptor> listenOn(asio::io_context& io, const ListenAddress& address, std::string& error)
{
    asio::error_code code;
    const asio::ip::address host = asio::ip::make_address(address.host, code);
    if (code) {
        error = address.host + ": not a numeric address";
        return nullptr;
    }
    const asio::ip::tcp::endpoint endpoint(host, address.port);
    auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(io);
    acceptor->open(endpoint.protocol(), code);
    if (!code) {
        acceptor->set_option(asio::ip::tcp::acceptor::reuse_address(true), code);
    }
    if (!code) {
        acceptor->bind(endpoint, code);
    }
    if (!code) {
        acceptor->listen(asio::socket_base::max_listen_connections, code);
    }
    if (code) {
        error = "cannot listen on " + address.host + ":" + std::to_string(address.port) + ": " + code.message();
        return nullptr;
    }
    return acceptor;
}

// IPv6 addresses are bracketed, matching the "[v6]:port" form parseListenAddress reads; the port
// is the bound one, so a configured port 0 shows the port actually chosen.
std::string boundText(const asio::ip::tcp::acceptor& acceptor)
{
    asio::error_code code;
    const auto endpoint = acceptor.local_endpoint(code);
    if (code) {
        return "?";
    }
    const std::string host = endpoint.address().to_string();
    return (endpoint.address().is_v6() ? "[" + host + "]" : host) + ":" + std::to_string(endpoint.port());
}

}  // namespace

RelayServer::RelayServer(asio::io_context& io, RelayConfig config, AccountStore accounts)
    : m_io(io),
      m_config(std::move(config)),
      m_accounts(std::move(accounts)),
      m_nodeTls(asio::ssl::context::tls_server),
      m_plainContext(asio::ssl::context::tls_server)
{
    // The instance id is 16 lowercase hex characters, two per random byte with the high nibble
    // first: a byte 0xa7 adds "a7".
    unsigned char random[8] = {};
    RAND_bytes(random, sizeof random);
    static constexpr char kHex[] = "0123456789abcdef";
    for (const unsigned char byte : random) {
        m_instanceId += kHex[byte >> 4];
        m_instanceId += kHex[byte & 0xf];
    }
}

RelayServer::~RelayServer()
{
    m_hashPool.join();
}

// Fails at the first context or listener that cannot be set up. Accept loops start only after
// every listener is bound, so no accept is ever in flight when start returns false.
bool RelayServer::start(std::string& error)
{
    if (m_config.nodeTls) {
        // Nodes speak TLS 1.3 with AES-128-GCM only; the client library insists on it too.
        SSL_CTX* node = m_nodeTls.native_handle();
        SSL_CTX_set_min_proto_version(node, TLS1_3_VERSION);
        SSL_CTX_set_ciphersuites(node, "TLS_AES_128_GCM_SHA256");
        // Idle links are the common case (a thousand nodes waiting for requests): their TLS
        // buffers go back to the allocator between records.
        SSL_CTX_set_mode(node, SSL_MODE_RELEASE_BUFFERS);
        if (!loadCertificate(m_nodeTls, m_config.nodeCertificate, m_config.nodePrivateKey, error)) {
            return false;
        }
    }
    m_nodeAcceptor = listenOn(m_io, m_config.nodeListen, error);
    if (!m_nodeAcceptor) {
        return false;
    }
    for (const PublicListenerConfig& config : m_config.publicListeners) {
        PublicListener listener;
        listener.config = config;
        if (config.tls()) {
            listener.tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
            // Public listeners accept TLS 1.2 and later, while the node context above is held to
            // TLS 1.3 with a single cipher suite.
            SSL_CTX_set_min_proto_version(listener.tls->native_handle(), TLS1_2_VERSION);
            SSL_CTX_set_mode(listener.tls->native_handle(), SSL_MODE_RELEASE_BUFFERS);
            if (!loadCertificate(*listener.tls, config.certificate, config.privateKey, error)) {
                return false;
            }
        }
        listener.acceptor = listenOn(m_io, config.address, error);
        if (!listener.acceptor) {
            return false;
        }
        m_publicListeners.push_back(std::move(listener));
    }
    acceptNode();
    // Started only after the loop above: acceptPublic keeps a reference to the vector element, and
    // a later push_back could move the elements and leave that reference dangling.
    for (PublicListener& listener : m_publicListeners) {
        acceptPublic(listener);
    }
    if (m_config.ringCheck.port != 0) {
        m_ringCheck = std::make_shared<RingCheck>(*this, m_config.ringCheck,
                                                  std::chrono::seconds(m_config.ringCheckSeconds));
        m_ringCheck->start();
    }
    return true;
}

std::string RelayServer::boundAddresses() const
{
    std::string text = "nodes=" + boundText(*m_nodeAcceptor);
    for (const PublicListener& listener : m_publicListeners) {
        text += " " + std::to_string(listener.config.logicalPort) + "=" + boundText(*listener.acceptor);
    }
    return text;
}

std::string RelayServer::addressOf(const std::string& node) const
{
    std::string prefix = m_config.publicAddress;
    // Without a configured address, the bound 8080 listener (or else the first one) says it.
    if (prefix.empty() && !m_publicListeners.empty()) {
        const PublicListener* chosen = &m_publicListeners.front();
        for (const PublicListener& listener : m_publicListeners) {
            if (listener.config.logicalPort == 8080) {
                chosen = &listener;
            }
        }
        prefix = std::string(chosen->config.tls() ? "https://" : "http://") + boundText(*chosen->acceptor);
    }
    return prefix + "/" + node + "/";
}

// Each completion arms the next accept, except during draining, on operation_aborted (the acceptor
// was closed), and on other errors such as running out of descriptors, which retry later through
// acceptLater instead of spinning. A socket accepted while draining is dropped with the handler's
// copy.
void RelayServer::acceptNode()
{
    m_nodeAcceptor->async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
        if (m_draining) {
            return;
        }
        if (!error) {
            asio::error_code ignored;
            socket.set_option(asio::ip::tcp::no_delay(true), ignored);
            socket.set_option(asio::socket_base::keep_alive(true), ignored);
            const unsigned timeout = kTcpUserTimeoutMs;
            ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);
            const bool tls = m_config.nodeTls;
            auto link = std::make_shared<NodeLink>(*this, AcceptedSocket(std::move(socket), tls ? m_nodeTls : m_plainContext, tls));
            // m_links holds weak references (startDrain locks them), keyed by address so that
            // linkClosed can erase an entry from a raw pointer.
            m_links.emplace(link.get(), link);
            link->start();
        } else if (error == asio::error::operation_aborted) {
            return;
        } else {
            acceptLater([this] { acceptNode(); }, error);
            return;
        }
        acceptNode();
    });
}

void RelayServer::acceptPublic(PublicListener& listener)
{
    // Captures the listener by reference; the m_publicListeners vector is not resized once the
    // accept loops are running.
    listener.acceptor->async_accept([this, &listener](const asio::error_code& error, asio::ip::tcp::socket socket) {
        if (m_draining) {
            return;
        }
        if (!error) {
            asio::error_code ignored;
            socket.set_option(asio::ip::tcp::no_delay(true), ignored);
            const bool tls = listener.config.tls();
            auto connection = std::make_shared<PublicConnection>(
                *this, AcceptedSocket(std::move(socket), tls ? *listener.tls : m_plainContext, tls),
                listener.config.logicalPort);
            m_connections.emplace(connection.get(), connection);
            connection->start();
        } else if (error == asio::error::operation_aborted) {
            return;
        } else {
            acceptLater([this, &listener] { acceptPublic(listener); }, error);
            return;
        }
        acceptPublic(listener);
    });
}

// Logs the failure at most once every 10 seconds, however often it repeats, and calls accept again
// after kAcceptRetry. The timer is captured in its own handler, which keeps it alive until it
// fires; once draining has begun, a fired timer no longer calls accept.
void RelayServer::acceptLater(std::function<void()> accept, const asio::error_code& error)
{
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastAcceptFailureLog >= std::chrono::seconds(10)) {
        relayLog("accept failed: " + error.message() + "; trying again every " +
                 std::to_string(kAcceptRetry.count()) + " ms");
        m_lastAcceptFailureLog = now;
    }
    auto timer = std::make_shared<asio::steady_timer>(m_io, kAcceptRetry);
    timer->async_wait([this, timer, accept = std::move(accept)](const asio::error_code& waited) {
        if (!waited && !m_draining) {
            accept();
        }
    });
}

// Looks up by node name among logged-in nodes; returns null when the node is not logged in here.
std::shared_ptr<NodeLink> RelayServer::findNode(const std::string& node) const
{
    const auto found = m_nodes.find(node);
    return found == m_nodes.end() ? nullptr : found->second;
}

std::vector<std::string> RelayServer::nodeNames() const
{
    std::vector<std::string> names;
    names.reserve(m_nodes.size());
    for (const auto& [node, link] : m_nodes) {
        names.push_back(node);
    }
    return names;
}

// A linear search over the logged-in nodes that returns the first link whose account matches, or
// null.
std::shared_ptr<NodeLink> RelayServer::findAccount(const std::string& account) const
{
    for (const auto& [node, link] : m_nodes) {
        if (link->account() == account) {
            return link;
        }
    }
    return nullptr;
}

void RelayServer::registerNode(const std::shared_ptr<NodeLink>& link)
{
    // Replaces any link already stored under the same node name.
    m_nodes[link->node()] = link;
}

void RelayServer::nodeListening(const std::string& node)
{
    // A node that has just logged in is still starting its service when its LISTEN arrives,
    // and answers 503 to a request that comes at once: the requests that waited for it wait
    // a moment more.
    if (m_waiters.count(node) == 0) {
        return;
    }
    // Each LISTEN for a node with waiters starts its own timer, kept alive by its capture; a later
    // timer whose waiters were already woken finds an empty range and does nothing.
    auto settle = std::make_shared<asio::steady_timer>(m_io, kSettleAfterListen);
    settle->async_wait([this, settle, node](const asio::error_code& error) {
        if (!error) {
            wakeWaiters(node);
        }
    });
}

// Waiters are locked and the whole range is erased before any onNodeArrived runs, so a woken
// connection that calls addWaiter or removeWaiter again does not disturb this loop. Connections
// that are already gone are simply dropped.
void RelayServer::wakeWaiters(const std::string& node)
{
    const auto [first, last] = m_waiters.equal_range(node);
    std::vector<std::shared_ptr<PublicConnection>> waiting;
    for (auto it = first; it != last; ++it) {
        if (auto connection = it->second.lock()) {
            waiting.push_back(std::move(connection));
        }
    }
    m_waiters.erase(first, last);
    for (const auto& connection : waiting) {
        connection->onNodeArrived();
    }
}

// With the default of 256 streams per node, the 257th client waiting for the same node is refused
// here.
bool RelayServer::addWaiter(const std::string& node, const std::shared_ptr<PublicConnection>& connection)
{
    // As many as the node could take streams at once: a crowd of clients for a node that
    // never comes back cannot grow without bound.
    if (m_waiters.count(node) >= m_config.maxStreamsPerNode) {
        return false;
    }
    m_waiters.emplace(node, connection);
    return true;
}

void RelayServer::removeWaiter(const std::string& node, const PublicConnection* connection)
{
    // Waiters that are gone go too; stopping at the first of them would keep this one waiting.
    auto [it, last] = m_waiters.equal_range(node);
    while (it != last) {
        const auto waiting = it->second.lock();
        it = !waiting || waiting.get() == connection ? m_waiters.erase(it) : std::next(it);
    }
}

// Erases only if the stored entry is still this link: an older link for a name that a newer login
// has replaced must not remove the newer one when it closes.
void RelayServer::unregisterNode(const NodeLink& link)
{
    const auto found = m_nodes.find(link.node());
    if (found != m_nodes.end() && found->second.get() == &link) {
        m_nodes.erase(found);
    }
}

void RelayServer::linkClosed(const NodeLink* link)
{
    m_links.erase(link);
    checkDrained();
}

// Each close may be the last one a drain waits for, so both removals check whether draining is
// complete.
void RelayServer::connectionClosed(const PublicConnection* connection)
{
    m_connections.erase(connection);
    checkDrained();
}

// With a notice period, the first call only marks the relay as leaving and starts the notice
// timer; a call during the notice finds m_leaving set and starts draining at once. Without a
// notice period, draining starts straight away; once draining, further calls do nothing.
void RelayServer::drain()
{
    if (m_draining) {
        return;
    }
    if (m_config.drainNoticeSeconds > 0 && !m_leaving) {
        m_leaving = true;
        relayLog("leaving: health checks answer 503, draining in " + std::to_string(m_config.drainNoticeSeconds) +
                 " s");
        m_noticeTimer = std::make_unique<asio::steady_timer>(m_io, std::chrono::seconds(m_config.drainNoticeSeconds));
        m_noticeTimer->async_wait([this](const asio::error_code& error) {
            if (!error) {
                startDrain();
            }
        });
        return;
    }
    startDrain();
}

// Runs once. Cancelling the notice timer makes its handler see an error, so a drain started early
// is not started a second time.
void RelayServer::startDrain()
{
    if (m_draining) {
        return;
    }
    if (m_noticeTimer) {
        m_noticeTimer->cancel();
    }
    m_leaving = true;
    m_draining = true;
    if (m_ringCheck) {
        m_ringCheck->stop();
    }
    relayLog("draining: " + std::to_string(m_nodes.size()) + " nodes, " + std::to_string(m_connections.size()) +
             " public connections, up to " + std::to_string(m_config.drainSeconds) + " s");
    asio::error_code ignored;
    m_nodeAcceptor->close(ignored);
    for (PublicListener& listener : m_publicListeners) {
        listener.acceptor->close(ignored);
    }
    // Copies: draining closes some of them, which changes the tables.
    std::vector<std::shared_ptr<NodeLink>> links;
    for (const auto& [key, weak] : m_links) {
        if (auto link = weak.lock()) {
            links.push_back(std::move(link));
        }
    }
    for (const auto& link : links) {
        link->drain();
    }
    std::vector<std::shared_ptr<PublicConnection>> connections;
    for (const auto& [key, weak] : m_connections) {
        if (auto connection = weak.lock()) {
            connections.push_back(std::move(connection));
        }
    }
    for (const auto& connection : connections) {
        connection->drain();
    }
    // When the drain time is over, links still open are closed and the io_context is stopped
    // whether or not public connections remain.
    m_drainTimer = std::make_unique<asio::steady_timer>(m_io, std::chrono::seconds(m_config.drainSeconds));
    m_drainTimer->async_wait([this](const asio::error_code& error) {
        if (error) {
            return;
        }
        std::vector<std::shared_ptr<NodeLink>> remaining;
        for (const auto& [key, weak] : m_links) {
            if (auto link = weak.lock()) {
                remaining.push_back(std::move(link));
            }
        }
        for (const auto& link : remaining) {
            link->close("drain time over");
        }
        m_io.stop();
    });
    // Covers a relay with nothing open: checkDrained then cancels the drain timer and stops at
    // once.
    checkDrained();
}

// Stops the io_context only while draining and only when both tables are empty, cancelling the
// drain timer first so its handler does not run.
void RelayServer::checkDrained()
{
    if (m_draining && m_links.empty() && m_connections.empty()) {
        if (m_drainTimer) {
            m_drainTimer->cancel();
        }
        m_io.stop();
    }
}

// A file that fails to load leaves the old accounts in force. After a successful load, every
// logged-in node whose account is gone, or now names a different node, is sent goAway; the links
// are collected first so that m_nodes is not walked while goAway runs.
void RelayServer::reloadAccounts()
{
    AccountsLoad loaded = AccountStore::load(m_config.accountsFile);
    if (!loaded.store) {
        relayLog("accounts not reloaded, keeping the old ones: " + loaded.error);
        return;
    }
    m_accounts = std::move(*loaded.store);
    relayLog("accounts reloaded: " + std::to_string(m_accounts.size()) + " accounts");
    std::vector<std::shared_ptr<NodeLink>> gone;
    for (const auto& [node, link] : m_nodes) {
        const Account* account = m_accounts.find(link->account());
        if (!account || account->node != node) {
            gone.push_back(link);
        }
    }
    for (const auto& link : gone) {
        link->goAway(14, "account removed from the relay");
    }
}

}  // namespace velmora::relay
