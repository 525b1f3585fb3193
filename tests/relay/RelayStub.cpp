/*
 * Runs a TLS server on a loopback port chosen by the kernel and lets a test play the relay by
 * hand, one node connection at a time. acceptNode must succeed before any read or write, because
 * every read and write goes through the current SSL object. All reads pass through m_buffered, so
 * bytes that arrive past the point a reader wanted are not lost: readHead's byte-at-a-time reads
 * and the later frame reads share one queue. Frames are a 12-byte big-endian header followed by
 * the payload, and answerLogin and answerListen script the control exchange of a login on top of
 * readFrame and sendFrame.
 */
#include "relay/RelayStub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace velmora::testing {

RelayStub::RelayStub(const std::string& certificate, const std::string& key)
{
    // Only TLS 1.3 or newer is accepted, and a certificate or PEM key that fails to load throws,
    // so a broken test setup fails in the constructor rather than at the first handshake.
    m_context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(m_context, TLS1_3_VERSION);
    if (SSL_CTX_use_certificate_chain_file(m_context, certificate.c_str()) != 1
        || SSL_CTX_use_PrivateKey_file(m_context, key.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("stub relay: cannot load its certificate");
    // The address is zero-initialised, so its port is 0 and bind lets the kernel pick a free port,
    // which getsockname then writes back into the same struct.
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listen, 8) != 0
        || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("stub relay: cannot listen");
    // broker() builds its host:port text from this value.
    m_port = ntohs(address.sin_port);
}

RelayStub::~RelayStub()
{
    // The node's SSL object and socket go first, then the listener, then the context they were
    // made from.
    closeNode();
    ::close(m_listen);
    SSL_CTX_free(m_context);
}

// Waits up to 10 s for a connection; a timeout, a poll error or a failed accept gives false. The
// socket is closed before any byte is exchanged, so the client sees the link end before its TLS
// handshake.
bool RelayStub::acceptAndDrop()
{
    pollfd entry{m_listen, POLLIN, 0};
    if (::poll(&entry, 1, 10000) != 1)
        return false;
    const int node = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (node < 0)
        return false;
    ::close(node);
    return true;
}

bool RelayStub::acceptNode()
{
    // Drops any previous node first, so its SSL object, socket and unread bytes do not carry over
    // into the new link.
    closeNode();
    pollfd entry{m_listen, POLLIN, 0};
    if (::poll(&entry, 1, 10000) != 1)
        return false;
    m_node = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    // With a 10 s receive timeout SSL_read fails instead of blocking forever, which is what lets
    // readFrame return false when the node goes quiet.
    const timeval limit{10, 0};
    ::setsockopt(m_node, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    m_ssl = SSL_new(m_context);
    SSL_set_fd(m_ssl, m_node);
    // True only when the TLS handshake completes.
    return SSL_accept(m_ssl) == 1;
}

void RelayStub::closeNode()
{
    // Both handles are reset afterwards, so a second call finds nothing left to free.
    if (m_ssl != nullptr)
        SSL_free(m_ssl);
    if (m_node >= 0)
        ::close(m_node);
    m_ssl = nullptr;
    m_node = -1;
    m_buffered.clear();
}

bool RelayStub::readExactly(char* buffer, std::size_t length)
{
    // Reads in chunks of up to 16384 bytes until enough is held; the surplus stays queued.
    // Example: 100 bytes arrive and a 12-byte header is asked for, so 88 bytes wait for the next
    // call.
    while (m_buffered.size() < length) {
        char chunk[16384];
        const int count = SSL_read(m_ssl, chunk, sizeof chunk);
        // Close, the receive timeout and errors all end here with false; bytes already queued stay
        // queued.
        if (count <= 0)
            return false;
        m_buffered.append(chunk, static_cast<std::size_t>(count));
    }
    m_buffered.copy(buffer, length);
    m_buffered.erase(0, length);
    return true;
}

std::string RelayStub::readHead()
{
    std::string head;
    char byte;
    // Stops at the blank line, at 8192 bytes, or when a read fails, and returns whatever it has,
    // which may lack the blank line. Taking one byte at a time leaves everything after the blank
    // line queued for readFrame.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192 && readExactly(&byte, 1))
        head.push_back(byte);
    return head;
}

void RelayStub::sendRaw(const std::string& bytes)
{
    // One write whose result is not checked.
    SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size()));
}

