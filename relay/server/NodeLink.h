#pragma once

#include "relay/protocol/ControlMessage.h"
#include "relay/protocol/Frame.h"
#include "relay/protocol/FrameDecoder.h"
#include "relay/server/AcceptedSocket.h"

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

namespace velmora::relay {

class PublicConnection;
class RelayServer;

// One node's link (TLS, or plain behind a proxy that ends TLS): the opening request, the login, and then every stream the relay
// opens to the node for an internet client. All of it runs on the relay's one I/O thread.
//
// Frames the node sends are routed to the streams' PublicConnection; the node's credit for
// each stream is returned as the client takes the data, so a client that stops reading
// holds up only its own stream. Control frames overtake queued data on the way out.
class NodeLink final : public std::enable_shared_from_this<NodeLink> {
public:
    using Clock = std::chrono::steady_clock;

    NodeLink(RelayServer& server, AcceptedSocket socket);

    void start();

    // Ends the link: GOAWAY with code and reason, then close once it is written (or after
    // a short grace time).
    void goAway(std::uint32_t code, const std::string& reason);
    // Draining: GOAWAY 10 now, close when the last stream has ended.
    void drain(const std::string& reason = "relay shutting down");
    // Closes at once; streams see their link lost. Safe to call more than once.
    void close(const std::string& reason);

    const std::string& node() const { return m_node; }
    const std::string& account() const { return m_account; }
    const std::string& clientId() const { return m_clientId; }
    const std::string& peer() const { return m_peerText; }
    bool loggedIn() const { return m_state == State::LoggedIn; }
    bool acceptsStreams() const { return m_state == State::LoggedIn && !m_draining; }
    bool listensOn(std::uint16_t port) const { return m_listening.contains(port); }
    std::size_t streamCount() const { return m_streams.size(); }

    // Asks the node whether it is alive: done(true) when a PONG comes within timeout.
    void probe(std::chrono::milliseconds timeout, std::function<void(bool)> done);

    // Streams. openStream answers 0 when the node has no room for another stream (stream
    // limit or memory budget), with why set.
    [[nodiscard]] std::uint32_t openStream(const std::shared_ptr<PublicConnection>& connection,
                                           std::uint16_t port, std::uint32_t peerAddress,
                                           std::uint16_t peerPort, std::string& why);
    void sendData(std::uint32_t streamId, std::string_view bytes, std::uint16_t flags = 0);
    void sendWindow(std::uint32_t streamId, std::uint32_t increment);
    void resetStream(std::uint32_t streamId);
    // Both directions are over; forgets the stream.
    void streamEnded(std::uint32_t streamId);
    // The per-node budget bounds the sum of the windows the relay grants the node, which is
    // what the relay may have to hold for clients that read slowly.
    [[nodiscard]] bool reserveWindow(std::uint64_t bytes);
    // Growth of a window past its initial size may use only half the budget, so that
    // windows grown for fast clients always leave room for new streams.
    [[nodiscard]] bool reserveGrowth(std::uint64_t bytes);
    void releaseWindow(std::uint64_t bytes);
    Clock::duration roundTrip() const { return m_roundTrip; }

private:
    enum class State { Handshake, Opening, AwaitLogin, Verifying, LoggedIn, Closed };

    void readOpening();
    void onOpeningBytes(std::size_t count);
    void readFrames();
    void processFrames();
    bool handleFrame(const FrameParse& frame);
    void handleControl(const ControlMessage& message);
    void handleLogin(const LoginMessage& login);
    void finishLogin(const LoginMessage& login, bool passwordOk);
    void acceptLogin(const LoginMessage& login);
    void refuseLogin(std::uint32_t code, const std::string& reason);
    void protocolError(const std::string& reason);

    void queueControl(FrameType type, std::uint16_t flags, std::uint32_t streamId, std::string_view payload);
    void queueRaw(std::string bytes);
    void flush();
    void onWritten(const asio::error_code& error);
    void scheduleLiveness();
    void checkLiveness();

    RelayServer& m_server;
    AcceptedSocket m_stream;
    asio::steady_timer m_livenessTimer;
    State m_state = State::Handshake;
    bool m_draining = false;
    bool m_closeWhenFlushed = false;
    std::string m_closeReason;
    std::string m_peerText;
    std::string m_peerAddress;

    // One TLS record's worth; left uninitialised so that idle links cost no resident memory.
    std::array<char, 16 * 1024> m_readBuffer;
    std::string m_opening;
    FrameDecoder m_decoder;
    std::string m_openingNode;
    std::string m_node;
    std::string m_account;
    std::string m_clientId;
    std::set<std::uint16_t> m_listening;

    std::deque<std::string> m_controlQueue;
    std::deque<std::string> m_dataQueue;
    std::string m_writing;
    bool m_writeInProgress = false;
    Clock::time_point m_lastReceived;
    Clock::time_point m_lastWriteProgress;
    Clock::time_point m_started;

    std::uint64_t m_nextPing = 1;
    Clock::time_point m_pingSentAt;
    std::uint64_t m_outstandingPing = 0;
    Clock::duration m_roundTrip = std::chrono::milliseconds(50);
    struct Probe {
        std::uint64_t opaque;
        std::shared_ptr<asio::steady_timer> timer;
        std::function<void(bool)> done;
    };
    std::deque<Probe> m_probes;

    std::uint32_t m_nextStreamId = 1;
    std::unordered_map<std::uint32_t, std::shared_ptr<PublicConnection>> m_streams;
    std::uint64_t m_reservedWindow = 0;
};

}  // namespace velmora::relay
