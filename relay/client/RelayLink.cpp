/*
 * Runs the node's single multiplexed link to the relay. logIn does the login exchange on the
 * caller's thread, then starts an I/O thread (run) that drives the TLS connection, flushes queued
 * frames and dispatches incoming ones. Application threads call listen, accept, send, recv,
 * shutdown and release. These take m_mutex, change Stream and Listener state, queue frames in
 * m_control or m_data and wake the I/O thread through the eventfd m_wake, then wait on condition
 * variables the I/O thread notifies. die marks the link dead once, wakes every waiter and raises
 * every readiness signal, after which calls fail with CV_ERROR_DISCONN.
 */
#include "relay/client/RelayLink.h"

#include "relay/client/CorvaneError.h"
#include "relay/protocol/ControlMessage.h"
#include "relay/protocol/FrameDecoder.h"
#include "relay/protocol/FramePayloads.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace velmora::relay {

namespace {

// The output is refilled from the queues up to this size, and the queues of data hold at
// most this much more before senders wait.
constexpr std::size_t kOutputBatch = 256 * 1024;
// Only data frames count against this cap; control frames queue without a limit.
constexpr std::size_t kMaxQueuedData = 4 * 1024 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;
// The I/O thread looks at the clocks of liveness at least this often.
constexpr int kLivenessCheckMs = 200;

// Builds one complete frame, header and payload, as a string ready to queue.
std::string frameBytes(FrameType type, std::uint16_t flags, std::uint32_t streamId, std::string_view payload)
{
    std::string out;
    out.reserve(kFrameHeaderSize + payload.size());
    appendFrame(out, type, flags, streamId, payload);
    return out;
}

std::string goAwayBytes(std::uint32_t code, std::string reason)
{
    return frameBytes(FrameType::GoAway, 0, 0, encodeGoAway(GoAway{code, std::move(reason)}));
}

}  // namespace

RelayLink::RelayLink(std::unique_ptr<TlsConnection> connection)
    : m_connection(std::move(connection))
    , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

RelayLink::~RelayLink()
{
    // logOut queues the GoAway if the link is still up and joins the I/O thread before the members
    // it uses are destroyed.
    logOut();
    if (m_wake >= 0)
        ::close(m_wake);
}

