#pragma once

#include "http/ConnectionActivity.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "http/ReceiveBuffer.h"
#include "http/TAsyncSocket.h"

#include <cstdint>
#include <memory>
#include <string>

namespace velmora {

class MethodHandlerFactory;
class ServerParams;

// One accepted connection and its request loop, served on a thread of its own.
class HttpConnection {
public:
    // A request head larger than this is answered 400 and the connection closed.
    static constexpr std::size_t kMaxHeadBytes = 64 * 1024;
    // How long a kept-alive connection waits for the next request to begin.
    static constexpr int kKeepAliveWaitMs = 300;
    // How long a fresh connection may stay silent before its first request arrives.
    static constexpr int kFirstRequestWaitSeconds = 30;
    // A declared body that no handler read is read and dropped up to this size so the
    // connection can be kept; beyond it the connection is closed after the answer.
    static constexpr std::int64_t kMaxDiscardedBody = 1024 * 1024;
    // In-memory answers up to this size go out with their head in one write.
    static constexpr std::size_t kSingleWriteBytes = 64 * 1024;

    HttpConnection(std::unique_ptr<TAsyncSocket> socket, std::shared_ptr<ServerParams> params,
                   std::shared_ptr<const MethodHandlerFactory> handlers);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Serves requests until the connection ends, then closes it in order.
    void serve();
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

    // Body framing of the current request. A handler that reads the body lowers
    // bodyRemaining as it goes and calls markBodyRead() once the body is complete.
    std::int64_t& bodyRemaining() { return m_bodyRemaining; }
    bool chunked() const { return m_chunked; }
    void markBodyRead() { m_bodyRemaining = 0; m_chunked = false; }

    bool keepAlive() const { return m_keepAlive; }
    // A handler that leaves the connection in an unknown state (a body cut short) ends it.
    void closeAfterResponse()
    {
        m_keepAlive = false;
        m_response.closesConnection = true;
    }

private:
    enum class HeadResult { Read, ConnectionEnded, TooLarge };

    HeadResult readRequestHead();
    void interpretHeader(const std::string& name, std::string& value);
    void sendContinue();
    void answerWithoutHandler(int status);
    void discardUnreadBody();
    void prepareNextRequest();
    void closeInOrder();

    std::unique_ptr<TAsyncSocket> m_socket;
    std::shared_ptr<ServerParams> m_params;
    std::shared_ptr<const MethodHandlerFactory> m_handlers;
    ConnectionActivity* m_activity = &ConnectionActivity::unwatched();
    ReceiveBuffer m_buffer;
    std::string m_methodText;
    std::string m_rawTarget;
    HttpRequest m_request;
    HttpResponse m_response;
    std::string m_httpVersion = "1.0";
    std::int64_t m_bodyRemaining = 0;
    bool m_chunked = false;
    bool m_keepAlive = false;
    bool m_badRequest = false;
};

}  // namespace velmora
