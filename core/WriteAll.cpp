/*
 * Repeats write() until the whole view is out, advancing past partial writes and retrying on
 * EINTR.
 */
#include "core/WriteAll.h"

#include <cerrno>
#include <unistd.h>

namespace velmora {

bool writeAll(int descriptor, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        // A zero return makes no progress, so it counts as a failure.
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace velmora