int RelayLink::logIn(std::unique_ptr<TlsConnection> connection, std::string leftover, const Login& login,
                     std::function<void()> onDeath, std::shared_ptr<RelayLink>& link, std::string& relayAddress,
                     std::string& detail)
{
    // The login frame is written while the connection is still blocking, and the answer is read
    // the same way, before any I/O thread exists.
    const std::string request = frameBytes(
        FrameType::Control, 0, 0,
        encodeControl(LoginMessage{login.account, login.password, login.clientId, login.mode, login.options}));
    // The login's round trip seeds m_roundTrip until the first pong replaces it.
    const auto asked = Clock::now();
    if (!connection->writeAll(request.data(), request.size())) {
        detail = "connection lost while logging in";
        return CV_ERROR_SESSION_ERROR;
    }

    // Bytes that arrived with the 101 answer are parsed first; offset moves past parsed frames
    // without erasing them.
    std::string input = std::move(leftover);
    std::size_t offset = 0;
    char buffer[4096];
    for (;;) {
        const FrameParse parsed = parseFrame(std::string_view(input).substr(offset));
        if (parsed.status == FrameParse::Status::Malformed) {
            detail = std::string("the relay sent a malformed frame while logging in: ")
                     + describeFrameFault(parsed.fault);
            return CV_ERROR_SRV_INNTERNALERR;
        }
        if (parsed.status == FrameParse::Status::NeedMore) {
            const ssize_t count = connection->readSome(buffer, sizeof buffer);
            if (count <= 0) {
                detail = "connection lost before the relay answered the login";
                return CV_ERROR_SESSION_ERROR;
            }
            input.append(buffer, static_cast<std::size_t>(count));
            continue;
        }
        offset += parsed.length;
        // A GoAway during login carries the relay's reason code; code 0 or an undecodable payload
        // becomes CV_ERROR_SESSION_ERROR.
        if (parsed.type == FrameType::GoAway) {
            const auto goAway = decodeGoAway(parsed.payload);
            const std::uint32_t code = goAway ? goAway->code : 0;
            detail = "the relay ended the link while logging in";
            if (goAway && !goAway->reason.empty())
                detail += ": " + goAway->reason;
            return code == 0 ? CV_ERROR_SESSION_ERROR : static_cast<int>(code);
        }
        // Frames other than Control and GoAway, such as an early ping, are skipped while waiting
        // for the answer.
        if (parsed.type != FrameType::Control)
            continue;
        const auto message = decodeControl(parsed.payload);
        const auto* result = message ? std::get_if<LoginResultMessage>(&*message) : nullptr;
        if (result == nullptr) {
            detail = "the relay's login answer is malformed";
            return CV_ERROR_SRV_INNTERNALERR;
        }
        if (result->code != 0) {
            detail = "the relay refused the login" + (result->message.empty() ? "" : ": " + result->message);
            // The relay's non-zero result code is returned directly as the error code.
            return static_cast<int>(result->code);
        }
        relayAddress = result->address;
        break;
    }

    // The I/O thread depends on kWouldBlock from read and write, so the connection must be
    // non-blocking before the thread starts.
    if (!connection->makeNonBlocking()) {
        detail = "cannot switch the link to non-blocking";
        return CV_ERROR_SYSTEM;
    }
    std::shared_ptr<RelayLink> created(new RelayLink(std::move(connection)));
    created->m_onDeath = std::move(onDeath);
    created->m_windowTuning = login.windowTuning;
    created->m_liveness = login.liveness;
    // Kept at no less than 100 µs, even when the exchange measured faster.
    created->m_roundTrip =
        std::max(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - asked),
                 std::chrono::microseconds(100));
    // Bytes after the login answer are the first frames of the running link.
    created->m_input = input.substr(offset);
    // The thread holds a raw pointer; the destructor joins it through logOut.
    created->m_thread = std::thread([raw = created.get()] { raw->run(); });
    link = std::move(created);
    return CV_ERROR_SUCCESS;
}

void RelayLink::logOut()
{
    {
        std::lock_guard lock(m_mutex);
        // Only the first logOut on a live link queues the GoAway; later calls only join.
        if (!m_dead && !m_loggingOut) {
            m_loggingOut = true;
            m_logOutAsked = Clock::now();
            m_control.push_back(goAwayBytes(0, "log-out"));
            wake();
        }
    }
    // Joining from the I/O thread itself, as from the death callback, would fail, so it is skipped
    // there.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

bool RelayLink::alive() const
{
    std::lock_guard lock(m_mutex);
    return !m_dead;
}

int RelayLink::endCode() const
{
    std::lock_guard lock(m_mutex);
    return m_endCode;
}

void RelayLink::wake()
{
    // m_wakePending folds many wakes into one eventfd write until the I/O thread drains it.
    // Callers hold m_mutex, as the I/O thread does when it clears the flag.
    if (m_wakePending)
        return;
    m_wakePending = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof one);
}

void RelayLink::queueControl(FrameType type, std::uint16_t flags, std::uint32_t streamId, std::string_view payload)
{
    // Nothing is queued on a dead link; die has already emptied the queues.
    if (m_dead)
        return;
    m_control.push_back(frameBytes(type, flags, streamId, payload));
    wake();
}

void RelayLink::queueData(std::uint16_t flags, std::uint32_t streamId, const char* data, std::size_t length)
{
    if (m_dead)
        return;
    std::string frame = frameBytes(FrameType::Data, flags, streamId, std::string_view(data, length));
    // Counted at full frame size, header included, so the queue cap covers headers too.
    m_queuedDataBytes += frame.size();
    m_data.push_back(std::move(frame));
    wake();
}

