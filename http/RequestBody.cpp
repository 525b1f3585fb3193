#include "http/RequestBody.h"

#include "http/HttpConnection.h"

#include "http/TAsyncSocket.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

namespace velmora {

namespace {

// What one splice asks the pipe to take. The pipe is enlarged to this where the system
// allows, so that a bulk body moves in few calls.
constexpr std::size_t kPipeBytes = 1024 * 1024;
// The most one splice hands the file: the page cache sizes the pages it allocates for a
// write by its length, and large fresh pages can cost far more to fill than the copy.
constexpr std::size_t kFileWriteBytes = 64 * 1024;

// The size of a chunk-size line ("1A3F", "1a3f;name=value", "0"), or none when the line
// is not one. Leading zeros are allowed; more than 15 significant digits are refused, as
// no real chunk comes near 2^60 bytes and the sum could not overflow.
std::optional<std::int64_t> parseChunkSize(std::string_view line)
{
    std::size_t index = 0;
    std::int64_t size = 0;
    int significant = 0;
    while (index < line.size() && std::isxdigit(static_cast<unsigned char>(line[index]))) {
        const char digit = line[index];
        const int value = digit <= '9' ? digit - '0' : (digit | 0x20) - 'a' + 10;
        if (size != 0 || value != 0)
            ++significant;
        if (significant > 15)
            return std::nullopt;
        size = size * 16 + value;
        ++index;
    }
    if (index == 0)
        return std::nullopt;
    while (index < line.size() && (line[index] == ' ' || line[index] == '\t'))
        ++index;
    if (index < line.size() && line[index] != ';')
        return std::nullopt;
    return size;
}

}  // namespace

RequestBody::RequestBody(HttpConnection& connection, int idleTimeoutMs)
    : m_connection(connection)
    , m_idleTimeoutMs(idleTimeoutMs)
    , m_state(connection.chunked() ? State::ChunkSize : State::Sized)
{
    // A chunked body ignores any Content-Length that came with it.
    if (m_state == State::Sized) {
        m_declaredLength = m_connection.bodyRemaining();
        if (m_declaredLength <= 0)
            finish();
    }
}

RequestBody::~RequestBody()
{
    for (const int end : m_pipe) {
        if (end >= 0)
            ::close(end);
    }
}

bool RequestBody::canSplice()
{
    if (m_state != State::Sized || m_connection.bodyRemaining() < kMinSpliceBytes ||
        m_connection.receiveBuffer().count() != 0 || m_connection.socket().spliceDescriptor() < 0)
        return false;
    if (m_pipe[0] < 0) {
        if (::pipe2(m_pipe, O_CLOEXEC) != 0) {
            m_pipe[0] = m_pipe[1] = -1;
            return false;
        }
        // A smaller pipe still works, with more calls.
        (void)::fcntl(m_pipe[1], F_SETPIPE_SZ, static_cast<int>(kPipeBytes));
    }
    return true;
}

std::int64_t RequestBody::spliceTo(int fd, int& fileError)
{
    fileError = 0;
    if (m_state == State::Failed)
        return -1;
    if (m_state == State::Done)
        return 0;
    m_connection.bodyWanted();
    std::int64_t& remaining = m_connection.bodyRemaining();
    const int socket = m_connection.socket().spliceDescriptor();
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(remaining, kPipeBytes));
    ssize_t moved = 0;
    for (;;) {
        if (!waitForData())
            return fail();
        // Non-blocking, so that a wake-up without data goes back to the timed wait above.
        moved = ::splice(socket, nullptr, m_pipe[1], nullptr, want, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (moved > 0)
            break;
        if (moved == 0 || (errno != EAGAIN && errno != EINTR))
            return fail();
    }
    // The pipe is emptied into the file before the next splice fills it; after a failed
    // write the body has failed, and what is left in the pipe goes with it.
    for (auto left = static_cast<std::size_t>(moved); left > 0;) {
        const std::size_t piece = std::min(left, kFileWriteBytes);
        ssize_t written = m_fileTakesSplice ? ::splice(m_pipe[0], nullptr, fd, nullptr, piece, SPLICE_F_MOVE) : -1;
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (!m_fileTakesSplice || errno == EINVAL)) {
            // A file system that cannot take a splice gets the bytes through a buffer.
            m_fileTakesSplice = false;
            written = copyFromPipe(fd, piece);
        }
        if (written <= 0) {
            fileError = written < 0 ? errno : EIO;
            return fail();
        }
        left -= static_cast<std::size_t>(written);
    }
    remaining -= moved;
    m_bytesRead += moved;
    if (remaining == 0)
        finish();
    return moved;
}

