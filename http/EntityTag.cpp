/*
 * Builds the quoted entity tag from a modification time and a size, both printed in hexadecimal
 * and joined by a hyphen; entityTagOf first folds stat's seconds and nanoseconds into one
 * nanosecond count.
 */
#include "http/EntityTag.h"

#include <charconv>
#include <cstdint>

namespace velmora {

std::string entityTag(std::int64_t modifiedNanoseconds, std::int64_t size)
{
    // Printed as unsigned so that times before the epoch still give plain hex digits.
    char time[24];
    const char* timeEnd = std::to_chars(time, time + sizeof time, static_cast<std::uint64_t>(modifiedNanoseconds), 16).ptr;
    char length[24];
    const char* lengthEnd = std::to_chars(length, length + sizeof length, static_cast<std::uint64_t>(size), 16).ptr;
    std::string tag;
    tag.reserve(48);
    tag += '"';
    tag.append(time, static_cast<std::size_t>(timeEnd - time));
    tag += '-';
    tag.append(length, static_cast<std::size_t>(lengthEnd - length));
    tag += '"';
    return tag;
}

std::string entityTagOf(const struct stat& status)
{
    // Example: 2 s and 5 ns with a size of 16 give 2000000005 ns, so the tag is "77359405-10".
    return entityTag(std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec, status.st_size);
}

}  // namespace velmora