void RelayLink::die(int code)
{
    if (m_dead)
        return;
    // The first code sticks. Queued frames are dropped unsent, and every stream, pending stream
    // and listener signal is raised so pollers wake. changed and m_answered wake threads blocked
    // in send, recv and listen.
    m_dead = true;
    m_endCode = code;
    m_control.clear();
    m_data.clear();
    m_queuedDataBytes = 0;
    for (auto& [id, stream] : m_streams) {
        stream->lastError = CV_ERROR_DISCONN;
        stream->ready.raise();
        stream->changed.notify_all();
    }
    for (auto& [port, listener] : m_listeners) {
        for (auto& pending : listener->pending)
            pending->ready.raise();
        listener->ready.raise();
    }
    m_answered.notify_all();
}

void RelayLink::run()
{
    {
        // The login's round trip includes the relay's password check; a ping measures the
        // link itself, which is what the stream windows are tuned by.
        std::lock_guard lock(m_mutex);
        m_pingSent = Clock::now();
        // Sent with payload 0; its pong sets m_roundTrip from m_pingSent.
        queueControl(FrameType::Ping, 0, 0, encodePing(0));
    }
    bool goOn = true;
    while (goOn) {
        const auto now = Clock::now();
        // Output is flushed first on each turn, so frames queued since the last poll go out before
        // the thread sleeps.
        goOn = flushOutput(now);
        bool stopping;
        {
            std::lock_guard lock(m_mutex);
            // A log-out ends cleanly once both queues are empty and the last batch is fully
            // written; die with success then ends the loop.
            stopping = m_loggingOut && m_control.empty() && m_data.empty();
            if (m_dead)
                goOn = false;
        }
        if (!goOn)
            break;
        if (stopping && m_outputOffset == m_output.size()) {
            std::lock_guard lock(m_mutex);
            die(CV_ERROR_SUCCESS);
            break;
        }

        pollfd waits[2] = {{m_connection->descriptor(), POLLIN, 0}, {m_wake, POLLIN, 0}};
        // POLLOUT is asked for only while bytes wait or the TLS layer reports that it must write.
        if (m_outputOffset < m_output.size() || m_connection->wantsWrite())
            waits[0].events |= POLLOUT;
        // TLS may hold decrypted bytes that poll cannot see on the socket, and then the poll only
        // samples. Otherwise it sleeps at most kLivenessCheckMs, so the liveness clocks are still
        // checked.
        const int timeout = m_connection->hasBuffered() ? 0 : kLivenessCheckMs;
        const int ready = ::poll(waits, 2, timeout);
        if (ready < 0 && errno != EINTR) {
            std::lock_guard lock(m_mutex);
            die(CV_ERROR_DISCONN);
            break;
        }
        // Draining the eventfd resets its counter, and clearing m_wakePending under the lock lets
        // the next wake write again.
        if (ready > 0 && waits[1].revents != 0) {
            std::uint64_t count;
            [[maybe_unused]] const auto read = ::read(m_wake, &count, sizeof count);
            std::lock_guard lock(m_mutex);
            m_wakePending = false;
        }
        const auto after = Clock::now();
        if (m_connection->hasBuffered() || (ready > 0 && waits[0].revents != 0))
            goOn = readInput(after);

        std::lock_guard lock(m_mutex);
        if (!goOn || m_dead)
            break;
        // A log-out that the relay never lets finish ends after kLogOutWait anyway.
        if (m_loggingOut && after - m_logOutAsked >= kLogOutWait) {
            die(CV_ERROR_SUCCESS);
            break;
        }
        // Nothing received for deadAfter ends the link as disconnected.
        if (after - m_lastReceived >= m_liveness.deadAfter) {
            die(CV_ERROR_DISCONN);
            break;
        }
        // Output that has made no progress for sendStall also ends the link; m_outputStalledSince
        // is reset whenever a write succeeds or the output empties.
        if (m_outputStalledSince != Clock::time_point{} && after - m_outputStalledSince >= m_liveness.sendStall) {
            die(CV_ERROR_DISCONN);
            break;
        }
        // A ping goes out only when the link has been silent for pingAfter and no ping was sent
        // within pingAfter, so a silent link gets one ping per interval; the payload is the clock
        // count.
        if (after - m_lastReceived >= m_liveness.pingAfter && after - m_lastPing >= m_liveness.pingAfter) {
            m_lastPing = after;
            m_pingSent = after;
            queueControl(FrameType::Ping, 0, 0,
                         encodePing(static_cast<std::uint64_t>(after.time_since_epoch().count())));
        }
    }
    {
        std::lock_guard lock(m_mutex);
        // Every exit from the loop passes here. die does nothing if the link is already dead, so
        // the code set earlier is kept, and the death callback runs after the connection is
        // closed.
        die(CV_ERROR_DISCONN);
    }
    m_connection->close();
    if (m_onDeath)
        m_onDeath();
}

