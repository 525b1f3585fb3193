#include "http/HttpConnection.h"

#include "core/AppLog.h"
#include "core/Text.h"
#include "http/MethodHandler.h"
#include "http/RequestParser.h"
#include "http/ResponseWriter.h"
#include "http/ServerParams.h"

#include <algorithm>
#include <array>
#include <exception>

namespace velmora {

HttpConnection::HttpConnection(std::unique_ptr<TAsyncSocket> socket, std::shared_ptr<ServerParams> params,
                               std::shared_ptr<const MethodHandlerFactory> handlers)
    : m_socket(std::move(socket))
    , m_params(std::move(params))
    , m_handlers(std::move(handlers))
    , m_buffer(*m_socket)
{
    m_response.stream = m_socket.get();
}

HttpConnection::~HttpConnection()
{
    m_socket->close();
}

void HttpConnection::serve()
{
    for (;;) {
        const HeadResult head = readRequestHead();
        if (head == HeadResult::ConnectionEnded)
            break;
        if (head == HeadResult::TooLarge || m_badRequest) {
            closeAfterResponse();
            answerWithoutHandler(400);
            break;
        }
        splitTarget(m_rawTarget, m_request);
        m_activity->requestStarted();
        dispatchRequest();
        m_activity->requestFinished();
        if (m_keepAlive)
            discardUnreadBody();
        if (!m_keepAlive)
            break;
        prepareNextRequest();
    }
    closeInOrder();
}

HttpConnection::HeadResult HttpConnection::readRequestHead()
{
    std::string head;
    for (;;) {
        // Bytes already buffered (a pipelined request, or what followed the previous body)
        // are used as they are; only an empty buffer waits for the socket.
        if (m_buffer.count() == 0) {
            const int waited = m_keepAlive ? m_socket->waitReadable(0, kKeepAliveWaitMs)
                                           : m_socket->waitReadable(kFirstRequestWaitSeconds, 0);
            if (waited != 0 || m_buffer.fill() <= 0)
                return HeadResult::ConnectionEnded;
        }
        const std::size_t searchFrom = head.size() >= 3 ? head.size() - 3 : 0;
        head.append(m_buffer.data(), m_buffer.count());
        const auto end = head.find("\r\n\r\n", searchFrom);
        if (end != std::string::npos) {
            const std::size_t headLength = end + 4;
            const std::size_t leftover = head.size() - headLength;
            m_buffer.consume(m_buffer.count() - leftover);
            head.resize(headLength);
            break;
        }
        m_buffer.clear();
        if (head.size() > kMaxHeadBytes)
            return HeadResult::TooLarge;
    }
    if (head.size() > kMaxHeadBytes)
        return HeadResult::TooLarge;

    const std::string decoded = percentDecodeHead(head);
    const RequestLine line = parseRequestLine(decoded);
    m_methodText = line.methodText;
    m_rawTarget = line.rawTarget;
    m_request.method = methodCodeFor(m_methodText);
    m_request.nodeName = m_params->nodeName();
    for (auto& [name, value] : parseHeaderLines(decoded)) {
        interpretHeader(name, value);
        m_request.headers[name] = std::move(value);
    }
    return HeadResult::Read;
}

void HttpConnection::interpretHeader(const std::string& name, std::string& value)
{
    if (name == "x-vnhost") {
        // Names the node of this request only; the run's node name stays as it is.
        if (!value.empty())
            m_request.nodeName = value;
    } else if (name == "connection") {
        value = text::toLower(text::trim(value));
        if (value.find("keep-alive") != std::string::npos || value.find("te") != std::string::npos) {
            m_keepAlive = true;
            m_httpVersion = "1.1";
        }
        if (m_keepAlive && value.find("close") != std::string::npos)
            m_keepAlive = false;
    } else if (name == "transfer-encoding") {
        value = text::toLower(text::trim(value));
        if (value == "chunked") {
            m_chunked = true;
            m_httpVersion = "1.1";
        }
    } else if (name == "content-length") {
        value = text::trim(value);
        const std::int64_t length = text::parseDecimal(value);
        if (length < 0)
            m_badRequest = true;
        m_bodyRemaining = std::max<std::int64_t>(length, 0);
        m_request.contentLength = m_bodyRemaining;
        m_httpVersion = "1.1";
    } else if (name == "expect") {
        value = text::toLower(text::trim(value));
        if (value == "100-continue")
            sendContinue();
    }
}

void HttpConnection::sendContinue()
{
    m_httpVersion = "1.1";
    m_response.status = 100;
    setDefaultHeaders(m_response);
    sendResponse();
    resetResponse(m_response);
}

void HttpConnection::dispatchRequest()
{
    m_response.closesConnection = !m_keepAlive;
    if (m_params->status() == ServiceStatus::NotAvailable) {
        closeAfterResponse();
        answerWithoutHandler(503);
        return;
    }
    std::unique_ptr<MethodHandler> handler = m_handlers->create(m_request.method);
    if (!handler) {
        answerWithoutHandler(501);
        return;
    }
    try {
        handler->handle(*this);
        if (m_request.method == MethodCode::Post) {
            // The answer to an upload is the answer a GET of the same target gives.
            resetResponse(m_response);
            handler = m_handlers->create(MethodCode::Get);
            if (handler)
                handler->handle(*this);
        }
    } catch (const std::exception& error) {
        AppLog::instance().write(kLogNormal, "Request failed: %s %s: %s", m_methodText.c_str(), m_request.path.c_str(),
                                 error.what());
        closeAfterResponse();
        if (m_response.headSent)
            return;
        resetResponse(m_response);
        m_response.status = 500;
        setDefaultHeaders(m_response);
    }
    if (!m_response.headSent)
        sendResponse();
    resetResponse(m_response);
}

void HttpConnection::sendResponse()
{
    // A body left unread that is too large to skip ends the connection after this answer.
    if (m_response.status != 100 && (m_chunked || m_bodyRemaining > kMaxDiscardedBody))
        closeAfterResponse();
    // Head and body leave together in one write when the body is small, and without
    // copying a large body (a listing of thousands of files) into the head.
    std::string head = composeHeadLines(m_httpVersion, m_response);
    bool sent;
    if (m_response.body.size() <= kSingleWriteBytes) {
        head += m_response.body;
        sent = m_socket->send(head.data(), head.size()) == static_cast<ssize_t>(head.size());
    } else {
        m_socket->holdOutput(true);
        sent = m_socket->send(head.data(), head.size()) == static_cast<ssize_t>(head.size())
               && m_socket->send(m_response.body.data(), m_response.body.size())
                      == static_cast<ssize_t>(m_response.body.size());
        m_socket->holdOutput(false);
    }
    if (!sent)
        m_keepAlive = false;
}

void HttpConnection::answerWithoutHandler(int status)
{
    resetResponse(m_response);
    m_response.status = status;
    setDefaultHeaders(m_response);
    sendResponse();
    resetResponse(m_response);
}

void HttpConnection::discardUnreadBody()
{
    if (m_chunked) {
        m_keepAlive = false;
        return;
    }
    if (m_bodyRemaining > kMaxDiscardedBody) {
        m_keepAlive = false;
        return;
    }
    while (m_bodyRemaining > 0) {
        if (m_buffer.count() == 0 && (m_socket->waitReadable(5, 0) != 0 || m_buffer.fill() <= 0)) {
            m_keepAlive = false;
            return;
        }
        const auto take = static_cast<std::size_t>(std::min<std::int64_t>(m_buffer.count(), m_bodyRemaining));
        m_buffer.consume(take);
        m_bodyRemaining -= static_cast<std::int64_t>(take);
    }
}

void HttpConnection::prepareNextRequest()
{
    resetResponse(m_response);
    m_request.reset();
    m_methodText.clear();
    m_rawTarget.clear();
    m_bodyRemaining = 0;
    m_chunked = false;
    m_badRequest = false;
}

void HttpConnection::closeInOrder()
{
    // Half-close first and give the peer a moment to finish sending, so that unread bytes
    // do not turn the close into a reset that destroys the answer in flight.
    m_socket->shutdown(1);
    if (m_socket->waitReadable(5, 0) == 0) {
        std::array<char, ReceiveBuffer::kCapacity> discard;
        m_socket->recv(discard.data(), discard.size());
    }
    m_socket->close();
}

}  // namespace velmora
