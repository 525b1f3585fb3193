#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <sys/types.h>

namespace velmora::relay {

// One TLS 1.3 client connection over TCP, verified against the system's store or a CA file.
// Blocking with a time limit while the link is set up (connect()), non-blocking once the
// I/O thread takes it over (makeNonBlocking()). Owns the socket and the OpenSSL objects.
class TlsConnection {
public:
    struct Settings {
        std::string host;
        std::uint16_t port = 0;
        std::string caFile;  // empty: the system's store
        bool noDelay = true;
        bool keepAlive = true;
        std::chrono::milliseconds timeout{10000};
    };

    // Outcome of a non-blocking read or write.
    static constexpr ssize_t kWouldBlock = -2;
    static constexpr ssize_t kFailed = -1;

    TlsConnection() = default;
    ~TlsConnection();
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    // Resolves, connects and completes the handshake with verification. 0, or the relay
    // error code of the failure: CV_ERROR_SESSION_ERROR for anything on the network (name
    // not found, refused, time-out, reset), CV_ERROR_UNKNOWN_CA for a certificate no trusted
    // CA signed, CV_ERROR_SRV_CRT for one that is otherwise wrong (name, dates),
    // CV_ERROR_SSL_HANDSHAKE for a peer that does not speak TLS 1.3 with the cipher,
    // CV_ERROR_INPUT_VALUE for a CA file that cannot be read. detail says more for the log.
    [[nodiscard]] int connect(const Settings& settings, std::string& detail);

    // Blocking use within the connect time limit: every byte, or false.
    [[nodiscard]] bool writeAll(const void* data, std::size_t length);
    // Blocking use: at least one byte; 0 at the end of the stream; kFailed on failure or
    // when the time limit passed.
    ssize_t readSome(void* buffer, std::size_t size);

    // From here on reads and writes never block: they may answer kWouldBlock.
    [[nodiscard]] bool makeNonBlocking();
    ssize_t read(void* buffer, std::size_t size);
    ssize_t write(const void* data, std::size_t length);
    // True when OpenSSL holds decrypted bytes that poll cannot see.
    bool hasBuffered() const;
    // True when the last read or write that would block waits for the socket to be writable.
    bool wantsWrite() const { return m_wantsWrite; }

    int descriptor() const { return m_descriptor; }
    // Closes the TCP connection at once, without a TLS close notification.
    void close();

private:
    ssize_t finish(int result);

    int m_descriptor = -1;
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    bool m_wantsWrite = false;
};

}  // namespace velmora::relay
