/*
 * Sets up and carries the node's TLS 1.3 client connection to the relay. connect resolves the
 * host, tries each address with a bounded non-blocking connect, tunes the socket, checks the
 * certificate against the host's name or IP address and runs the handshake, turning each failure
 * into a CV error code plus detail text for the log. Until makeNonBlocking is called, writeAll and
 * readSome block, limited by the socket timeouts that connect sets. Afterwards read and write go
 * through finish, which reports kWouldBlock and records in m_wantsWrite whether OpenSSL next needs
 * the socket writable. close frees everything and may be called repeatedly.
 */
#include "relay/client/TlsConnection.h"

#include "relay/client/CorvaneError.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::relay {

namespace {

// Keep-alive probes after 15 s of silence, 5 s apart, 3 of them: a peer that vanished is
// noticed by the kernel too, not only by the link's own pings.
constexpr int kKeepIdleSeconds = 15;
constexpr int kKeepIntervalSeconds = 5;
constexpr int kKeepProbes = 3;
// Data the peer has not acknowledged for this long ends the connection.
constexpr unsigned kUserTimeoutMs = 30000;

// Empties OpenSSL's per-thread error queue, joining its entries with "; ", so the queue is clear
// afterwards; with no pending errors the text is empty.
std::string openSslErrors()
{
    std::string text;
    while (const unsigned long code = ERR_get_error()) {
        char line[256];
        ERR_error_string_n(code, line, sizeof line);
        text += (text.empty() ? "" : "; ") + std::string(line);
    }
    return text;
}

// The buffer is sized for the larger in6_addr, so either parse fits; a host name fails both and
// answers false.
bool isIpAddress(const std::string& host)
{
    unsigned char buffer[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Connects within timeout; the descriptor stays blocking afterwards.
int connectWithin(const addrinfo& address, std::chrono::milliseconds timeout, std::string& detail)
{
    // The socket starts non-blocking so that connect returns at once (EINPROGRESS) and the wait
    // can be bounded by poll.
    const int descriptor = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                    address.ai_protocol);
    if (descriptor < 0) {
        detail = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    if (::connect(descriptor, address.ai_addr, address.ai_addrlen) != 0 && errno != EINPROGRESS) {
        detail = std::string("connect: ") + std::strerror(errno);
        ::close(descriptor);
        return -1;
    }
    // Each retry after EINTR waits the full timeout again.
    pollfd entry{descriptor, POLLOUT, 0};
    int ready;
    do
        ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    while (ready < 0 && errno == EINTR);
    // A zero poll result means the time ran out; otherwise SO_ERROR holds the outcome of the
    // connect, and a failing poll or getsockopt falls back to errno.
    int failure = 0;
    socklen_t length = sizeof failure;
    if (ready == 0)
        failure = ETIMEDOUT;
    else if (ready < 0 || ::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &failure, &length) != 0)
        failure = errno;
    if (failure != 0) {
        detail = std::string("connect: ") + std::strerror(failure);
        ::close(descriptor);
        return -1;
    }
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return descriptor;
}

// Errors about an unknown or untrusted issuer become CV_ERROR_UNKNOWN_CA; every other verification
// result, such as a host name mismatch, becomes CV_ERROR_SRV_CRT.
int verificationFailureCode(long result)
{
    switch (result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return CV_ERROR_UNKNOWN_CA;
    default:
        return CV_ERROR_SRV_CRT;
    }
}

}  // namespace

TlsConnection::~TlsConnection()
{
    close();
}

// Frees the session before its context and resets every member, so a second call does nothing.
void TlsConnection::close()
{
    if (m_ssl != nullptr)
        SSL_free(m_ssl);
    if (m_context != nullptr)
        SSL_CTX_free(m_context);
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_ssl = nullptr;
    m_context = nullptr;
    m_descriptor = -1;
}

int TlsConnection::connect(const Settings& settings, std::string& detail)
{
    // A reused object drops its previous connection first, and the cleared error queue makes
    // openSslErrors report only this attempt.
    close();
    ERR_clear_error();

    m_context = SSL_CTX_new(TLS_client_method());
    if (m_context == nullptr) {
        detail = "cannot create a TLS context: " + openSslErrors();
        return CV_ERROR_SYSTEM;
    }
    // Only TLS 1.3 is allowed, with exactly one cipher suite.
    SSL_CTX_set_min_proto_version(m_context, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(m_context, TLS1_3_VERSION);
    if (SSL_CTX_set_ciphersuites(m_context, "TLS_AES_128_GCM_SHA256") != 1) {
        detail = "cannot choose the cipher: " + openSslErrors();
        return CV_ERROR_NO_CIPHER;
    }
    SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
    // A relay that closes after its answer without a TLS close notification ends the stream
    // like one that sends it.
    SSL_CTX_set_options(m_context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Partial writes let write return after part of a buffer, which writeAll loops over and the
    // non-blocking write reports to its caller.
    SSL_CTX_set_mode(m_context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // An empty caFile means the system's default trust store is used.
    const bool trusted = settings.caFile.empty()
                             ? SSL_CTX_set_default_verify_paths(m_context) == 1
                             : SSL_CTX_load_verify_locations(m_context, settings.caFile.c_str(), nullptr) == 1;
    if (!trusted) {
        detail = "cannot read the CA file " + settings.caFile + ": " + openSslErrors();
        return CV_ERROR_INPUT_VALUE;
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(settings.port);
    if (const int failure = ::getaddrinfo(settings.host.c_str(), service.c_str(), &hints, &found); failure != 0) {
        detail = "cannot resolve " + settings.host + ": " + ::gai_strerror(failure);
        return CV_ERROR_SESSION_ERROR;
    }
    // Addresses are tried in resolver order until one connects; detail then holds the last
    // failure's text.
    for (const addrinfo* address = found; address != nullptr && m_descriptor < 0; address = address->ai_next)
        m_descriptor = connectWithin(*address, settings.timeout, detail);
    ::freeaddrinfo(found);
    if (m_descriptor < 0)
        return CV_ERROR_SESSION_ERROR;

    const int on = 1;
    if (settings.noDelay)
        ::setsockopt(m_descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (settings.keepAlive) {
        ::setsockopt(m_descriptor, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        ::setsockopt(m_descriptor, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleSeconds, sizeof kKeepIdleSeconds);
        ::setsockopt(m_descriptor, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalSeconds, sizeof kKeepIntervalSeconds);
        ::setsockopt(m_descriptor, IPPROTO_TCP, TCP_KEEPCNT, &kKeepProbes, sizeof kKeepProbes);
    }
    ::setsockopt(m_descriptor, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUserTimeoutMs, sizeof kUserTimeoutMs);
    // The set-up exchange blocks, but never longer than the time limit per call.
    const timeval limit{static_cast<time_t>(settings.timeout.count() / 1000),
                        static_cast<suseconds_t>(settings.timeout.count() % 1000 * 1000)};
    ::setsockopt(m_descriptor, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(m_descriptor, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

    m_ssl = SSL_new(m_context);
    if (m_ssl == nullptr || SSL_set_fd(m_ssl, m_descriptor) != 1) {
        detail = "cannot set up TLS: " + openSslErrors();
        return CV_ERROR_SYSTEM;
    }
    // The certificate must name the host we asked for, by DNS name or by IP address.
    if (isIpAddress(settings.host)) {
        // For an IP address no SNI name is sent; only the address is checked.
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), settings.host.c_str());
    } else {
        SSL_set_tlsext_host_name(m_ssl, settings.host.c_str());
        SSL_set1_host(m_ssl, settings.host.c_str());
    }

    const int result = SSL_connect(m_ssl);
    if (result == 1)
        return CV_ERROR_SUCCESS;
    // The verification result is checked first, so a rejected certificate gets its specific code
    // instead of the generic handshake failure.
    const int error = SSL_get_error(m_ssl, result);
    const long verification = SSL_get_verify_result(m_ssl);
    if (verification != X509_V_OK) {
        detail = std::string("certificate of ") + settings.host + " not accepted: "
                 + X509_verify_cert_error_string(verification);
        return verificationFailureCode(verification);
    }
    if (error == SSL_ERROR_SSL) {
        detail = "TLS handshake failed: " + openSslErrors();
        return CV_ERROR_SSL_HANDSHAKE;
    }
    // The peer closed, reset or went silent: a network failure, to be retried.
    detail = "connection lost during the TLS handshake";
    // errno is appended only when set, giving the system reason for a reset or a timeout.
    if (errno != 0)
        detail += std::string(": ") + std::strerror(errno);
    ERR_clear_error();
    return CV_ERROR_SESSION_ERROR;
}

// Loops until every byte is written; any failure, including a send timeout on the blocking socket,
// clears the error queue and answers false.
bool TlsConnection::writeAll(const void* data, std::size_t length)
{
    const auto* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const int written = SSL_write(m_ssl, bytes, static_cast<int>(length));
        if (written <= 0) {
            ERR_clear_error();
            return false;
        }
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

// Answers the byte count, 0 when the relay closed the stream (with or without a close
// notification, given the option set in connect), and kFailed for everything else, including a
// receive timeout.
ssize_t TlsConnection::readSome(void* buffer, std::size_t size)
{
    const int result = SSL_read(m_ssl, buffer, static_cast<int>(size));
    if (result > 0)
        return result;
    const int error = SSL_get_error(m_ssl, result);
    ERR_clear_error();
    return error == SSL_ERROR_ZERO_RETURN ? 0 : kFailed;
}

// Zero timeouts switch the blocking limits off before O_NONBLOCK is set; the answer reflects only
// whether the flag could be set.
bool TlsConnection::makeNonBlocking()
{
    const timeval none{0, 0};
    ::setsockopt(m_descriptor, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    ::setsockopt(m_descriptor, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    return ::fcntl(m_descriptor, F_SETFL, ::fcntl(m_descriptor, F_GETFL) | O_NONBLOCK) == 0;
}

// m_wantsWrite is reset on every call, so it describes only the latest read or write; when set,
// the caller must wait for the socket to become writable even to continue a read.
ssize_t TlsConnection::finish(int result)
{
    m_wantsWrite = false;
    if (result > 0)
        return result;
    switch (SSL_get_error(m_ssl, result)) {
    case SSL_ERROR_WANT_READ:
        return kWouldBlock;
    case SSL_ERROR_WANT_WRITE:
        m_wantsWrite = true;
        return kWouldBlock;
    case SSL_ERROR_ZERO_RETURN:
        return 0;
    default:
        ERR_clear_error();
        return kFailed;
    }
}

ssize_t TlsConnection::read(void* buffer, std::size_t size)
{
    return finish(SSL_read(m_ssl, buffer, static_cast<int>(size)));
}

ssize_t TlsConnection::write(const void* data, std::size_t length)
{
    const ssize_t result = finish(SSL_write(m_ssl, data, static_cast<int>(length)));
    // A write that closed nothing but answered "zero" is a failure, not the end of input.
    return result == 0 ? kFailed : result;
}

// Bytes OpenSSL has already decrypted are invisible to poll, so a caller should read them before
// waiting on the socket.
bool TlsConnection::hasBuffered() const
{
    return m_ssl != nullptr && SSL_pending(m_ssl) > 0;
}

}  // namespace velmora::relay
