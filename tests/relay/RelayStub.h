#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <string>

namespace velmora::testing {

// A relay that a test scripts by hand: a TLS listener on loopback that takes one node at a
// time and lets the test read and write raw frames, so that the client library can be
// driven through every answer a relay may give, including wrong ones.
class RelayStub {
public:
    struct Frame {
        std::uint8_t type = 0;
        std::uint16_t flags = 0;
        std::uint32_t streamId = 0;
        std::string payload;
    };
    enum : std::uint8_t { kData = 0, kWindow = 1, kPing = 2, kPong = 3, kGoAway = 4, kControl = 5, kOpen = 6 };

    RelayStub(const std::string& certificate, const std::string& key);
    ~RelayStub();
    RelayStub(const RelayStub&) = delete;
    RelayStub& operator=(const RelayStub&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string broker() const { return "127.0.0.1:" + std::to_string(m_port); }

    // Takes the node's connection (within 10 s) and completes the TLS handshake.
    bool acceptNode();
    // Takes the connection and closes it before any TLS.
    bool acceptAndDrop();
    // The opening request head, through its blank line.
    std::string readHead();
    void sendRaw(const std::string& bytes);
    // Blocks up to 10 s; false when the node closed or nothing came.
    bool readFrame(Frame& frame);
    // Reads frames until one of type arrives, answering nothing; false on close.
    bool readFrameOfType(std::uint8_t type, Frame& frame);
    void sendFrame(std::uint8_t type, std::uint16_t flags, std::uint32_t streamId, const std::string& payload);
    // The whole opening of a login: 101, the LOGIN frame (returned), the LOGIN_RESULT.
    std::string answerLogin(std::uint32_t code, const std::string& address = "https://relay.test:8443/node/");
    // Answers the node's next LISTEN with code; the port it asked for.
    std::uint16_t answerListen(std::uint32_t code = 0);
    void closeNode();

    static std::string u16(std::uint16_t value);
    static std::string u32(std::uint32_t value);
    static std::string text(const std::string& value);
    static std::uint32_t readU32(const std::string& bytes, std::size_t at);

private:
    bool readExactly(char* buffer, std::size_t length);

    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    int m_listen = -1;
    int m_node = -1;
    std::uint16_t m_port = 0;
    std::string m_buffered;
};

}  // namespace velmora::testing
