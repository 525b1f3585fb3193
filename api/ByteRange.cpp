/*
 * Turns a Range header into the single span of a file to send, and falls back to the whole file
 * for anything it does not read.
 */
#include "api/ByteRange.h"

#include "core/Text.h"

#include <algorithm>

namespace velmora {

namespace {

std::optional<std::int64_t> parseCount(const std::string& text)
{
    // At most 18 digits keeps stoll below its overflow; signs, spaces and empty text are refused.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoll(text);
}

}  // namespace

ByteRange ByteRange::parse(const std::string* header, std::int64_t size)
{
    ByteRange whole{Kind::Whole, 0, size};
    if (!header)
        return whole;
    const std::string value = text::trim(*header);
    if (value.rfind("bytes=", 0) != 0)
        return whole;
    const std::string spec = text::trim(value.substr(6));
    if (spec.find(',') != std::string::npos)
        return whole;
    const auto dash = spec.find('-');
    if (dash == std::string::npos)
        return whole;
    const std::string startText = text::trim(spec.substr(0, dash));
    const std::string endText = text::trim(spec.substr(dash + 1));

    if (startText.empty()) {
        const auto suffix = parseCount(endText);
        if (!suffix)
            return whole;
        // "bytes=-0", or any suffix of an empty file, selects no byte.
        if (*suffix == 0 || size == 0)
            return {Kind::Unsatisfiable, 0, 0};
        const std::int64_t length = std::min(*suffix, size);
        // For size 1000, "bytes=-300" gives first 700 and length 300; a suffix longer than the
        // file takes all of it.
        return {Kind::Partial, size - length, length};
    }
    const auto start = parseCount(startText);
    if (!start)
        return whole;
    std::int64_t last = size - 1;
    if (!endText.empty()) {
        const auto end = parseCount(endText);
        if (!end || *end < *start)
            return whole;
        // For size 1000, "bytes=500-2000" clamps last to 999, so the length is 500.
        last = std::min(*end, size - 1);
    }
    // For size 1000, "bytes=1000-" starts past the end and gets 416.
    if (*start >= size)
        return {Kind::Unsatisfiable, 0, 0};
    return {Kind::Partial, *start, last - *start + 1};
}

}  // namespace velmora
