/*
 * Runs a TLS server on a loopback port that answers one connection at a time. The constructor
 * loads the certificate and key chosen by the Identity, binds an ephemeral port and only then
 * starts serveLoop on its own thread. The destructor sets m_stop and joins that thread before
 * closing the socket and freeing the context, so the thread never outlives them. serveLoop hands
 * each accepted socket to serveOne, which reads the request head, records the path and User-Agent
 * under m_mutex, and writes the set response or a 404. Tests set responses and read the counters
 * through that same mutex.
 */
#include "update/HttpsTestServer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::testing {

namespace {

// SSL_write may write only part of the buffer, so the loop repeats until every byte is out. A zero
// or negative result, such as a peer that has gone, returns false so the caller skips the rest of
// the body and the shutdown.
bool sendAll(SSL* ssl, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const int written = SSL_write(ssl, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
        if (written <= 0)
            return false;
        sent += static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

HttpsTestServer::HttpsTestServer(Identity identity)
{
    // A client that gives up mid-body must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    const auto& certificates = TestCa::instance();
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    // WrongName swaps in the other certificate and key pair from TestCa, which the client tests
    // expect to fail the name check.
    const std::string& certificate =
        identity == Identity::Correct ? certificates.serverCertificate : certificates.wrongNameCertificate;
    const std::string& key = identity == Identity::Correct ? certificates.serverKey : certificates.wrongNameKey;
    // A throw here happens before the listener exists and before the thread starts.
    if (!context || SSL_CTX_use_certificate_file(context, certificate.c_str(), SSL_FILETYPE_PEM) != 1
        || SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("cannot set up the test server's TLS");
    m_context = context;

    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port zero lets the kernel pick a free port; getsockname writes it back into address so url()
    // can name it. The backlog of 16 holds waiting connections while serveOne is busy.
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 16) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen");
    m_port = ntohs(address.sin_port);
    // The thread starts last, once the context and listener it uses are ready.
    m_thread = std::thread([this] { serveLoop(); });
}

HttpsTestServer::~HttpsTestServer()
{
    // The poll timeout and the check between body pieces both read m_stop, so join need not wait
    // for a long paused body to finish.
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
    SSL_CTX_free(static_cast<SSL_CTX*>(m_context));
}

void HttpsTestServer::set(const std::string& path, TestResponse response)
{
    std::lock_guard lock(m_mutex);
    // A later set for the same path replaces the earlier response.
    m_responses[path] = std::move(response);
}

std::string HttpsTestServer::url(const std::string& path) const
{
    return "https://127.0.0.1:" + std::to_string(m_port) + path;
}

// Counts are keyed by the request-line path exactly as sent, so a query string makes a different
// key. A path never requested counts 0.
int HttpsTestServer::requests(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_requests.find(path);
    return found == m_requests.end() ? 0 : found->second;
}

std::string HttpsTestServer::lastUserAgent() const
{
    std::lock_guard lock(m_mutex);
    return m_lastUserAgent;
}

void HttpsTestServer::serveLoop()
{
    while (!m_stop) {
        // A 50 ms poll timeout lets the loop notice m_stop even when no connection arrives.
        pollfd waiting{m_listener, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        // Connections are served one at a time; the next accept waits until this one is closed.
        serveOne(connection);
        ::close(connection);
    }
}

void HttpsTestServer::serveOne(int connection)
{
    // A 5 second receive timeout keeps a silent client from holding the only serving thread
    // forever.
    timeval timeout{5, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(m_context));
    SSL_set_fd(ssl, connection);
    std::string head;
    // If the handshake fails, for instance because the client rejects the certificate, head stays
    // empty. The parse below then drops the connection without counting a request.
    if (SSL_accept(ssl) == 1) {
        char buffer[4096];
        // Reads until the blank line that ends the head, or until 64 KiB have arrived. Any request
        // body is not read.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            const int got = SSL_read(ssl, buffer, sizeof buffer);
            if (got <= 0)
                break;
            head.append(buffer, static_cast<std::size_t>(got));
        }
    }
    const auto lineEnd = head.find("\r\n");
    const auto firstSpace = head.find(' ');
    const auto secondSpace = firstSpace == std::string::npos ? firstSpace : head.find(' ', firstSpace + 1);
    // Needs two spaces before the first CRLF. For example, "GET /dl/setup.sh HTTP/1.1" gives the
    // path /dl/setup.sh. Anything else is closed with no answer and no count.
    if (lineEnd == std::string::npos || secondSpace == std::string::npos || secondSpace > lineEnd) {
        SSL_free(ssl);
        return;
    }
    const std::string path = head.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    TestResponse response;
    response.status = 404;
    response.body = "not here";
    {
        std::lock_guard lock(m_mutex);
        ++m_requests[path];
        // The match is case-sensitive and needs a later header line spelled exactly like this. 14
        // is the length of CRLF plus "User-Agent: ". A request without the header clears the
        // stored agent to empty.
        const auto agent = head.find("\r\nUser-Agent: ");
        m_lastUserAgent = agent == std::string::npos
                            ? std::string()
                            : head.substr(agent + 14, head.find("\r\n", agent + 14) - agent - 14);
        if (const auto found = m_responses.find(path); found != m_responses.end())
            response = found->second;
    }
    bool sent = true;
    if (!response.rawBytesOnly) {
        // Content-Length is announcedLength when set, else the body's size. Connection: close
        // tells the client that the body ends with the connection.
        sent = sendAll(ssl, "HTTP/1.1 " + std::to_string(response.status) + " Test\r\nContent-Length: "
                                + std::to_string(response.announcedLength.value_or(response.body.size()))
                                + (response.location.empty() ? "" : "\r\nLocation: " + response.location)
                                + "\r\nConnection: close\r\n\r\n");
    }
    // Sends the body in 8192-byte pieces with the optional pause after each. It stops early when a
    // write fails or the server is being destroyed.
    for (std::size_t offset = 0; sent && offset < response.body.size() && !m_stop; offset += 8192) {
        sent = sendAll(ssl, response.body.substr(offset, 8192));
        if (response.pause.count() > 0)
            std::this_thread::sleep_for(response.pause);
    }
    // A TLS close notice is sent only when every write succeeded.
    if (sent)
        SSL_shutdown(ssl);
    SSL_free(ssl);
}

}  // namespace velmora::testing