// Writes m_output until it is all sent or the connection would block; returns false only when the
// connection failed.
bool RelayLink::flushOutput(Clock::time_point now)
{
    for (;;) {
        // A fully written batch is refilled under the lock; between refills only the I/O thread
        // touches m_output.
        if (m_outputOffset == m_output.size()) {
            m_output.clear();
            m_outputOffset = 0;
            std::lock_guard lock(m_mutex);
            // Control frames overtake queued data: they are taken first at every refill.
            while (!m_control.empty() && m_output.size() < kOutputBatch) {
                m_output += m_control.front();
                m_control.pop_front();
            }
            bool freed = false;
            // Data fills the rest of the batch. The size is checked before each append, so one
            // frame can push the batch past kOutputBatch.
            while (!m_data.empty() && m_output.size() < kOutputBatch) {
                m_output += m_data.front();
                m_queuedDataBytes -= m_data.front().size();
                m_data.pop_front();
                freed = true;
            }
            if (freed) {
                // Senders waiting for room in the queue may go on.
                for (auto& [id, stream] : m_streams)
                    stream->changed.notify_all();
            }
            // Nothing left to send, so the output is not stalled.
            if (m_output.empty()) {
                m_outputStalledSince = {};
                return true;
            }
        }
        const ssize_t written =
            m_connection->write(m_output.data() + m_outputOffset, m_output.size() - m_outputOffset);
        if (written == TlsConnection::kWouldBlock) {
            // The stall clock starts at the first blocked write and keeps running across later
            // blocked ones.
            if (m_outputStalledSince == Clock::time_point{})
                m_outputStalledSince = now;
            return true;
        }
        // Zero or any error other than would-block ends the link.
        if (written <= 0)
            return false;
        m_outputOffset += static_cast<std::size_t>(written);
        m_outputStalledSince = {};
    }
}

// Returns false when the connection ended, the input was malformed or a frame killed the link;
// true otherwise.
bool RelayLink::readInput(Clock::time_point now)
{
    char buffer[kReadChunk];
    for (;;) {
        // Reads until TLS would block; a count of 0 or below means the connection ended.
        const ssize_t count = m_connection->read(buffer, sizeof buffer);
        if (count == TlsConnection::kWouldBlock)
            break;
        if (count <= 0)
            return false;
        m_input.append(buffer, static_cast<std::size_t>(count));
        m_lastReceived = now;
        // Past four read chunks of input, reading pauses for dispatch; hasBuffered or the next
        // poll brings the loop back for the rest.
        if (m_input.size() > 4 * kReadChunk)
            break;  // dispatch before reading on, so the input stays small
    }
    std::size_t offset = 0;
    std::lock_guard lock(m_mutex);
    for (;;) {
        // Frames are parsed in place with a moving offset, and the consumed prefix is erased once
        // at the end.
        const FrameParse parsed = parseFrame(std::string_view(m_input).substr(offset));
        if (parsed.status == FrameParse::Status::NeedMore)
            break;
        if (parsed.status == FrameParse::Status::Malformed) {
            // Said, not waited for, and only between frames: the link ends now either way.
            if (m_outputOffset == m_output.size()) {
                // The GoAway is written straight to the connection, and only when no batch is half
                // written, so it cannot land inside another frame's bytes.
                const std::string goodbye = goAwayBytes(CV_ERROR_SRV_INNTERNALERR, describeFrameFault(parsed.fault));
                [[maybe_unused]] const auto written = m_connection->write(goodbye.data(), goodbye.size());
            }
            die(CV_ERROR_DISCONN);
            return false;
        }
        offset += parsed.length;
        dispatch(parsed);
        // A frame such as GoAway may have killed the link, so parsing stops at once.
        if (m_dead)
            return false;
    }
    m_input.erase(0, offset);
    return true;
}

