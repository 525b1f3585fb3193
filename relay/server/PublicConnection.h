#pragma once

#include "relay/server/AcceptedSocket.h"
#include "relay/server/RequestHeadRewriter.h"

#include <asio.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace velmora::relay {

class NodeLink;
class RelayServer;

// One internet client's connection on a public listener. It reads the first request head,
// routes it by its first path segment to a logged-in node and carries the connection's bytes
// both ways over one stream of that node's link, rewriting every head on the way. Requests
// it cannot route get the relay's own error page (400, 404, 408, 431, 502, 503); a request
// for the root ("/") gets the relay's health page (200, or 503 once it is leaving). A request
// for a node that has an account but is not logged in may wait for the node's login.
//
// Client to node: bytes are taken from the client only while the node has granted credit,
// so the relay holds at most one read's worth. Node to client: the node's credit is returned
// as the client takes the bytes, so the relay holds at most one window.
class PublicConnection final : public std::enable_shared_from_this<PublicConnection> {
public:
    using Clock = std::chrono::steady_clock;

    PublicConnection(RelayServer& server, AcceptedSocket socket, std::uint16_t logicalPort);

    void start();
    // Draining: a connection still waiting for its first head is closed.
    void drain();

    // From the node's link.
    // The node did not take the stream (not listening, no room); before any answer byte the
    // client gets 503.
    void onRefused();
    void onCredit(std::uint32_t credit);
    // False when the node sent beyond the credit it was given.
    [[nodiscard]] bool onData(std::string_view bytes);
    void onFin();
    void onReset();
    void onLinkLost();
    // The node this connection waits for has started listening on a port (perhaps not yet
    // this connection's).
    void onNodeArrived();

private:
    enum class State { Handshake, ReadingHead, WaitingForNode, Relaying, Closed };

    void startHeadTimer();
    void readClient();
    void onClientBytes(std::size_t count);
    void pump();
    // False when the request was answered by the relay itself.
    [[nodiscard]] bool route(RewriteStep head);
    void waitForNode(RewriteStep head);
    void flushToNode();
    void writeClient();
    void onClientWritten(std::size_t count);
    void grantCredit(std::size_t consumed);
    void finishClient();
    void answerError(int status, const std::string& reason, const std::string& detail);
    void abortStream();
    // After the relay's own error page: stop sending, but read and drop what the client is
    // still sending for a moment, so that closing does not reset the connection and destroy
    // the page before the client has read it.
    void lingerThenClose();
    void discardInput();
    void close();
    std::string describe() const;

    RelayServer& m_server;
    AcceptedSocket m_socket;
    std::uint16_t m_logicalPort;
    asio::steady_timer m_timer;
    State m_state = State::Handshake;
    std::string m_peerText;
    std::uint32_t m_peerAddress = 0;
    std::uint16_t m_peerPort = 0;

    std::array<char, 16 * 1024> m_readBuffer;
    bool m_reading = false;
    bool m_clientEof = false;
    RequestHeadRewriter m_rewriter;

    std::weak_ptr<NodeLink> m_link;
    std::string m_node;
    std::uint32_t m_streamId = 0;
    // Bytes for the node waiting for credit, and the credit the node has granted.
    std::string m_toNode;
    std::uint64_t m_sendCredit = 0;
    bool m_finSent = false;
    // A later head for another node, or a refused one: nothing more goes to the node and the
    // client connection ends after the current answer (with the refusal's page, if any).
    bool m_stopForwarding = false;
    RewriteStep m_pendingRefusal;
    // The head that waits for its node to log in.
    RewriteStep m_waitingHead;

    // Node to client.
    std::deque<std::string> m_toClient;
    std::string m_writing;
    bool m_writingClient = false;
    bool m_answerStarted = false;
    bool m_nodeFin = false;
    bool m_closeAfterWrite = false;
    bool m_lingering = false;
    std::size_t m_discarded = 0;
    std::uint64_t m_window = 0;          // the window granted to the node for this stream
    std::uint64_t m_receiveCredit = 0;   // what the node may still send
    std::uint64_t m_consumed = 0;        // taken by the client since the last grant
    Clock::time_point m_lastGrant;
};

}  // namespace velmora::relay
