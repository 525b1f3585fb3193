/*
 * Wraps one accepted TCP connection so callers read, write and close it the same way whether or
 * not it speaks TLS. An SSL stream is always built around the socket, and the tls flag chooses on
 * each call whether to go through it or straight to the TCP layer beneath.
 */
#pragma once

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <utility>

namespace velmora::relay {

// An accepted connection, plain or TLS, behind one interface: an internet client's, or a
// node's (plain only behind a proxy that ends TLS).
class AcceptedSocket {
public:
    AcceptedSocket(asio::ip::tcp::socket socket, asio::ssl::context& context, bool tls)
        : m_stream(std::move(socket), context), m_tls(tls)
    {
    }

    bool tls() const { return m_tls; }
    asio::ip::tcp::socket& tcp() { return m_stream.next_layer(); }

    // Only meaningful on a TLS connection, and it must finish before reads and writes go through
    // the TLS layer.
    template <typename Handler>
    void asyncHandshake(Handler&& handler)
    {
        m_stream.async_handshake(asio::ssl::stream_base::server, std::forward<Handler>(handler));
    }

    template <typename Buffer, typename Handler>
    void asyncReadSome(const Buffer& buffer, Handler&& handler)
    {
        if (m_tls) {
            m_stream.async_read_some(buffer, std::forward<Handler>(handler));
        } else {
            m_stream.next_layer().async_read_some(buffer, std::forward<Handler>(handler));
        }
    }

    template <typename Buffers, typename Handler>
    void asyncWrite(const Buffers& buffers, Handler&& handler)
    {
        if (m_tls) {
            asio::async_write(m_stream, buffers, std::forward<Handler>(handler));
        } else {
            asio::async_write(m_stream.next_layer(), buffers, std::forward<Handler>(handler));
        }
    }

    // Shuts down and closes the TCP layer directly, with no TLS close exchange; errors are ignored
    // so that an already reset socket still ends up closed.
    void close()
    {
        asio::error_code ignored;
        tcp().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        tcp().close(ignored);
    }

private:
    asio::ssl::stream<asio::ip::tcp::socket> m_stream;
    bool m_tls;
};

}  // namespace velmora::relay