void RelayLink::dispatch(const FrameParse& frame)
{
    switch (frame.type) {
    case FrameType::Data:
        onData(frame);
        break;
    case FrameType::Window: {
        const auto found = m_streams.find(frame.streamId);
        const auto increment = decodeWindow(frame.payload);
        // Window frames for unknown streams, with an undecodable increment or with the reset flag
        // are ignored.
        if (found == m_streams.end() || !increment || (frame.flags & kFlagRst))
            break;
        Stream& stream = *found->second;
        // The credit grows by the increment, and senders waiting for credit check again.
        stream.sendCredit += *increment;
        stream.changed.notify_all();
        break;
    }
    case FrameType::Ping:
        // The ping payload is echoed back unchanged.
        queueControl(FrameType::Pong, 0, 0, frame.payload);
        break;
    case FrameType::Pong:
        // Only the first pong after this node's own ping updates the round trip; clearing
        // m_pingSent makes later pongs leave it alone.
        if (m_pingSent != Clock::time_point{}) {
            m_roundTrip = std::max(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_pingSent),
                                   std::chrono::microseconds(100));
            m_pingSent = {};
        }
        break;
    case FrameType::GoAway: {
        const auto goAway = decodeGoAway(frame.payload);
        const std::uint32_t code = goAway ? goAway->code : 0;
        // A draining relay opens no more streams but lets the open ones finish, then closes
        // the link; anything else ends the link now.
        if (code == CV_ERROR_MAINTENANCE) {
            m_draining = true;
            break;
        }
        die(code == 0 ? CV_ERROR_DISCONN : static_cast<int>(code));
        break;
    }
    case FrameType::Control:
        onControl(frame);
        break;
    case FrameType::Open:
        onOpen(frame);
        break;
    }
}

// Turns the relay's OPEN into a stream queued on the listener of its port, or refuses it.
void RelayLink::onOpen(const FrameParse& frame)
{
    const auto open = decodeOpen(frame.payload);
    const auto found = open ? m_listeners.find(open->port) : m_listeners.end();
    // Refused with a reset Window frame when the payload is bad, the relay is draining, the id is
    // already in use, or the port lacks a listening, unshut listener with room in its backlog.
    if (!open || m_draining || m_streams.count(frame.streamId) != 0 || found == m_listeners.end()
        || !found->second->listening || found->second->shut
        || found->second->pending.size() >= found->second->backlog) {
        queueControl(FrameType::Window, kFlagRst, frame.streamId, encodeWindow(0));
        return;
    }
    auto stream = std::make_shared<Stream>();
    stream->id = frame.streamId;
    stream->port = open->port;
    // Stored in network order, because Accept copies it into sockaddr_in unconverted.
    stream->peerAddress = htonl(open->peerAddress);
    stream->peerPort = open->peerPort;
    m_streams.emplace(stream->id, stream);
    found->second->pending.push_back(stream);
    // Raises the listener's signal so selectors waiting to accept wake.
    found->second->ready.raise();
    // Accepting is silent: the OPEN already granted both sides their initial credit, so the
    // request head the relay sends right behind it needs no round trip.
}

