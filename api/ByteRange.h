#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

// The answer to a "Range" header for a file of a given size.
struct ByteRange {
    enum class Kind {
        Whole,          // no range, several ranges, or a form we do not serve: 200 with all bytes
        Partial,        // one satisfiable range: 206
        Unsatisfiable,  // a single range wholly past the end: 416
    };
    Kind kind = Kind::Whole;
    std::int64_t first = 0;
    std::int64_t length = 0;

    // Reads "bytes=a-b", "bytes=a-" and "bytes=-n"; a list of several ranges is served
    // whole, which is always a valid answer.
    static ByteRange parse(const std::string* header, std::int64_t size);
};

}  // namespace velmora
