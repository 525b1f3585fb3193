#pragma once

#include <cstddef>
#include <sys/types.h>

namespace velmora {

// Where response bodies go. Streaming writers only ever see this one operation.
class OutputStream {
public:
    virtual ~OutputStream() = default;

    // Same contract as TAsyncSocket::send: bytes sent, or a negative value on error.
    virtual ssize_t write(const void* data, std::size_t count) = 0;
};

}  // namespace velmora