void RelayLink::onData(const FrameParse& frame)
{
    const auto found = m_streams.find(frame.streamId);
    if (found == m_streams.end()) {
        // A stream the node has let go of: tell the relay once, and never answer a reset.
        if ((frame.flags & kFlagRst) == 0)
            queueControl(FrameType::Data, kFlagRst, frame.streamId, {});
        return;
    }
    Stream& stream = *found->second;
    if (frame.flags & kFlagRst) {
        stream.resetReceived = true;
    } else {
        const auto length = static_cast<std::uint32_t>(frame.payload.size());
        // Each data byte spends relay credit: with credit 1000, a 1200-byte payload resets the
        // stream.
        if (length > stream.relayCredit) {
            // The relay overran its credit: the stream cannot be trusted any more.
            stream.resetReceived = true;
            queueControl(FrameType::Data, kFlagRst, stream.id, {});
        } else {
            stream.relayCredit -= length;
            if (stream.readShut || stream.released) {
                creditRead(stream, length);  // dropped unread, so the relay is not held up
            } else {
                // A buffer read to the end is emptied before appending, so it does not keep
                // consumed bytes.
                if (stream.readOffset > 0 && stream.readOffset == stream.received.size()) {
                    stream.received.clear();
                    stream.readOffset = 0;
                }
                stream.received.append(frame.payload);
            }
        }
        // FIN may arrive together with data; it is noted after the payload is stored.
        if (frame.flags & kFlagFin)
            stream.finReceived = true;
    }
    updateReadiness(stream);
    stream.changed.notify_all();
    if (stream.released && (stream.finReceived || stream.resetReceived))
        m_streams.erase(found);
}

void RelayLink::onControl(const FrameParse& frame)
{
    const auto message = decodeControl(frame.payload);
    if (const auto* result = message ? std::get_if<ListenResultMessage>(&*message) : nullptr) {
        // The answer is recorded per port for the listen() call waiting on m_answered.
        m_listenAnswers[result->port] = result->code;
        // Listening starts here, on the I/O thread: the relay may open a stream right behind
        // its answer (a request that waited for this node), before the caller of listen()
        // has woken up.
        const auto found = m_listeners.find(result->port);
        if (result->code == 0 && found != m_listeners.end())
            found->second->listening = true;
        m_answered.notify_all();
    }
}

bool RelayLink::readable(const Stream& stream) const
{
    // Readable means recv has something to return without waiting: data, the end, a reset, a shut
    // read side, or a dead link.
    return stream.readOffset < stream.received.size() || stream.finReceived || stream.resetReceived
           || stream.readShut || m_dead;
}

void RelayLink::updateReadiness(Stream& stream)
{
    stream.ready.set(readable(stream));
}

// Counts bytes read and grants the relay more credit in batches, growing the window when tuning
// allows.
void RelayLink::creditRead(Stream& stream, std::size_t count)
{
    stream.unacknowledged += static_cast<std::uint32_t>(count);
    // Credit goes back in batches: with a window of 65536, only once 32768 unacknowledged bytes
    // have built up. After a FIN or reset no more credit is sent.
    if (stream.unacknowledged < stream.window / 2 || stream.finReceived || stream.resetReceived)
        return;
    std::uint32_t increment = stream.unacknowledged;
    const auto now = Clock::now();
    // Half a window read within two round trips: the window, not the network, limits the
    // stream, so it doubles (up to the cap).
    if (m_windowTuning && stream.window < kMaxWindow && now - stream.lastUpdate < 2 * m_roundTrip) {
        // With a window of 65536 and 32768 read quickly, the increment is 32768 + 65536 and the
        // window becomes 131072.
        increment += stream.window;
        stream.window *= 2;
    }
    stream.lastUpdate = now;
    stream.unacknowledged = 0;
    // relayCredit rises by exactly what is granted, so onData can check the relay's sends against
    // it.
    stream.relayCredit += increment;
    queueControl(FrameType::Window, 0, stream.id, encodeWindow(increment));
}

