/*
 * Gives OutputStream a default sendFile that copies a file through a 64 KiB buffer with pread and
 * write.
 */
#include "http/OutputStream.h"

#include <unistd.h>

#include <algorithm>
#include <array>

namespace velmora {

std::int64_t OutputStream::sendFile(int fd, std::int64_t offset, std::int64_t count)
{
    std::array<char, 64 * 1024> chunk;
    std::int64_t sent = 0;
    while (sent < count) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(count - sent, chunk.size()));
        const ssize_t got = ::pread(fd, chunk.data(), want, offset + sent);
        // End of file, a read error or a short write ends the copy, returning what was sent so
        // far.
        if (got <= 0)
            break;
        if (write(chunk.data(), static_cast<std::size_t>(got)) != got)
            break;
        sent += got;
    }
    return sent;
}

}  // namespace velmora
