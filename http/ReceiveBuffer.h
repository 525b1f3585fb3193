#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace velmora {

class TAsyncSocket;

// A connection's receive area. Bytes read past one request's head stay here for the body
// reader or for the next request. The area exists only while something is being received:
// a connection waiting for its next request hands it back, so that thousands of idle
// keep-alive connections hold no 8 KiB each.
class ReceiveBuffer {
public:
    static constexpr std::size_t kCapacity = 8192;
    // A single read asks for at most this many bytes less those already held.
    static constexpr std::size_t kReadLimit = kCapacity - 128;

    explicit ReceiveBuffer(TAsyncSocket& socket) : m_socket(socket) {}

    TAsyncSocket& socket() { return m_socket; }
    // Valid while count() > 0.
    const char* data() const { return m_data.get(); }
    char* data() { return m_data.get(); }
    std::size_t count() const { return m_count; }

    // Reads once from the socket behind what is held; the recv result.
    std::int64_t fill();
    // As fill(), without waiting: TAsyncSocket::kNothingYet when nothing has arrived.
    std::int64_t fillNow();
    // Drops the first n bytes, moving the rest to the front.
    void consume(std::size_t n);
    void clear();
    // Frees the area when it holds nothing; the next read takes a new one.
    void release();

private:
    // Taken when a read needs it. Left unfilled: nothing reads past m_count, and a short
    // request touches one page of the area, not two.
    char* area();

    TAsyncSocket& m_socket;
    std::unique_ptr<char[]> m_data;
    std::size_t m_count = 0;
};

}  // namespace velmora