std::shared_ptr<RelayLink::Listener> RelayLink::listen(std::uint16_t port, std::size_t backlog, int& error)
{
    std::unique_lock lock(m_mutex);
    if (m_dead) {
        error = CV_ERROR_DISCONN;
        return nullptr;
    }
    if (port != 80 && port != 8080) {
        error = CV_ERROR_INPUT_VALUE;
        return nullptr;
    }
    if (m_listeners.count(port) != 0) {
        error = CV_ERROR_DUP_PORT;
        return nullptr;
    }
    auto listener = std::make_shared<Listener>();
    listener->port = port;
    // The queue length is at least kAcceptQueue, whatever backlog says.
    listener->backlog = std::max(backlog, kAcceptQueue);
    m_listeners.emplace(port, listener);
    // A stale answer for this port from an earlier listen is cleared, so the wait sees only the
    // new one.
    m_listenAnswers.erase(port);
    queueControl(FrameType::Control, 0, 0, encodeControl(ListenMessage{port}));
    // The mutex is released while waiting; the I/O thread records the answer in onControl and may
    // mark the listener as listening before this wakes.
    const bool answered = m_answered.wait_for(lock, kAnswerWait, [&] { return m_dead || m_listenAnswers.count(port); });
    // On death, timeout or refusal the listener is removed again, so the port can be listened on
    // later; after a refusal the error is the relay's code.
    if (m_dead || !answered || m_listenAnswers[port] != 0) {
        error = m_dead ? CV_ERROR_DISCONN : !answered ? CV_ERROR_TIMEOUT : static_cast<int>(m_listenAnswers[port]);
        m_listeners.erase(port);
        return nullptr;
    }
    listener->listening = true;
    return listener;
}

void RelayLink::closeListener(Listener& listener)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_listeners.find(listener.port);
    // The identity check keeps a stale listener from removing a newer listener on the same port.
    if (found == m_listeners.end() || found->second.get() != &listener)
        return;
    // Only a listener the relay accepted needs an unlisten.
    if (listener.listening) {
        queueControl(FrameType::Control, 0, 0, encodeControl(UnlistenMessage{listener.port}));
    }
    listener.listening = false;
    // Streams still waiting to be accepted are reset and dropped, since nothing will take them.
    for (auto& pending : listener.pending) {
        queueControl(FrameType::Data, kFlagRst, pending->id, {});
        m_streams.erase(pending->id);
    }
    listener.pending.clear();
    m_listeners.erase(found);
}

void RelayLink::shutdownListener(Listener& listener)
{
    std::lock_guard lock(m_mutex);
    // A shut listener stays readable so selectors wake; accept then returns CV_ERROR_SOCKETCLOSED.
    listener.shut = true;
    listener.ready.raise();
}

std::shared_ptr<RelayLink::Stream> RelayLink::accept(Listener& listener, int& error)
{
    std::lock_guard lock(m_mutex);
    if (m_dead) {
        error = CV_ERROR_DISCONN;
        return nullptr;
    }
    if (listener.shut) {
        error = CV_ERROR_SOCKETCLOSED;
        return nullptr;
    }
    if (listener.pending.empty()) {
        // With nothing to accept the signal is lowered, so pollers stop waking, and the caller
        // gets CV_ERROR_WOULDBLOCK; accept never waits.
        listener.ready.lower();
        error = CV_ERROR_WOULDBLOCK;
        return nullptr;
    }
    auto stream = std::move(listener.pending.front());
    listener.pending.pop_front();
    // The signal stays raised while more streams wait.
    listener.ready.set(!listener.pending.empty());
    // Data may have reached the stream before it was accepted, so its signal is brought up to
    // date.
    updateReadiness(*stream);
    return stream;
}

// Queues all of data as frames, waiting for credit and queue room; returns the count queued or -1.
ssize_t RelayLink::send(Stream& stream, const void* data, std::size_t length)
{
    const auto* bytes = static_cast<const char*>(data);
    std::size_t sent = 0;
    std::unique_lock lock(m_mutex);
    while (sent < length) {
        // Waits until the stream can make progress: credit plus room in the shared data queue, or
        // an end.
        stream.changed.wait(lock, [&] {
            return m_dead || stream.finSent || stream.resetReceived
                   || (stream.sendCredit > 0 && m_queuedDataBytes < kMaxQueuedData);
        });
        if (m_dead || stream.finSent || stream.resetReceived) {
            stream.lastError = m_dead ? CV_ERROR_DISCONN : CV_ERROR_SOCKETCLOSED;
            // A partial send returns the count already queued; -1 only when nothing was queued.
            return sent > 0 ? static_cast<ssize_t>(sent) : -1;
        }
        // Each piece is bounded by the bytes left, the stream's credit and kMaxPayload: 100000
        // bytes with 40000 credit queue at most 40000, then wait for a Window frame.
        const std::size_t piece = std::min({length - sent, static_cast<std::size_t>(stream.sendCredit), kMaxPayload});
        queueData(0, stream.id, bytes + sent, piece);
        stream.sendCredit -= static_cast<std::uint32_t>(piece);
        sent += piece;
    }
    return static_cast<ssize_t>(sent);
}

