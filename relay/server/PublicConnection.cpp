/*
 * Carries one internet client's connection through an optional TLS handshake, reading the HTTP
 * request head, routing it to a node's NodeLink stream, and then relaying bytes both ways under
 * credit-based flow control. Client bytes flow from the socket through the rewriter into m_toNode,
 * and flushToNode sends them only as far as the node's send credit allows. Node data arrives
 * through onData into m_toClient and is written by writeClient, and each byte count written
 * returns credit to the node through grantCredit. Refusals go through answerError, which queues a
 * page and then lingers and closes. The single m_timer serves in turn as the head timeout, the
 * offline wait and the linger. Every callback holds shared_from_this and does nothing once the
 * state is Closed.
 */
#include "relay/server/PublicConnection.h"

#include "relay/protocol/Frame.h"
#include "relay/protocol/FramePayloads.h"
#include "relay/server/ErrorPage.h"
#include "relay/server/NodeLink.h"
#include "relay/server/RelayLog.h"
#include "relay/server/RelayServer.h"
#include "relay/server/RingCheck.h"

#include <algorithm>
#include <cctype>

namespace velmora::relay {

namespace {

// Covers the TLS handshake and the request head together, because start arms the timer before the
// handshake. The 408 reason text in startHeadTimer repeats this value by hand.
constexpr auto kHeadTimeout = std::chrono::seconds(30);
// writeClient appends whole queued chunks until the batch reaches this size, so one write can
// exceed it by up to one chunk.
constexpr std::size_t kMaxClientWrite = 256 * 1024;
// Client bytes waiting for the node's credit beyond which the relay stops reading.
constexpr std::size_t kMaxPendingToNode = 64 * 1024;
// How long a half-closed connection keeps draining the client's input after the last page before
// it is closed.
constexpr auto kLingerTime = std::chrono::seconds(2);
// Input dropped while lingering beyond this many bytes closes the connection early.
constexpr std::size_t kMaxDiscard = 1024 * 1024;

// Whether a (rewritten) head carries the ring check's probe header.
bool isRingProbe(std::string_view head)
{
    // The name is matched only right after a CRLF, so it must begin a header line. The trailing
    // colon keeps a longer header name that shares this prefix from matching.
    const std::string name = std::string("\r\n") + RingCheck::kProbeHeader + ":";
    // Header names compare case-insensitively, so each byte is folded through unsigned char before
    // tolower.
    const auto found = std::search(head.begin(), head.end(), name.begin(), name.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return found != head.end();
}

}  // namespace

// An IPv4-mapped IPv6 address is unwrapped so that dual-stack listeners report IPv4 clients as
// IPv4. For a real IPv6 peer, m_peerAddress keeps its initial value. If remote_endpoint fails, all
// three peer fields stay as they were.
PublicConnection::PublicConnection(RelayServer& server, AcceptedSocket socket, std::uint16_t logicalPort)
    : m_server(server), m_socket(std::move(socket)), m_logicalPort(logicalPort), m_timer(server.io())
{
    asio::error_code error;
    const auto remote = m_socket.tcp().remote_endpoint(error);
    if (!error) {
        asio::ip::address address = remote.address();
        if (address.is_v6() && address.to_v6().is_v4_mapped()) {
            address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
        }
        if (address.is_v4()) {
            m_peerAddress = address.to_v4().to_uint();
        }
        m_peerPort = remote.port();
        m_peerText = address.to_string() + ":" + std::to_string(m_peerPort);
    }
}

// Prefixes every log line for this connection; the node shows as "-" until route sets m_node.
std::string PublicConnection::describe() const
{
    return "port=" + std::to_string(m_logicalPort) + " node=" + (m_node.empty() ? std::string("-") : m_node) +
           " from=" + m_peerText;
}

// Plain sockets skip the handshake and go straight to ReadingHead.
void PublicConnection::start()
{
    startHeadTimer();
    if (!m_socket.tls()) {
        m_state = State::ReadingHead;
        readClient();
        return;
    }
    m_socket.asyncHandshake([self = shared_from_this()](const asio::error_code& error) {
        // close may have run while the handshake was pending, for example from the head timer or
        // drain.
        if (self->m_state == State::Closed) {
            return;
        }
        if (error) {
            self->close();
            return;
        }
        self->m_state = State::ReadingHead;
        self->readClient();
    });
}

// A cancelled or re-armed timer completes with an error and is ignored. A connection still in
// Handshake cannot be sent an HTTP page, so it is only closed. In any other state the timer does
// nothing.
void PublicConnection::startHeadTimer()
{
    m_timer.expires_after(kHeadTimeout);
    m_timer.async_wait([self = shared_from_this()](const asio::error_code& error) {
        if (error || self->m_state == State::Closed) {
            return;
        }
        if (self->m_state == State::Handshake) {
            self->close();
        } else if (self->m_state == State::ReadingHead) {
            self->answerError(408, "no request head within 30 s", "The request took too long to arrive.");
        }
    });
}

// A request waiting for an offline node is refused at once, and a connection with no request yet
// is dropped. A relaying stream is pumped so that pump can stop forwarding if the client is
// between requests.
void PublicConnection::drain()
{
    if (m_state == State::WaitingForNode) {
        answerError(503, "relay draining", "The relay is shutting down.");
    } else if (m_state == State::Handshake || m_state == State::ReadingHead) {
        close();
    } else if (m_state == State::Relaying) {
        pump();
    }
}

// At most one read is outstanding, guarded by m_reading. Reading pauses while m_toNode holds
// kMaxPendingToNode bytes or more, and pump calls this again once flushToNode has shrunk it. No
// reads are started while WaitingForNode.
void PublicConnection::readClient()
{
    if (m_reading || m_clientEof || m_stopForwarding || m_closeAfterWrite) {
        return;
    }
    if (m_state != State::ReadingHead && m_state != State::Relaying) {
        return;
    }
    // One byte past the head limit is what lets the parser tell a head that is too large.
    if (m_rewriter.buffered() > RequestHeadRewriter::kMaxHeadBytes || m_toNode.size() >= kMaxPendingToNode) {
        return;
    }
    m_reading = true;
    m_socket.asyncReadSome(asio::buffer(m_readBuffer),
                           [self = shared_from_this()](const asio::error_code& error, std::size_t count) {
                               self->m_reading = false;
                               if (self->m_state == State::Closed) {
                                   return;
                               }
                               // After a refusal page the input is only drained, never parsed.
                               if (self->m_lingering) {
                                   if (error) {
                                       self->close();
                                   } else {
                                       self->discardInput();
                                   }
                                   return;
                               }
                               if (error) {
                                   // A TLS peer that closes without close_notify counts as end of
                                   // input. EOF before the head is complete closes without an
                                   // answer. EOF while relaying is a half-close: forwarding ends
                                   // with FIN and the node still answers.
                                   const bool eof = error == asio::error::eof ||
                                                    error == asio::ssl::error::stream_truncated;
                                   if (!eof || self->m_state == State::ReadingHead) {
                                       self->close();
                                       return;
                                   }
                                   self->m_clientEof = true;
                                   self->pump();
                                   return;
                               }
                               self->onClientBytes(count);
                           });
}

void PublicConnection::onClientBytes(std::size_t count)
{
    m_rewriter.feed(std::string_view(m_readBuffer.data(), count));
    pump();
    readClient();
}

// While ReadingHead, one rewriter step is taken, and only a Head moves on to relaying. In the
// relaying loop, new bytes are pulled from the rewriter only once m_toNode is empty. The size
// limit passed is the send credit, held to at least 1 and at most kMaxPendingToNode: a credit of 0
// gives 1, and a credit of 200000 gives 65536.
void PublicConnection::pump()
{
    if (m_state == State::ReadingHead) {
        RewriteStep step = m_rewriter.next();
        switch (step.kind) {
        case RewriteStep::Kind::NeedMore:
            if (m_clientEof) {
                close();
            }
            return;
        case RewriteStep::Kind::Refuse:
            answerError(step.status, step.reason,
                        step.status == 431 ? "The request head is too large." : "The request is malformed.");
            return;
        case RewriteStep::Kind::Head:
            if (!route(std::move(step))) {
                return;
            }
            break;  // the head goes out right behind the OPEN
        case RewriteStep::Kind::Body: return;
        }
    }
    if (m_state != State::Relaying) {
        return;
    }
    // Set only when nothing more will be forwarded for now, which is the condition for sending FIN
    // below.
    bool idle = false;
    for (;;) {
        flushToNode();
        if (!m_toNode.empty() || m_state != State::Relaying) {
            break;
        }
        if (m_stopForwarding) {
            idle = true;
            break;
        }
        RewriteStep step = m_rewriter.next(static_cast<std::size_t>(std::min<std::uint64_t>(
            std::max<std::uint64_t>(m_sendCredit, 1), kMaxPendingToNode)));
        if (step.kind == RewriteStep::Kind::NeedMore) {
            // Draining: a client between requests sends no more; the node finishes the answer
            // under way and ends the stream, instead of the drain time running out.
            if (m_server.draining() && m_rewriter.awaitingHead() && m_rewriter.buffered() == 0) {
                m_stopForwarding = true;
            }
            idle = true;
            break;
        }
        if (step.kind == RewriteStep::Kind::Refuse) {
            // Answered after the node's answer to the requests before it.
            m_pendingRefusal = std::move(step);
            m_stopForwarding = true;
            continue;
        }
        // A keep-alive request for another node cannot share this stream. Forwarding stops here,
        // so the connection ends after the current answer.
        if (step.kind == RewriteStep::Kind::Head && step.node != m_node) {
            relayLog("ending connection " + describe() + ": next request is for node \"" + step.node + "\"");
            m_stopForwarding = true;
            continue;
        }
        if (step.kind == RewriteStep::Kind::Head) {
            relayLog("request " + describe());
        }
        m_toNode += step.bytes;
    }
    // The client is done sending (or may send nothing more to this node): the node sees the
    // end of its request stream once every byte before it has gone out.
    if (idle && (m_clientEof || m_stopForwarding) && !m_finSent && m_state == State::Relaying) {
        // m_finSent keeps the FIN to a single one, because finishClient also sends it.
        if (const auto link = m_link.lock()) {
            link->sendData(m_streamId, {}, kFlagFin);
        }
        m_finSent = true;
    }
    // Reading resumes here once m_toNode has drained below the pause limit.
    readClient();
}

// Returns true only when a stream is open and the head is queued in m_toNode. Every other path
// answers the client itself, or parks the request, and returns false.
bool PublicConnection::route(RewriteStep head)
{
    m_node = head.node;
    m_timer.cancel();
    if (m_server.draining()) {
        answerError(503, "relay draining", "The relay is shutting down.");
        return false;
    }
    if (m_node.empty()) {
        // The root names no node: it is where a load balancer asks whether this relay takes
        // new work.
        const bool healthy = m_server.healthy();
        if (!healthy) {
            relayLog("health check answered 503 " + describe() + ": relay leaving");
        }
        // Relaying is set with no link only so that writeClient and lingerThenClose handle the
        // page.
        m_stopForwarding = true;
        m_closeAfterWrite = true;
        m_state = State::Relaying;
        m_toClient.push_back(relayStatusPage(healthy, m_server.nodeCount()));
        writeClient();
        return false;
    }
    if (isRingProbe(head.bytes)) {
        // Answered here, never by the node: the relay that asks learns which relay the
        // load balancer sends this node's requests to.
        m_stopForwarding = true;
        m_closeAfterWrite = true;
        m_state = State::Relaying;
        m_toClient.push_back("HTTP/1.1 204 No Content\r\n" + std::string(RingCheck::kAnswerHeader) + ": " +
                             m_server.instanceId() + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
        writeClient();
        return false;
    }
    const std::shared_ptr<NodeLink> link = m_server.findNode(m_node);
    if (!link || !link->acceptsStreams()) {
        // A request waits only for a known node that has no link at all. A connected link that is
        // draining is answered 503 at once.
        if (m_server.accounts().hasNode(m_node) && m_server.config().offlineWaitSeconds > 0 && !link) {
            waitForNode(std::move(head));
            return false;
        }
        if (m_server.accounts().hasNode(m_node)) {
            answerError(503, "node offline", "This node is offline.");
        } else {
            answerError(404, "unknown node", "No node of this name is known to this relay.");
        }
        return false;
    }
    if (!link->listensOn(m_logicalPort)) {
        answerError(503, "node not listening on port " + std::to_string(m_logicalPort),
                    "This node does not serve this port right now.");
        return false;
    }
    std::string why;
    // The stream id is taken from the link's counter, and 0 means no room, with why explaining the
    // refusal.
    const std::uint32_t id = link->openStream(shared_from_this(), m_logicalPort, m_peerAddress, m_peerPort, why);
    if (id == 0) {
        answerError(503, why, "This node is too busy right now.");
        return false;
    }
    // The OPEN grants both sides their initial credit, so the head follows it at once; a node
    // that cannot take the stream refuses it with WINDOW|RST, and onRefused answers 503.
    m_link = link;
    m_streamId = id;
    m_state = State::Relaying;
    m_toNode = std::move(head.bytes);
    // m_window is the amount reserved on the link's budget for this stream. Each path that drops
    // the stream releases it: onRefused, onReset, finishClient and abortStream.
    m_window = kInitialStreamCredit;
    m_receiveCredit = kInitialStreamCredit;
    m_sendCredit = kInitialStreamCredit;
    m_lastGrant = Clock::now();
    relayLog("request " + describe());
    return true;
}

// The server may limit how many requests wait per node, and this path is refused when that limit
// is hit. m_timer, already cancelled in route, is reused as the wait deadline.
void PublicConnection::waitForNode(RewriteStep head)
{
    if (!m_server.addWaiter(m_node, shared_from_this())) {
        answerError(503, "node offline (too many requests waiting for it)", "This node is offline.");
        return;
    }
    m_state = State::WaitingForNode;
    m_waitingHead = std::move(head);
    const int seconds = m_server.config().offlineWaitSeconds;
    m_timer.expires_after(std::chrono::seconds(seconds));
    m_timer.async_wait([self = shared_from_this(), seconds](const asio::error_code& error) {
        if (error || self->m_state != State::WaitingForNode) {
            return;
        }
        // answerError moves the state to Relaying, so close would no longer remove the waiter; it
        // is removed here first.
        self->m_server.removeWaiter(self->m_node, self.get());
        self->answerError(503, "node offline or not listening (waited " + std::to_string(seconds) + " s)",
                          "This node is offline.");
    });
}

void PublicConnection::onNodeArrived()
{
    if (m_state != State::WaitingForNode) {
        return;
    }
    const std::shared_ptr<NodeLink> link = m_server.findNode(m_node);
    // The timer armed in waitForNode keeps running, so registering again does not extend the total
    // wait past offlineWaitSeconds.
    if (!link || !link->acceptsStreams() || !link->listensOn(m_logicalPort)) {
        // Waits on for the port, within the time it was given.
        if (!m_server.addWaiter(m_node, shared_from_this())) {
            answerError(503, "node offline (too many requests waiting for it)", "This node is offline.");
        }
        return;
    }
    m_timer.cancel();
    m_state = State::ReadingHead;
    RewriteStep head = std::move(m_waitingHead);
    m_waitingHead = {};
    // pump forwards the parked head, along with any body bytes the rewriter buffered, as far as
    // credit allows.
    if (route(std::move(head))) {
        pump();
    }
}

// A refusal that arrives before any answer byte becomes a 503. Once data has flowed, it is handled
// like a reset.
void PublicConnection::onRefused()
{
    if (m_state == State::Closed) {
        return;
    }
    if (m_answerStarted) {
        onReset();  // too late to be a refusal: the answer is cut short
        return;
    }
    if (const auto link = m_link.lock()) {
        link->releaseWindow(m_window);
    }
    m_streamId = 0;
    m_link.reset();
    answerError(503, "node refused the stream", "This node does not accept connections right now.");
}

void PublicConnection::onCredit(std::uint32_t credit)
{
    // Credit is added even outside Relaying, but it is only used by pump.
    m_sendCredit += credit;
    if (m_state == State::Relaying) {
        pump();
    }
}

// Sends at most the current credit: with 10000 bytes queued and 4000 credit, 4000 go out, 6000
// stay queued and credit drops to 0.
void PublicConnection::flushToNode()
{
    const auto link = m_link.lock();
    if (!link || m_toNode.empty() || m_sendCredit == 0) {
        return;
    }
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(m_toNode.size(), m_sendCredit));
    link->sendData(m_streamId, std::string_view(m_toNode).substr(0, count));
    m_toNode.erase(0, count);
    m_sendCredit -= count;
}

bool PublicConnection::onData(std::string_view bytes)
{
    // false reports that the node sent more than it was granted, and the caller decides what that
    // means. Data arriving after Closed still uses up credit and is dropped.
    if (bytes.size() > m_receiveCredit) {
        return false;
    }
    m_receiveCredit -= bytes.size();
    m_answerStarted = true;
    if (m_state == State::Closed) {
        return true;
    }
    m_toClient.emplace_back(bytes);
    writeClient();
    return true;
}

void PublicConnection::onFin()
{
    m_nodeFin = true;
    // If a write is under way, onClientWritten finishes the stream once the queue drains.
    if (!m_writingClient && m_toClient.empty()) {
        finishClient();
    }
}

void PublicConnection::onReset()
{
    if (const auto link = m_link.lock()) {
        link->releaseWindow(m_window);
    }
    m_streamId = 0;
    m_link.reset();
    // Before any answer byte the client gets a 502 page. After that, the partial answer already
    // queued is written and the connection then closes.
    if (!m_answerStarted && m_state != State::Closed) {
        answerError(502, "node reset the stream before answering", "The node dropped the request.");
        return;
    }
    m_closeAfterWrite = true;
    if (!m_writingClient && m_toClient.empty()) {
        close();
    }
}

// Nothing is released to the link here, because the link is already gone.
void PublicConnection::onLinkLost()
{
    m_streamId = 0;
    m_link.reset();
    if (m_state == State::Closed) {
        return;
    }
    if (!m_answerStarted) {
        answerError(502, "tunnel dropped before the answer", "The connection to the node was lost.");
        return;
    }
    m_closeAfterWrite = true;
    if (!m_writingClient && m_toClient.empty()) {
        close();
    }
}

// m_writing is a member because it must stay alive until the asynchronous write completes. Only
// one write is in flight at a time.
void PublicConnection::writeClient()
{
    if (m_writingClient || m_toClient.empty() || m_state == State::Closed) {
        return;
    }
    m_writing.clear();
    while (!m_toClient.empty() && m_writing.size() < kMaxClientWrite) {
        m_writing += m_toClient.front();
        m_toClient.pop_front();
    }
    m_writingClient = true;
    m_socket.asyncWrite(asio::buffer(m_writing),
                        [self = shared_from_this()](const asio::error_code& error, std::size_t count) {
                            self->m_writingClient = false;
                            if (self->m_state == State::Closed) {
                                return;
                            }
                            if (error) {
                                self->close();
                                return;
                            }
                            self->onClientWritten(count);
                        });
}

void PublicConnection::onClientWritten(std::size_t count)
{
    // Credit follows bytes actually written to the client, so a client that reads slowly throttles
    // only its own stream.
    grantCredit(count);
    if (!m_toClient.empty()) {
        writeClient();
        return;
    }
    if (m_closeAfterWrite) {
        lingerThenClose();
    } else if (m_nodeFin) {
        finishClient();
    }
}

// Credit is returned in batches once at least half the window has been consumed. Example with a
// window of 1000: after 600 bytes consumed, the increment is 600. If half the window went out
// within two round trips and growth is reserved, the increment becomes 1600 and the window becomes
// 2000.
void PublicConnection::grantCredit(std::size_t consumed)
{
    const auto link = m_link.lock();
    // After the node's FIN no more data comes, so no more credit is sent.
    if (!link || m_streamId == 0 || m_nodeFin) {
        return;
    }
    m_consumed += consumed;
    if (m_consumed < m_window / 2) {
        return;
    }
    std::uint64_t increment = m_consumed;
    const Clock::time_point now = Clock::now();
    // Half the window went out within two round trips: the window, not the client, is what
    // limits this stream, so it grows while the node's budget allows.
    if (now - m_lastGrant < 2 * link->roundTrip() && m_window < kMaxStreamCredit && link->reserveGrowth(m_window)) {
        increment += m_window;
        m_window *= 2;
    }
    m_receiveCredit += increment;
    m_consumed = 0;
    m_lastGrant = now;
    link->sendWindow(m_streamId, static_cast<std::uint32_t>(increment));
}

// Ends the stream on both sides and gives back its budget. A refusal held back by pump is answered
// now, after the node's answer to the requests before it.
void PublicConnection::finishClient()
{
    if (m_state == State::Closed) {
        return;
    }
    if (const auto link = m_link.lock()) {
        if (!m_finSent) {
            link->sendData(m_streamId, {}, kFlagFin);
            m_finSent = true;
        }
        link->streamEnded(m_streamId);
        link->releaseWindow(m_window);
    }
    m_streamId = 0;
    m_link.reset();
    if (m_pendingRefusal.kind == RewriteStep::Kind::Refuse) {
        const RewriteStep refusal = std::move(m_pendingRefusal);
        m_pendingRefusal = {};
        answerError(refusal.status, refusal.reason, "The request is malformed.");
        return;
    }
    close();
}

// The stream is reset and the timer stopped before the page is queued. A Closed connection stays
// Closed, so writeClient then does nothing.
void PublicConnection::answerError(int status, const std::string& reason, const std::string& detail)
{
    relayLog("refused request " + std::to_string(status) + " " + describe() + ": " + reason);
    abortStream();
    m_timer.cancel();
    m_stopForwarding = true;
    m_closeAfterWrite = true;
    m_state = m_state == State::Closed ? State::Closed : State::Relaying;
    m_toClient.push_back(relayErrorPage(status, detail));
    writeClient();
}

void PublicConnection::abortStream()
{
    // Resets only a live stream. The fields are cleared either way, which makes repeated calls
    // harmless.
    if (const auto link = m_link.lock(); link && m_streamId != 0) {
        link->resetStream(m_streamId);
        link->releaseWindow(m_window);
    }
    m_streamId = 0;
    m_link.reset();
}

// Only the sending side is shut down, so the client receives the end of the page while its
// remaining input is read and dropped. This stops unread input from turning the close into a TCP
// reset that could lose the page.
void PublicConnection::lingerThenClose()
{
    if (m_lingering || m_state == State::Closed) {
        return;
    }
    m_lingering = true;
    abortStream();
    asio::error_code ignored;
    m_socket.tcp().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    m_timer.expires_after(kLingerTime);
    m_timer.async_wait([self = shared_from_this()](const asio::error_code& error) {
        if (!error) {
            self->close();
        }
    });
    if (!m_reading) {
        discardInput();
    }
}

void PublicConnection::discardInput()
{
    // Reads the raw TCP bytes: after the page, TLS records need no decoding to be dropped.
    m_reading = true;
    m_socket.tcp().async_read_some(asio::buffer(m_readBuffer),
                                   [self = shared_from_this()](const asio::error_code& error, std::size_t count) {
                                       self->m_reading = false;
                                       if (self->m_state == State::Closed) {
                                           return;
                                       }
                                       self->m_discarded += count;
                                       if (error || self->m_discarded > kMaxDiscard) {
                                           self->close();
                                           return;
                                       }
                                       self->discardInput();
                                   });
}

// Runs only once. Removing the waiter applies only while WaitingForNode, and connectionClosed lets
// the server forget this connection.
void PublicConnection::close()
{
    if (m_state == State::Closed) {
        return;
    }
    abortStream();
    if (m_state == State::WaitingForNode) {
        m_server.removeWaiter(m_node, this);
    }
    m_state = State::Closed;
    m_timer.cancel();
    m_socket.close();
    m_toClient.clear();
    m_server.connectionClosed(this);
}

}  // namespace velmora::relay