bool RelayStub::readFrame(Frame& frame)
{
    // Header layout: byte 0 is the version, not checked here; byte 1 the type; bytes 2–3 the
    // flags; 4–7 the stream id; 8–11 the payload length, all big-endian.
    char header[12];
    if (!readExactly(header, sizeof header))
        return false;
    const std::string head(header, sizeof header);
    frame.type = static_cast<std::uint8_t>(head[1]);
    frame.flags = static_cast<std::uint16_t>(static_cast<unsigned char>(head[2]) << 8 | static_cast<unsigned char>(head[3]));
    frame.streamId = readU32(head, 4);
    // The payload is sized from the length field and filled in place; a zero length needs no
    // further read.
    frame.payload.assign(readU32(head, 8), '\0');
    return frame.payload.empty() || readExactly(frame.payload.data(), frame.payload.size());
}

bool RelayStub::readFrameOfType(std::uint8_t type, Frame& frame)
{
    // Frames of other types are read and thrown away, not answered.
    while (readFrame(frame)) {
        if (frame.type == type)
            return true;
    }
    return false;
}

void RelayStub::sendFrame(std::uint8_t type, std::uint16_t flags, std::uint32_t streamId, const std::string& payload)
{
    std::string frame;
    // Version byte 1 leads every frame. Example: sendFrame(kData, 0x1, 1, "") writes the 12 bytes
    // 01 00 00 01 00 00 00 01 00 00 00 00.
    frame.push_back(1);
    frame.push_back(static_cast<char>(type));
    frame += u16(flags) + u32(streamId) + u32(static_cast<std::uint32_t>(payload.size())) + payload;
    sendRaw(frame);
}

std::string RelayStub::answerLogin(std::uint32_t code, const std::string& address)
{
    // The request head is read and ignored; the stub answers 101 and then takes the first control
    // frame it sees as the LOGIN, returning an empty string if none arrives.
    readHead();
    sendRaw("HTTP/1.1 101 Switching Protocols\r\nUpgrade: velmora-tunnel/1\r\nConnection: Upgrade\r\n\r\n");
    Frame login;
    if (!readFrameOfType(kControl, login))
        return {};
    // LOGIN_RESULT payload: byte 2, the 32-bit code, the length-prefixed address, then
    // length-prefixed text that is empty for code 0 and "refused" for any other code.
    sendFrame(kControl, 0, 0, std::string(1, '\2') + u32(code) + text(address) + text(code == 0 ? "" : "refused"));
    return login.payload;
}

std::uint16_t RelayStub::answerListen(std::uint32_t code)
{
    Frame listen;
    // The LISTEN payload must start with byte 3 followed by a 16-bit port; a close, a short
    // payload or another leading byte gives 0 and sends no answer.
    if (!readFrameOfType(kControl, listen) || listen.payload.size() < 3 || listen.payload[0] != 3)
        return 0;
    const auto port = static_cast<std::uint16_t>(static_cast<unsigned char>(listen.payload[1]) << 8
                                                 | static_cast<unsigned char>(listen.payload[2]));
    // The answer echoes the port after byte 4, followed by the code.
    sendFrame(kControl, 0, 0, std::string(1, '\4') + u16(port) + u32(code));
    return port;
}

std::string RelayStub::u16(std::uint16_t value)
{
    // High byte first: u16(8080) is 0x1F 0x90.
    return {static_cast<char>(value >> 8), static_cast<char>(value)};
}

std::string RelayStub::u32(std::uint32_t value)
{
    // Two u16 halves, high half first: u32(1) is 00 00 00 01.
    return u16(static_cast<std::uint16_t>(value >> 16)) + u16(static_cast<std::uint16_t>(value));
}

std::string RelayStub::text(const std::string& value)
{
    return u16(static_cast<std::uint16_t>(value.size())) + value;
}

std::uint32_t RelayStub::readU32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    // Big-endian; the caller must make sure four bytes exist from at onward, since nothing here
    // checks the size.
    for (std::size_t index = 0; index < 4; ++index)
        value = value << 8 | static_cast<unsigned char>(bytes[at + index]);
    return value;
}

}  // namespace velmora::testing
