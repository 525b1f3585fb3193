#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmora {

class TAsyncSocket;

// A connection's receive area. Bytes read past one request's head stay here for the body
// reader or for the next request.
class ReceiveBuffer {
public:
    static constexpr std::size_t kCapacity = 8192;
    // A single read asks for at most this many bytes less those already held.
    static constexpr std::size_t kReadLimit = kCapacity - 128;

    explicit ReceiveBuffer(TAsyncSocket& socket) : m_socket(socket) {}

    TAsyncSocket& socket() { return m_socket; }
    const char* data() const { return m_data.data(); }
    char* data() { return m_data.data(); }
    std::size_t count() const { return m_count; }

    // Reads once from the socket behind what is held; the recv result.
    std::int64_t fill();
    // As fill(), without waiting: TAsyncSocket::kNothingYet when nothing has arrived.
    std::int64_t fillNow();
    // Drops the first n bytes, moving the rest to the front.
    void consume(std::size_t n);
    void clear();

private:
    TAsyncSocket& m_socket;
    // Left unfilled: nothing reads past m_count, and a connection that only ever receives a
    // short request then touches one page of the area, not two (500 connections: 2 MB less).
    std::array<char, kCapacity> m_data;
    std::size_t m_count = 0;
};

}  // namespace velmora