ssize_t RequestBody::copyFromPipe(int fd, std::size_t size)
{
    char buffer[16 * 1024];
    ssize_t got = 0;
    do {
        got = ::read(m_pipe[0], buffer, std::min(size, sizeof buffer));
    } while (got < 0 && errno == EINTR);
    for (ssize_t done = 0; done < got;) {
        const ssize_t written = ::write(fd, buffer + done, static_cast<std::size_t>(got - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written;
        done += written;
    }
    return got;
}

std::int64_t RequestBody::read(char* out, std::size_t max)
{
    if (m_state == State::Failed)
        return -1;
    if (max == 0 || m_state == State::Done)
        return 0;
    m_connection.bodyWanted();
    const std::int64_t got = m_state == State::Sized ? readSized(out, max) : readChunked(out, max);
    if (got > 0)
        m_bytesRead += got;
    return got;
}

std::int64_t RequestBody::readSized(char* out, std::size_t max)
{
    std::int64_t& remaining = m_connection.bodyRemaining();
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(remaining, static_cast<std::int64_t>(max)));
    const std::int64_t got = readRaw(out, want);
    if (got <= 0)
        return fail();
    remaining -= got;
    if (remaining == 0)
        finish();
    return got;
}

std::int64_t RequestBody::readChunked(char* out, std::size_t max)
{
    std::string line;
    for (;;) {
        switch (m_state) {
        case State::ChunkSize: {
            if (!readLine(line))
                return fail();
            const std::optional<std::int64_t> size = parseChunkSize(line);
            if (!size)
                return fail();
            m_chunkLeft = *size;
            m_state = m_chunkLeft == 0 ? State::Trailers : State::ChunkData;
            break;
        }
        case State::ChunkData: {
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(m_chunkLeft, static_cast<std::int64_t>(max)));
            const std::int64_t got = readRaw(out, want);
            if (got <= 0)
                return fail();
            m_chunkLeft -= got;
            if (m_chunkLeft == 0)
                m_state = State::ChunkEnd;
            return got;
        }
        case State::ChunkEnd:
            if (!readLine(line) || !line.empty())
                return fail();
            m_state = State::ChunkSize;
            break;
        case State::Trailers:
            if (!readLine(line))
                return fail();
            if (line.empty()) {
                finish();
                return 0;
            }
            m_trailerBytes += line.size() + 2;
            if (m_trailerBytes > kMaxTrailerBytes)
                return fail();
            break;
        case State::Sized:
        case State::Done:
            return 0;
        case State::Failed:
            return -1;
        }
    }
}

std::int64_t RequestBody::readRaw(char* out, std::size_t max)
{
    ReceiveBuffer& buffer = m_connection.receiveBuffer();
    if (buffer.count() == 0) {
        if (!waitForData())
            return -1;
        // A read at least as large as the buffer could take goes straight to the caller,
        // which saves a copy for bulk data; a small one fills the buffer, so the framing
        // that follows a short chunk arrives with it instead of in further receives.
        if (max >= ReceiveBuffer::kReadLimit) {
            const ssize_t got = m_connection.socket().recv(out, max);
            return got > 0 ? got : -1;
        }
        if (buffer.fill() <= 0)
            return -1;
    }
    const std::size_t take = std::min(max, buffer.count());
    std::memcpy(out, buffer.data(), take);
    buffer.consume(take);
    return static_cast<std::int64_t>(take);
}

bool RequestBody::readLine(std::string& line)
{
    ReceiveBuffer& buffer = m_connection.receiveBuffer();
    line.clear();
    for (;;) {
        if (buffer.count() == 0 && !fillBuffer())
            return false;
        const char* data = buffer.data();
        const auto* newline = static_cast<const char*>(std::memchr(data, '\n', buffer.count()));
        if (newline != nullptr) {
            const auto length = static_cast<std::size_t>(newline - data);
            line.append(data, length);
            buffer.consume(length + 1);
            // Lines end in CR LF; a bare LF is not taken as a line end.
            if (line.empty() || line.back() != '\r')
                return false;
            line.pop_back();
            return line.size() <= kMaxLineBytes;
        }
        line.append(data, buffer.count());
        buffer.clear();
        if (line.size() > kMaxLineBytes)
            return false;
    }
}

bool RequestBody::waitForData()
{
    return m_connection.socket().waitReadable(0, m_idleTimeoutMs) == 0;
}

bool RequestBody::fillBuffer()
{
    return waitForData() && m_connection.receiveBuffer().fill() > 0;
}

std::int64_t RequestBody::fail()
{
    m_state = State::Failed;
    m_connection.closeAfterResponse();
    return -1;
}

void RequestBody::finish()
{
    m_state = State::Done;
    m_connection.markBodyRead();
}

}  // namespace velmora
