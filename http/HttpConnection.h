#pragma once

#include "http/ConnectionActivity.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "http/ReceiveBuffer.h"
#include "http/RequestParser.h"
#include "http/TAsyncSocket.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace velmora {

class MethodHandlerFactory;
class ServerParams;

// Where a connection came from. Only connections that came through the relay may name
// the node of a request with "x-vnhost"; on a local connection anyone could.
enum class ConnectionOrigin { Local, Relay };

// One accepted connection and its request loop. serve() runs the whole loop on the calling
// thread, waiting as it goes. A scheduler that keeps waiting connections off its threads
// calls serveReady() whenever the connection is readable: it never waits for the head, only
// bodies and answers may block, and it says what the connection waits for next.
//
// Answers the connection gives itself, before or instead of a handler:
//   400  a malformed head: request line, header line, a target that does not decode,
//        doubled or conflicting framing headers, a head over kMaxHeadBytes (then closes)
//   408  the head did not arrive within the head deadline (then closes)
//   500  a handler failed with an exception
//   501  a method outside the method table
//   503  the service is not available
// Every answered request leaves one line in the application log under kLogRequests.
class HttpConnection {
public:
    // A request head larger than this is answered 400 and the connection closed.
    static constexpr std::size_t kMaxHeadBytes = RequestHeadParser::kDefaultMaxBytes;
    // How long a kept-alive connection waits for the next request to begin.
    static constexpr int kKeepAliveWaitMs = 300;
    // How long a new connection may stay silent before its first byte; it then ends
    // without an answer.
    static constexpr std::chrono::milliseconds kFirstByteWait{10 * 1000};
    // How long a whole head may take from its first byte; a client that trickles it is
    // answered 408 and cut off, so slow clients cannot hold connections for ever.
    static constexpr std::chrono::milliseconds kHeadDeadline{15 * 1000};
    // A declared body that no handler read is read and dropped up to this size so the
    // connection can be kept; beyond it the connection is closed after the answer.
    static constexpr std::int64_t kMaxDiscardedBody = 1024 * 1024;
    // Before a connection is closed with a body still unread, up to this much of it is read
    // and dropped, for at most kDrainTime, so that the client, still sending, reads the
    // answer instead of meeting a reset.
    static constexpr std::int64_t kMaxDrainedBody = 16 * 1024 * 1024;
    static constexpr std::chrono::milliseconds kDrainTime{5 * 1000};
    // In-memory answers up to this size go out with their head in one write.
    static constexpr std::size_t kSingleWriteBytes = 64 * 1024;

    HttpConnection(std::unique_ptr<TAsyncSocket> socket, std::shared_ptr<ServerParams> params,
                   std::shared_ptr<const MethodHandlerFactory> handlers,
                   ConnectionOrigin origin = ConnectionOrigin::Local);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Shorter waits than kFirstByteWait and kHeadDeadline, for tests.
    void setHeadDeadlines(std::chrono::milliseconds firstByteWait, std::chrono::milliseconds headDeadline)
    {
        m_firstByteWait = firstByteWait;
        m_headDeadline = headDeadline;
    }

    // Serves requests until the connection ends, then closes it in order.
    void serve();

    using Clock = std::chrono::steady_clock;
    enum class Step {
        Idle,          // nothing arrived: the wait the connection was in goes on unchanged
        AwaitRequest,  // kept alive, nothing buffered: wait up to kKeepAliveWaitMs for a byte
        AwaitHead,     // part of a head is here: wait for the rest until headDeadline()
        Finished,      // the connection is over: close it in order
    };
    // Reads what has arrived without waiting for more, serves every request whose head is
    // complete (their bodies and answers may block), and returns once the head of the next
    // one is not all here.
    [[nodiscard]] Step serveReady();
    // When the head begun so far must be complete, after serveReady() said AwaitHead.
    Clock::time_point headDeadline() const { return m_headDeadlineAt; }
    // How long a new connection may wait for its first byte.
    std::chrono::milliseconds firstByteWait() const { return m_firstByteWait; }
    // The head begun did not arrive by headDeadline(): answers 408. The connection is then over.
    void refuseSlowHead();
    // After serveReady() said Finished: true when nothing more can be on its way from the
    // peer (nothing buffered, no body left unread, nothing arrived since). Such a connection
    // can be closed at once without a reset; otherwise it is closed in order.
    [[nodiscard]] bool peerQuiet();
    // Who is told when each request begins and ends; the activity must outlive serve().
    void setActivity(ConnectionActivity& activity) { m_activity = &activity; }

