#include "http/EntityTag.h"

#include <cinttypes>
#include <cstdio>

namespace velmora {

std::string entityTag(std::int64_t modifiedNanoseconds, std::int64_t size)
{
    char tag[48];
    // Printed as unsigned so that times before the epoch still give plain hex digits.
    const int length = std::snprintf(tag, sizeof tag, "\"%" PRIx64 "-%" PRIx64 "\"",
                                     static_cast<std::uint64_t>(modifiedNanoseconds), static_cast<std::uint64_t>(size));
    return std::string(tag, static_cast<std::size_t>(length));
}

std::string entityTagOf(const struct stat& status)
{
    return entityTag(std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec, status.st_size);
}

}  // namespace velmora
