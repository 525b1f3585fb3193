#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace velmora {

// Where response bodies go. Streaming writers only ever see this one operation.
class OutputStream {
public:
    virtual ~OutputStream() = default;

    // Same contract as TAsyncSocket::send: bytes sent, or a negative value on error.
    virtual ssize_t write(const void* data, std::size_t count) = 0;

    // Sends count bytes of the open file fd from offset. Streams that can hand the copy to
    // the kernel override this; the default reads and writes in pieces.
    // Returns the bytes sent, which is less than count only on failure.
    virtual std::int64_t sendFile(int fd, std::int64_t offset, std::int64_t count);

    // While held, written pieces are gathered into full packets instead of leaving one by
    // one; releasing sends what is gathered. Lets a head and a small body go out together.
    virtual void holdOutput(bool) {}
};

}  // namespace velmora