    // Runs the current request through its handler and sends the answer.
    void dispatchRequest();
    // Composes the response with the connection's version and sends it.
    void sendResponse();

    TAsyncSocket& socket() { return *m_socket; }
    ServerParams& serverParams() { return *m_params; }
    ReceiveBuffer& receiveBuffer() { return m_buffer; }
    HttpRequest& request() { return m_request; }
    HttpResponse& response() { return m_response; }
    const std::string& methodText() const { return m_methodText; }
    const std::string& rawTarget() const { return m_rawTarget; }
    const std::string& httpVersion() const { return m_httpVersion; }
    ConnectionOrigin origin() const { return m_origin; }

    // Body framing of the current request. A handler that reads the body lowers
    // bodyRemaining as it goes and calls markBodyRead() once the body is complete.
    std::int64_t& bodyRemaining() { return m_bodyRemaining; }
    bool chunked() const { return m_chunked; }
    void markBodyRead() { m_bodyRemaining = 0; m_chunked = false; }
    // Called by the body reader before it first reads: a client that sent
    // "Expect: 100-continue" is told now to send its body. A request answered without its
    // body being read never gets the interim answer, and the client then sends no body.
    void bodyWanted();

    bool keepAlive() const { return m_keepAlive; }
    // A handler that leaves the connection in an unknown state (a body cut short) ends it.
    void closeAfterResponse()
    {
        m_keepAlive = false;
        m_response.closesConnection = true;
    }

private:
    enum class HeadResult {
        Read,             // a whole head, interpreted
        NothingYet,       // no byte of a next head has arrived
        Incomplete,       // part of a head has arrived
        ConnectionEnded,  // the peer closed or the connection failed
        Refused,          // answered with an error; the connection ends
    };

    HeadResult readRequestHead();
    HeadResult refuseHead(int status, const char* reason);
    HeadResult interpretHead(const RequestHead& head);
    void interpretHeader(const HeaderField& field);
    void answerWithoutHandler(int status, const char* reason);
    bool bodyUnread() const { return m_chunked || m_bodyRemaining > 0; }
    void settleUnreadBody();
    // Reads and drops what is left of the body, within kMaxDrainedBody and kDrainTime;
    // true when the body's end was reached.
    bool drainUnreadBody();
    void logAnswer();
    void prepareNextRequest();
    void closeInOrder();

    std::unique_ptr<TAsyncSocket> m_socket;
    std::shared_ptr<ServerParams> m_params;
    std::shared_ptr<const MethodHandlerFactory> m_handlers;
    ConnectionActivity* m_activity = &ConnectionActivity::unwatched();
    const ConnectionOrigin m_origin;
    ReceiveBuffer m_buffer;
    // The head being received, kept across reads until it is complete.
    RequestHeadParser m_headParser{kMaxHeadBytes};
    std::string m_head;
    bool m_headBegun = false;
    bool m_headRefused = false;
    Clock::time_point m_headDeadlineAt{};
    std::string m_methodText;
    std::string m_rawTarget;
    HttpRequest m_request;
    HttpResponse m_response;
    std::string m_httpVersion = "1.0";
    std::int64_t m_bodyRemaining = 0;
    bool m_chunked = false;
    bool m_keepAlive = false;
    bool m_expectsContinue = false;
    bool m_continueSent = false;
    // Body bytes of the answer just sent, for the request log line.
    std::int64_t m_sentBodyBytes = 0;
    std::chrono::milliseconds m_firstByteWait = kFirstByteWait;
    std::chrono::milliseconds m_headDeadline = kHeadDeadline;
};

}  // namespace velmora
