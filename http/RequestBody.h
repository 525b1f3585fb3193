#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/types.h>

namespace velmora {

class HttpConnection;

// Reads the body of a connection's current request: first what the receive buffer already
// holds, then the socket. Bodies framed by Content-Length are read up to that length and
// never beyond it; chunked bodies are decoded (size lines with optional extensions, data,
// CR LF, a final size of 0 and optional trailer lines).
//
// Consumption is visible to the connection: the connection's bodyRemaining falls as
// Content-Length bytes are read, and once the body is complete markBodyRead() tells the
// connection that the next request follows, so it can be kept alive. A body that fails (a
// stall longer than the idle time-out, a peer that closes, bad chunk syntax) leaves the
// connection's framing unknown, so the reader ends the connection after the answer.
class RequestBody {
public:
    // How long one read waits for the peer before the body counts as abandoned.
    static constexpr int kIdleTimeoutMs = 20 * 1000;
    // A chunk-size line or a trailer line longer than this is bad syntax.
    static constexpr std::size_t kMaxLineBytes = 4096;
    // All trailer lines of a chunked body together.
    static constexpr std::size_t kMaxTrailerBytes = 64 * 1024;

    // Bodies with less than this left are read; splicing pays off only for bulk data.
    static constexpr std::int64_t kMinSpliceBytes = 64 * 1024;

    explicit RequestBody(HttpConnection& connection, int idleTimeoutMs = kIdleTimeoutMs);
    ~RequestBody();
    RequestBody(const RequestBody&) = delete;
    RequestBody& operator=(const RequestBody&) = delete;

    // Copies up to max (> 0) body bytes to out: the count, 0 at the clean end of the body,
    // -1 once the body has failed (every later call gives -1 too).
    [[nodiscard]] std::int64_t read(char* out, std::size_t max);

    // Whether spliceTo() can move the next bytes: a Content-Length body with at least
    // kMinSpliceBytes left, none of it already in the receive buffer, on a transport the
    // kernel can splice from. Otherwise read() is the way.
    [[nodiscard]] bool canSplice();
    // Moves the next body bytes from the socket into the file open for writing at fd, at
    // its offset, without copying them through this process: the count, 0 at the end of
    // the body, -1 on failure. fileError is then the errno of a failed write to fd, or 0
    // when the body itself failed; either way the body counts as failed.
    [[nodiscard]] std::int64_t spliceTo(int fd, int& fileError);

    bool complete() const { return m_state == State::Done; }
    bool failed() const { return m_state == State::Failed; }
    // The declared length of a Content-Length body; -1 for a chunked body.
    std::int64_t declaredLength() const { return m_declaredLength; }
    // Body bytes handed out so far (decoded bytes for a chunked body).
    std::int64_t bytesRead() const { return m_bytesRead; }

private:
    enum class State { Sized, ChunkSize, ChunkData, ChunkEnd, Trailers, Done, Failed };

    std::int64_t readSized(char* out, std::size_t max);
    std::int64_t readChunked(char* out, std::size_t max);
    // Up to max bytes of content, from the buffer or (for large reads) straight from the
    // socket; never more than max, so nothing past the body is taken from the socket.
    std::int64_t readRaw(char* out, std::size_t max);
    // One CR LF terminated line without its terminator.
    bool readLine(std::string& line);
    bool waitForData();
    // Moves up to size bytes from the pipe to fd through a buffer: the count, or -1 with
    // errno set.
    ssize_t copyFromPipe(int fd, std::size_t size);
    bool fillBuffer();
    std::int64_t fail();
    void finish();

    HttpConnection& m_connection;
    const int m_idleTimeoutMs;
    State m_state;
    std::int64_t m_declaredLength = -1;
    std::int64_t m_chunkLeft = 0;
    std::int64_t m_bytesRead = 0;
    std::size_t m_trailerBytes = 0;
    // The pipe splice moves the bytes through, made on first use.
    int m_pipe[2] = {-1, -1};
    // False once the target file refused a splice; the rest then goes through a buffer.
    bool m_fileTakesSplice = true;
};

}  // namespace velmora