// Copies buffered bytes out and credits them back; with wait false it returns kNothingYet instead
// of blocking.
ssize_t RelayLink::recv(Stream& stream, void* buffer, std::size_t size, bool wait)
{
    std::unique_lock lock(m_mutex);
    const auto answerable = [&] { return readable(stream); };
    if (!wait && !answerable()) {
        // Found nothing: a signal with nothing behind it must not stay readable.
        updateReadiness(stream);
        return kNothingYet;
    }
    // Blocks until readable; a call without waiting has already returned above if the stream was
    // not readable.
    stream.changed.wait(lock, answerable);
    // A dead link fails even when data is still buffered.
    if (m_dead) {
        stream.lastError = CV_ERROR_DISCONN;
        return -1;
    }
    if (stream.readOffset < stream.received.size()) {
        const std::size_t count = std::min(size, stream.received.size() - stream.readOffset);
        std::memcpy(buffer, stream.received.data() + stream.readOffset, count);
        stream.readOffset += count;
        if (stream.readOffset == stream.received.size()) {
            stream.received.clear();
            stream.readOffset = 0;
        } else if (stream.readOffset > kInitialWindow) {
            stream.received.erase(0, stream.readOffset);
            stream.readOffset = 0;
        }
        // Reading hands credit back to the relay through creditRead.
        creditRead(stream, count);
        updateReadiness(stream);
        return static_cast<ssize_t>(count);
    }
    // A reset after all buffered data was read fails, while a FIN gives 0.
    if (stream.resetReceived) {
        stream.lastError = CV_ERROR_SOCKETCLOSED;
        return -1;
    }
    return 0;  // the end of the stream, or reading was shut down
}

void RelayLink::shutdown(Stream& stream, int how)
{
    std::lock_guard lock(m_mutex);
    if (how == 0 || how == 2) {
        stream.readShut = true;
        // What was buffered will never be read: give the relay its credit back.
        const std::size_t unread = stream.received.size() - stream.readOffset;
        stream.received.clear();
        stream.readOffset = 0;
        if (unread > 0)
            creditRead(stream, unread);
    }
    if ((how == 1 || how == 2) && !stream.finSent) {
        stream.finSent = true;
        // No FIN is queued once the relay has reset the stream.
        if (!stream.resetReceived)
            queueData(kFlagFin, stream.id, nullptr, 0);
    }
    updateReadiness(stream);
    stream.changed.notify_all();
}

void RelayLink::release(Stream& stream)
{
    std::lock_guard lock(m_mutex);
    if (stream.released)
        return;
    stream.released = true;
    // A stream whose ends were exchanged both ways closes without a reset.
    const bool finished = stream.finReceived || stream.resetReceived;
    if (!finished || !stream.finSent) {
        // Either the answer was cut short or the client is still sending: a reset tells the
        // relay to stop routing to this stream. It follows every byte queued before it.
        if (!stream.resetReceived)
            queueData(kFlagRst, stream.id, nullptr, 0);
    }
    // Removed at once, so later frames for this id take the unknown-stream path in onData.
    m_streams.erase(stream.id);
    stream.changed.notify_all();
}

bool RelayLink::writable(Stream& stream)
{
    std::lock_guard lock(m_mutex);
    // The same condition send waits for, so selectors see writability the way send does.
    return m_dead || stream.finSent || stream.resetReceived
           || (stream.sendCredit > 0 && m_queuedDataBytes < kMaxQueuedData);
}

}  // namespace velmora::relay
