/*
 * Runs one node's link to the relay: an opening HTTP-style request, then framed messages in which
 * the node logs in, asks to listen on ports and carries the data of public streams. The state
 * moves from the TLS handshake through Opening, AwaitLogin and Verifying to LoggedIn, and Closed
 * ends it; each async callback holds a shared pointer to the link and returns at once when the
 * state is Closed. Outgoing bytes go through two queues, control before data, written one batch at
 * a time by flush, and a timer every 5 s enforces the time limits and sends keepalive pings.
 */
#include "relay/server/NodeLink.h"

#include "relay/protocol/FramePayloads.h"
#include "relay/protocol/TunnelOpening.h"
#include "relay/server/AccountStore.h"
#include "relay/server/PublicConnection.h"
#include "relay/server/RelayLog.h"
#include "relay/server/RelayServer.h"

#include <algorithm>
#include <optional>

namespace velmora::relay {

namespace {

// Error codes of the node's client contract that the relay sends.
constexpr std::uint32_t kCodeBadInput = 3;
constexpr std::uint32_t kCodeTooBusy = 7;
constexpr std::uint32_t kCodeAccountInUse = 8;
constexpr std::uint32_t kCodeInternal = 9;
constexpr std::uint32_t kCodeDraining = 10;
constexpr std::uint32_t kCodeBadLogin = 14;

constexpr auto kPingAfterSilence = std::chrono::seconds(15);
constexpr auto kDeadAfterSilence = std::chrono::seconds(45);
constexpr auto kDeadAfterStuckWrite = std::chrono::seconds(30);
// From TCP accept to a successful LOGIN_RESULT; the failure delay and the liveness probe of
// an old session fit well inside it.
constexpr auto kLoginDeadline = std::chrono::seconds(60);
// Time allowed for a GOAWAY and what was queued before it to be written before the link is closed
// anyway.
constexpr auto kGoAwayGrace = std::chrono::seconds(5);
// Granularity of checkLiveness: the silence, stuck-write and login limits are acted on up to one
// tick after they pass.
constexpr auto kLivenessTick = std::chrono::seconds(5);
// How long a logged-in node holding an account has to answer a ping before a login from a
// different client takes the account over.
constexpr auto kProbeTimeout = std::chrono::seconds(5);
// One write gathers at most this much, so control frames queued meanwhile wait little.
constexpr std::size_t kMaxWriteBatch = 256 * 1024;

// Exactly 32 hex digits, upper or lower case.
bool isHexClientId(std::string_view id)
{
    return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

}  // namespace

// If the remote endpoint cannot be read, the peer address and text stay empty. All three clocks
// start here, so the login deadline counts from the accept, TLS handshake included.
NodeLink::NodeLink(RelayServer& server, AcceptedSocket socket)
    : m_server(server), m_stream(std::move(socket)), m_livenessTimer(server.io())
{
    asio::error_code error;
    const auto remote = m_stream.tcp().remote_endpoint(error);
    if (!error) {
        m_peerAddress = remote.address().to_string();
        m_peerText = m_peerAddress + ":" + std::to_string(remote.port());
    }
    m_started = m_lastReceived = m_lastWriteProgress = Clock::now();
}

void NodeLink::start()
{
    // Scheduled before the handshake, so a client that never finishes it is closed by the login
    // deadline.
    scheduleLiveness();
    if (!m_stream.tls()) {
        m_state = State::Opening;
        readOpening();
        return;
    }
    m_stream.asyncHandshake([self = shared_from_this()](const asio::error_code& error) {
        if (self->m_state == State::Closed) {
            return;
        }
        if (error) {
            relayLog("refused login from=" + self->m_peerText + ": TLS handshake failed: " + error.message());
            self->close("TLS handshake failed");
            return;
        }
        self->m_state = State::Opening;
        self->readOpening();
    });
}

void NodeLink::readOpening()
{
    m_stream.asyncReadSome(asio::buffer(m_readBuffer),
                             [self = shared_from_this()](const asio::error_code& error, std::size_t count) {
                                 if (self->m_state == State::Closed) {
                                     return;
                                 }
                                 if (error) {
                                     self->close("closed before its opening request");
                                     return;
                                 }
                                 self->onOpeningBytes(count);
                             });
}

// Bytes accumulate in m_opening until the opening request parses; NeedMore reads again.
void NodeLink::onOpeningBytes(std::size_t count)
{
    m_lastReceived = Clock::now();
    m_opening.append(m_readBuffer.data(), count);
    const OpeningParse parse = parseTunnelOpeningRequest(m_opening);
    if (parse.status == OpeningParse::Status::NeedMore) {
        readOpening();
        return;
    }
    // Answers with an HTTP refusal and marks the link to close once that answer is written; no
    // frame reading is started, and processFrames does nothing while a close is pending.
    const auto refuse = [&](int status, const std::string& why) {
        relayLog("refused login from=" + m_peerText + ": " + why);
        queueRaw(tunnelRefusedResponse(status, why));
        m_closeWhenFlushed = true;
        m_state = State::AwaitLogin;
        flush();
    };
    if (parse.status == OpeningParse::Status::Malformed) {
        refuse(400, std::string("malformed opening request: ") + parse.fault);
        return;
    }
    // These checks come before any password work; finishLogin checks draining and the node count
    // again, since both can change while a login waits.
    if (m_server.draining()) {
        refuse(503, "relay draining");
        return;
    }
    if (m_server.nodeCount() >= m_server.config().maxNodes) {
        refuse(503, "relay too busy");
        return;
    }
    // Behind the proxy that ends TLS every node comes from the proxy's address; the address
    // the proxy saw keeps one node's failed logins from slowing down everyone's.
    if (!m_stream.tls() && !parse.forwardedFor.empty()) {
        asio::error_code invalid;
        // An unparsable forwarded address is ignored and the proxy's own address stays in use.
        const asio::ip::address forwarded = asio::ip::make_address(parse.forwardedFor, invalid);
        if (!invalid) {
            m_peerAddress = forwarded.to_string();
            m_peerText = m_peerAddress + " via " + m_peerText;
        }
    }
    // Kept so that finishLogin can require the account logging in to serve the node named here.
    m_openingNode = parse.node;
    queueRaw(tunnelAcceptedResponse());
    // Bytes past the opening request may already hold frames the node sent without waiting for the
    // answer; they go to the frame decoder and are processed before the next read.
    m_decoder.feed(std::string_view(m_opening).substr(parse.length));
    m_opening.clear();
    m_opening.shrink_to_fit();
    m_state = State::AwaitLogin;
    flush();
    processFrames();
    readFrames();
}

void NodeLink::readFrames()
{
    // No read is scheduled outside these states, so reading pauses while a LOGIN is being verified
    // and acceptLogin starts it again.
    if (m_state != State::AwaitLogin && m_state != State::LoggedIn) {
        return;
    }
    m_stream.asyncReadSome(asio::buffer(m_readBuffer),
                             [self = shared_from_this()](const asio::error_code& error, std::size_t count) {
                                 if (self->m_state == State::Closed) {
                                     return;
                                 }
                                 if (error) {
                                     // End of stream and a TLS stream cut without close_notify
                                     // both count as the node closing the link.
                                     self->close(error == asio::error::eof || error == asio::ssl::error::stream_truncated
                                                     ? "node closed the link"
                                                     : "read failed: " + error.message());
                                     return;
                                 }
                                 self->m_lastReceived = Clock::now();
                                 self->m_decoder.feed(std::string_view(self->m_readBuffer.data(), count));
                                 self->processFrames();
                                 self->readFrames();
                             });
}

void NodeLink::processFrames()
{
    // Stops when the state leaves AwaitLogin and LoggedIn, as when a LOGIN moves it to Verifying,
    // or once a close is pending; frames left in the decoder wait until acceptLogin calls this
    // again.
    while ((m_state == State::AwaitLogin || m_state == State::LoggedIn) && !m_closeWhenFlushed) {
        const FrameParse frame = m_decoder.next();
        if (frame.status == FrameParse::Status::NeedMore) {
            return;
        }
        if (frame.status == FrameParse::Status::Malformed) {
            protocolError(describeFrameFault(frame.fault));
            return;
        }
        if (!handleFrame(frame)) {
            return;
        }
    }
}

// Returns whether processFrames should go on to the next frame. Ping, Pong, GoAway and Control are
// handled before the login check; the other types need a completed login.
bool NodeLink::handleFrame(const FrameParse& frame)
{
    const auto streamOf = [&]() -> std::shared_ptr<PublicConnection> {
        const auto found = m_streams.find(frame.streamId);
        return found == m_streams.end() ? nullptr : found->second;
    };
    switch (frame.type) {
    case FrameType::Ping:
        queueControl(FrameType::Pong, 0, 0, frame.payload);
        return true;
    case FrameType::Pong: {
        // A pong may answer the keepalive ping, which then measures the round trip with a 100 µs
        // floor, or a pending probe; an undecodable payload counts as opaque 0, which never
        // matches the keepalive ping.
        const std::uint64_t opaque = decodePing(frame.payload).value_or(0);
        if (opaque != 0 && opaque == m_outstandingPing) {
            m_roundTrip = std::max<Clock::duration>(Clock::now() - m_pingSentAt, std::chrono::microseconds(100));
            m_outstandingPing = 0;
        }
        for (auto probe = m_probes.begin(); probe != m_probes.end(); ++probe) {
            if (probe->opaque == opaque) {
                Probe answered = std::move(*probe);
                m_probes.erase(probe);
                // Cancelling makes the probe's timer handler see an error and return, so done runs
                // once.
                answered.timer->cancel();
                answered.done(true);
                break;
            }
        }
        return true;
    }
    case FrameType::GoAway: {
        const GoAway goAway = decodeGoAway(frame.payload).value_or(GoAway{});
        close("node sent GOAWAY " + std::to_string(goAway.code) + (goAway.reason.empty() ? "" : " " + goAway.reason));
        return false;
    }
    case FrameType::Control: {
        const std::optional<ControlMessage> message = decodeControl(frame.payload);
        if (!message) {
            protocolError("malformed CONTROL");
            return false;
        }
        handleControl(*message);
        // After a LOGIN the state is Verifying or a refusal is pending, so this returns false and
        // stops the loop until the login is decided.
        return m_state == State::LoggedIn;
    }
    default: break;
    }
    if (m_state != State::LoggedIn) {
        protocolError(std::string(frameTypeName(frame.type)) + " before login");
        return false;
    }
    switch (frame.type) {
    case FrameType::Data: {
        const std::shared_ptr<PublicConnection> stream = streamOf();
        if (!stream) {
            return true;  // the relay ended the stream while this was on its way
        }
        // A reset takes the stream out of the map before the connection hears of it.
        if (frame.flags & kFlagRst) {
            streamEnded(frame.streamId);
            stream->onReset();
            return true;
        }
        // onData reports false when the node sent more than the stream's credit allows, which ends
        // the whole link. A FIN is handled after the data of the same frame.
        if (!frame.payload.empty() && !stream->onData(frame.payload)) {
            protocolError("DATA beyond the stream's credit");
            return false;
        }
        if (frame.flags & kFlagFin) {
            stream->onFin();
        }
        return true;
    }
    case FrameType::Window: {
        const std::shared_ptr<PublicConnection> stream = streamOf();
        if (!stream) {
            return true;
        }
        // WINDOW with RST means the node refused the stream; otherwise the payload is a credit
        // increment, 0 if it cannot be decoded.
        const std::uint32_t credit = decodeWindow(frame.payload).value_or(0);
        if (frame.flags & kFlagRst) {
            streamEnded(frame.streamId);
            stream->onRefused();
        } else {
            stream->onCredit(credit);
        }
        return true;
    }
    case FrameType::Open: protocolError("OPEN from a node"); return false;
    default: return true;
    }
}

void NodeLink::handleControl(const ControlMessage& message)
{
    if (const auto* login = std::get_if<LoginMessage>(&message)) {
        if (m_state != State::AwaitLogin) {
            protocolError("second LOGIN");
            return;
        }
        handleLogin(*login);
        return;
    }
    if (m_state != State::LoggedIn) {
        protocolError("CONTROL before login");
        return;
    }
    if (const auto* listen = std::get_if<ListenMessage>(&message)) {
        // Only ports 80 and 8080 may be listened on. Every LISTEN gets a LISTEN_RESULT with code 0
        // or kCodeBadInput, and a repeated valid LISTEN is answered and reported to the server
        // again.
        const bool valid = listen->port == 80 || listen->port == 8080;
        if (valid) {
            m_listening.insert(listen->port);
        }
        queueControl(FrameType::Control, 0, 0,
                     encodeControl(ListenResultMessage{listen->port, valid ? 0U : kCodeBadInput}));
        if (valid) {
            m_server.nodeListening(m_node);
        }
        return;
    }
    if (const auto* unlisten = std::get_if<UnlistenMessage>(&message)) {
        // UNLISTEN gets no answer, and a port not listened on is a no-op.
        m_listening.erase(unlisten->port);
        return;
    }
    protocolError("CONTROL kind a node may not send");
}

void NodeLink::handleLogin(const LoginMessage& login)
{
    // Field checks come before the failure delay and any hashing; the password must be 1 to 64
    // bytes.
    if (!isValidAccountName(login.account) || login.password.empty() || login.password.size() > 64 ||
        !isHexClientId(login.clientId)) {
        refuseLogin(kCodeBadInput, "bad login fields");
        return;
    }
    if (m_server.draining()) {
        refuseLogin(kCodeDraining, "relay draining");
        return;
    }
    // Verifying pauses frame reading and processing. Even a zero delay goes through the timer, and
    // its handler gives up if the link was closed or refused meanwhile.
    m_state = State::Verifying;
    m_account = login.account;
    const auto delay = m_server.failureDelay().delayFor(m_peerAddress);
    auto timer = std::make_shared<asio::steady_timer>(m_server.io(), delay);
    timer->async_wait([self = shared_from_this(), timer, login](const asio::error_code&) {
        if (self->m_state != State::Verifying) {
            return;
        }
        std::optional<Account> account;
        // The Account is copied out of the store so the hash-pool job works on its own value; an
        // unknown account goes to verify as null, which spends the same time on a dummy hash.
        if (const Account* found = self->m_server.accounts().find(login.account)) {
            account = *found;
        }
        asio::post(self->m_server.hashPool(), [self, login, account = std::move(account)] {
            const bool passwordOk = AccountStore::verify(account ? &*account : nullptr, login.password);
            // The result is posted back to the io context, where finishLogin runs alongside the
            // rest of the link's code.
            asio::post(self->m_server.io(), [self, login, passwordOk] { self->finishLogin(login, passwordOk); });
        });
    });
}

void NodeLink::finishLogin(const LoginMessage& login, bool passwordOk)
{
    if (m_state != State::Verifying) {
        return;
    }
    // Looked up again on the io context. An unknown account and a wrong password get the same code
    // and text, and both count as a failure for the address.
    const Account* account = m_server.accounts().find(login.account);
    if (!passwordOk || !account) {
        m_server.failureDelay().failed(m_peerAddress);
        refuseLogin(kCodeBadLogin, "wrong account or password");
        return;
    }
    // A right password for an account that serves another node than the opening named is also
    // refused and counted as a failure.
    if (account->node != m_openingNode) {
        m_server.failureDelay().failed(m_peerAddress);
        refuseLogin(kCodeBadLogin, "opening named node \"" + m_openingNode + "\", the account serves \"" +
                                       account->node + "\"");
        return;
    }
    if (m_server.draining()) {
        refuseLogin(kCodeDraining, "relay draining");
        return;
    }
    const std::shared_ptr<NodeLink> old = m_server.findNode(account->node);
    // When the node already has a link, the new login replaces it instead of adding one, so
    // neither replacement path checks max_nodes. The same client id replaces the old link at once.
    if (old && old.get() != this) {
        if (old->clientId() == login.clientId) {
            old->close("replaced by a new login of the same client");
            acceptLogin(login);
            return;
        }
        // Another client holds the account: it keeps it only if it is still alive.
        old->probe(kProbeTimeout, [self = shared_from_this(), login, old](bool alive) {
            if (self->m_state != State::Verifying) {
                return;
            }
            // The old link keeps the account only if it answered within kProbeTimeout and is still
            // logged in.
            if (alive && old->loggedIn()) {
                self->refuseLogin(kCodeAccountInUse, "account in use by a live node at " + old->peer());
                return;
            }
            old->close("replaced: did not answer a ping within 5 s");
            self->acceptLogin(login);
        });
        return;
    }
    if (m_server.nodeCount() >= m_server.config().maxNodes) {
        refuseLogin(kCodeTooBusy, "relay too busy (max_nodes reached)");
        return;
    }
    acceptLogin(login);
}

void NodeLink::acceptLogin(const LoginMessage& login)
{
    // Checked again because a probe may have taken seconds; if the account is gone the login is
    // refused with kCodeInternal.
    const Account* account = m_server.accounts().find(login.account);
    if (!account) {
        refuseLogin(kCodeInternal, "account vanished during login");
        return;
    }
    m_server.failureDelay().succeeded(m_peerAddress);
    m_state = State::LoggedIn;
    m_node = account->node;
    m_account = account->name;
    m_clientId = login.clientId;
    // Registered before LOGIN_RESULT is queued, and LOGIN_RESULT carries the address the server
    // gives the node.
    m_server.registerNode(shared_from_this());
    queueControl(FrameType::Control, 0, 0,
                 encodeControl(LoginResultMessage{0, m_server.addressOf(m_node), ""}));
    relayLog("login account=" + m_account + " node=" + m_node + " from=" + m_peerText);
    // The first round trip measured tunes the stream windows.
    m_outstandingPing = m_nextPing++;
    m_pingSentAt = Clock::now();
    queueControl(FrameType::Ping, 0, 0, encodePing(m_outstandingPing));
    // Resumes the frame processing and reading paused during verification, so frames sent right
    // after LOGIN are handled now.
    processFrames();
    readFrames();
}

void NodeLink::refuseLogin(std::uint32_t code, const std::string& reason)
{
    relayLog("refused login account=" + (m_account.empty() ? std::string("-") : m_account) + " node=" +
             (m_openingNode.empty() ? std::string("-") : m_openingNode) + " from=" + m_peerText + ": " + reason +
             " (code " + std::to_string(code) + ")");
    queueControl(FrameType::Control, 0, 0, encodeControl(LoginResultMessage{code, "", reason}));
    // Leaving Verifying makes any pending delay timer, probe callback or hash result for this
    // login do nothing.
    m_state = State::AwaitLogin;
    goAway(code, reason);
}

void NodeLink::protocolError(const std::string& reason)
{
    goAway(kCodeInternal, "protocol error: " + reason);
}

void NodeLink::goAway(std::uint32_t code, const std::string& reason)
{
    // Only the first GOAWAY counts; later ones while a close is pending are dropped.
    if (m_state == State::Closed || m_closeWhenFlushed) {
        return;
    }
    queueControl(FrameType::GoAway, 0, 0, encodeGoAway({code, reason}));
    m_closeWhenFlushed = true;
    m_closeReason = "GOAWAY " + std::to_string(code) + " " + reason;
    // If the queued bytes are not written within 5 s the link is closed anyway; when flush closes
    // it first, the timer's later close does nothing.
    auto grace = std::make_shared<asio::steady_timer>(m_server.io(), kGoAwayGrace);
    grace->async_wait([self = shared_from_this(), grace](const asio::error_code&) {
        self->close(self->m_closeReason + " (not written in time)");
    });
    flush();
}

void NodeLink::drain(const std::string& reason)
{
    if (m_state == State::Closed || m_draining) {
        return;
    }
    // A link that has not logged in has no streams to finish and is closed at once. A logged-in
    // one is told with GOAWAY and closes when its last stream ends, right away if it has none.
    if (m_state != State::LoggedIn) {
        close("relay draining");
        return;
    }
    m_draining = true;
    queueControl(FrameType::GoAway, 0, 0, encodeGoAway({kCodeDraining, reason}));
    if (m_streams.empty()) {
        m_closeWhenFlushed = true;
        m_closeReason = "relay draining";
    }
    flush();
}

void NodeLink::close(const std::string& reason)
{
    if (m_state == State::Closed) {
        return;
    }
    const bool wasLoggedIn = m_state == State::LoggedIn;
    // Closed is set first, so callbacks run from here, such as onLinkLost and probe done, and any
    // pending async handlers see it and return.
    m_state = State::Closed;
    m_livenessTimer.cancel();
    m_stream.close();
    // The map is moved out before the connections are told, so a connection calling back into
    // resetStream cannot change it while it is walked.
    auto streams = std::move(m_streams);
    m_streams.clear();
    for (auto& [id, stream] : streams) {
        stream->onLinkLost();
    }
    auto probes = std::move(m_probes);
    m_probes.clear();
    for (Probe& probe : probes) {
        probe.timer->cancel();
        probe.done(false);
    }
    if (wasLoggedIn) {
        m_server.unregisterNode(*this);
        relayLog("logout account=" + m_account + " node=" + m_node + " from=" + m_peerText + ": " + reason);
    }
    m_controlQueue.clear();
    m_dataQueue.clear();
    m_server.linkClosed(this);
}

void NodeLink::probe(std::chrono::milliseconds timeout, std::function<void(bool)> done)
{
    if (m_state != State::LoggedIn) {
        done(false);
        return;
    }
    // Each probe takes its own ping id from the same counter as keepalive pings, so a pong matches
    // the keepalive ping or a probe by id.
    const std::uint64_t opaque = m_nextPing++;
    auto timer = std::make_shared<asio::steady_timer>(m_server.io(), timeout);
    m_probes.push_back({opaque, timer, std::move(done)});
    timer->async_wait([self = shared_from_this(), opaque](const asio::error_code& error) {
        if (error) {
            return;  // answered or closed
        }
        for (auto probe = self->m_probes.begin(); probe != self->m_probes.end(); ++probe) {
            if (probe->opaque == opaque) {
                Probe expired = std::move(*probe);
                self->m_probes.erase(probe);
                expired.done(false);
                return;
            }
        }
    });
    queueControl(FrameType::Ping, 0, 0, encodePing(opaque));
}

std::uint32_t NodeLink::openStream(const std::shared_ptr<PublicConnection>& connection, std::uint16_t port,
                                   std::uint32_t peerAddress, std::uint16_t peerPort, std::string& why)
{
    // Returns 0 with a reason when the stream cannot be opened. The initial credit is reserved
    // against the node's memory budget before an id is taken, and given back if the ids have run
    // out.
    if (!acceptsStreams()) {
        why = "node is going away";
        return 0;
    }
    if (m_streams.size() >= m_server.config().maxStreamsPerNode) {
        why = "node has max_streams_per_node streams open";
        return 0;
    }
    if (!reserveWindow(kInitialStreamCredit)) {
        why = "node's memory budget is used up";
        return 0;
    }
    if (m_nextStreamId > 0x7FFFFFFF) {
        why = "stream ids used up";
        releaseWindow(kInitialStreamCredit);
        return 0;
    }
    const std::uint32_t id = m_nextStreamId;
    m_nextStreamId += 2;
    m_streams.emplace(id, connection);
    queueControl(FrameType::Open, 0, id, encodeOpen({port, peerAddress, peerPort}));
    return id;
}

void NodeLink::sendData(std::uint32_t streamId, std::string_view bytes, std::uint16_t flags)
{
    if (m_state != State::LoggedIn) {
        return;
    }
    // Splits bytes into frames of at most kMaxFramePayload, with flags on the last piece only. The
    // loop runs at least once, so empty bytes still send one frame, such as a lone FIN; two and a
    // half payloads' worth become full, full and half frames, flags on the third.
    do {
        const std::string_view piece = bytes.substr(0, kMaxFramePayload);
        bytes.remove_prefix(piece.size());
        std::string frame;
        frame.reserve(kFrameHeaderSize + piece.size());
        appendFrame(frame, FrameType::Data, bytes.empty() ? flags : 0, streamId, piece);
        m_dataQueue.push_back(std::move(frame));
    } while (!bytes.empty());
    flush();
}

void NodeLink::sendWindow(std::uint32_t streamId, std::uint32_t increment)
{
    if (m_state == State::LoggedIn) {
        // WINDOW frames go on the control queue, ahead of queued data.
        queueControl(FrameType::Window, 0, streamId, encodeWindow(increment));
    }
}

void NodeLink::resetStream(std::uint32_t streamId)
{
    // Only a stream still in the map is reset, so resetting it twice sends one RST.
    if (m_streams.erase(streamId) > 0 && m_state == State::LoggedIn) {
        // Queued with the data, so that it never overtakes bytes already sent on the stream.
        std::string frame;
        appendFrame(frame, FrameType::Data, kFlagRst, streamId, {});
        m_dataQueue.push_back(std::move(frame));
        flush();
    }
    if (m_draining && m_streams.empty()) {
        m_closeWhenFlushed = true;
        m_closeReason = "relay draining";
        flush();
    }
}

void NodeLink::streamEnded(std::uint32_t streamId)
{
    m_streams.erase(streamId);
    if (m_draining && m_streams.empty()) {
        m_closeWhenFlushed = true;
        m_closeReason = "relay draining";
        flush();
    }
}

bool NodeLink::reserveWindow(std::uint64_t bytes)
{
    if (m_reservedWindow + bytes > m_server.config().nodeMemoryBudget) {
        return false;
    }
    m_reservedWindow += bytes;
    return true;
}

bool NodeLink::reserveGrowth(std::uint64_t bytes)
{
    // Growth beyond a stream's initial credit stops at half the budget, leaving the rest for new
    // streams' initial credit; with a 64 MiB budget, growth is refused once 32 MiB is reserved
    // while new streams may still reserve up to 64 MiB.
    if (m_reservedWindow + bytes > m_server.config().nodeMemoryBudget / 2) {
        return false;
    }
    m_reservedWindow += bytes;
    return true;
}

void NodeLink::releaseWindow(std::uint64_t bytes)
{
    m_reservedWindow -= std::min(bytes, m_reservedWindow);
}

void NodeLink::queueControl(FrameType type, std::uint16_t flags, std::uint32_t streamId, std::string_view payload)
{
    std::string frame;
    appendFrame(frame, type, flags, streamId, payload);
    queueRaw(std::move(frame));
}

void NodeLink::queueRaw(std::string bytes)
{
    if (m_state == State::Closed) {
        return;
    }
    m_controlQueue.push_back(std::move(bytes));
    flush();
}

void NodeLink::flush()
{
    // One write at a time, and nothing is written during the TLS handshake.
    if (m_writeInProgress || m_state == State::Closed || m_state == State::Handshake) {
        return;
    }
    if (m_controlQueue.empty() && m_dataQueue.empty()) {
        // A pending close happens only once both queues are empty and no write is in flight.
        if (m_closeWhenFlushed) {
            close(m_closeReason);
        }
        return;
    }
    // Control frames go first, then data, until the batch reaches kMaxWriteBatch; the size check
    // comes before each append, so a batch can pass the limit by one frame. m_writing is a member
    // because it must live until the write completes.
    m_writing.clear();
    while (!m_controlQueue.empty() && m_writing.size() < kMaxWriteBatch) {
        m_writing += m_controlQueue.front();
        m_controlQueue.pop_front();
    }
    while (!m_dataQueue.empty() && m_writing.size() < kMaxWriteBatch) {
        m_writing += m_dataQueue.front();
        m_dataQueue.pop_front();
    }
    m_writeInProgress = true;
    m_lastWriteProgress = Clock::now();
    m_stream.asyncWrite(asio::buffer(m_writing),
                      [self = shared_from_this()](const asio::error_code& error, std::size_t) { self->onWritten(error); });
}

void NodeLink::onWritten(const asio::error_code& error)
{
    m_writeInProgress = false;
    if (m_state == State::Closed) {
        return;
    }
    if (error) {
        close("write failed: " + error.message());
        return;
    }
    m_lastWriteProgress = Clock::now();
    flush();
}

void NodeLink::scheduleLiveness()
{
    m_livenessTimer.expires_after(kLivenessTick);
    m_livenessTimer.async_wait([self = shared_from_this()](const asio::error_code& error) {
        if (!error) {
            self->checkLiveness();
        }
    });
}

void NodeLink::checkLiveness()
{
    if (m_state == State::Closed) {
        return;
    }
    const Clock::time_point now = Clock::now();
    // The login deadline counts from construction; a link that got past the opening request is
    // also logged as a refused login.
    if (m_state != State::LoggedIn && now - m_started > kLoginDeadline) {
        if (m_state != State::Handshake && m_state != State::Opening) {
            relayLog("refused login from=" + m_peerText + ": no login within 60 s");
        }
        close("no login within 60 s");
        return;
    }
    if (now - m_lastReceived > kDeadAfterSilence) {
        close("no frame for 45 s");
        return;
    }
    if (m_writeInProgress && now - m_lastWriteProgress > kDeadAfterStuckWrite) {
        close("send queue stuck for 30 s");
        return;
    }
    // A keepalive ping is sent only when none is outstanding; its pong clears it and measures the
    // round trip.
    if (m_state == State::LoggedIn && now - m_lastReceived > kPingAfterSilence && m_outstandingPing == 0) {
        m_outstandingPing = m_nextPing++;
        m_pingSentAt = now;
        queueControl(FrameType::Ping, 0, 0, encodePing(m_outstandingPing));
    }
    scheduleLiveness();
}

}  // namespace velmora::relay
