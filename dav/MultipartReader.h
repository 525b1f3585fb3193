#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Splits a "multipart/form-data" body into its parts while it streams in, holding at most
// one buffer of it. Delimiters and part heads may be cut anywhere by the reads of the
// source: the reader keeps the unsearched tail of each buffer for the next search, so a
// delimiter that straddles two reads is still found, and a part's content is handed on
// without the CR LF that belongs to the delimiter after it.
class MultipartReader {
public:
    // Fills out with up to max bytes: the count, 0 at the end of the body, negative when the
    // body failed.
    using Source = std::function<std::int64_t(char* out, std::size_t max)>;
    // Takes a piece of a part's content; false stops the reading.
    using Sink = std::function<bool(const char* data, std::size_t size)>;

    static constexpr std::size_t kBufferBytes = 256 * 1024;
    // A part head (its header lines) longer than this makes the body malformed.
    static constexpr std::size_t kMaxHeadBytes = 16 * 1024;
    // Boundaries are at most 70 characters; a little slack for clients that overstep.
    static constexpr std::size_t kMaxBoundaryBytes = 128;

    MultipartReader(std::string_view boundary, Source source);
    MultipartReader(const MultipartReader&) = delete;
    MultipartReader& operator=(const MultipartReader&) = delete;

    enum class Next {
        Part,       // head holds the next part's header lines, each ending in CR LF
        End,        // the closing delimiter was read
        Malformed,  // no delimiter where one must be, or a head without its end
        Failed,     // the source failed or ended before the closing delimiter
    };
    // Moves on to the next part, skipping the preamble or any unread content of the
    // current part.
    [[nodiscard]] Next nextPart(std::string& head);

    enum class Content {
        Ended,    // the part's content is complete; nextPart() follows
        Stopped,  // the sink returned false
        Failed,   // the source failed or ended inside the content
    };
    // Hands the current part's content to sink, in pieces as large as the buffer allows.
    [[nodiscard]] Content readContent(const Sink& sink);

    // After the closing delimiter: reads and drops the rest of the body (the epilogue).
    // False when the source failed.
    [[nodiscard]] bool skipEpilogue();

private:
    enum class Position { BeforeFirstDelimiter, InContent, AfterDelimiter, Finished };

    // Passes everything before the next delimiter to sink and moves past the delimiter.
    Content scanToDelimiter(const Sink& sink);
    // Makes at least count unread bytes available; false when the source cannot.
    bool ensure(std::size_t count);
    // Moves the unread bytes to the front and reads once into the free space.
    bool refill();
    std::size_t unread() const { return m_end - m_begin; }
    const char* at(std::size_t offset) const { return m_buffer.data() + m_begin + offset; }

    Source m_source;
    // CR LF "--" boundary: every delimiter, the first included, since the buffer starts
    // with a CR LF of its own.
    std::string m_delimiter;
    std::vector<char> m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    bool m_sourceEnded = false;
    bool m_sourceFailed = false;
    Position m_position = Position::BeforeFirstDelimiter;
};

}  // namespace velmora
