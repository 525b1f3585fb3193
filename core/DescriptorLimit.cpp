/*
 * Raises the descriptor soft limit to the hard one on the first call only, then rereads the soft
 * limit, so a refused raise reports the old value.
 */
#include "core/DescriptorLimit.h"

#include <mutex>
#include <sys/resource.h>

namespace velmora {

std::size_t DescriptorLimit::raise()
{
    static std::once_flag once;
    std::call_once(once, [] {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
    rlimit limit{};
    // An unlimited or unreadable limit is reported as the largest size_t.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return static_cast<std::size_t>(-1);
    return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace velmora
