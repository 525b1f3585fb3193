#include "http/HttpConnection.h"

#include "core/AppLog.h"
#include "core/Text.h"
#include "http/MethodHandler.h"
#include "http/RequestParser.h"
#include "http/ResponseWriter.h"
#include "http/ServerParams.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <optional>
#include <string_view>

namespace velmora {

namespace {

using std::chrono::milliseconds;

// The target as the log line shows it: raw (so no decoded control byte can break the
// line), without the query and the session id, which may carry credentials.
std::string_view loggedTarget(std::string_view rawTarget)
{
    std::string_view target = rawTarget.substr(0, rawTarget.find('?'));
    const auto session = target.find(";sessid=");
    if (session != std::string_view::npos)
        target = target.substr(0, session);
    return target.empty() ? std::string_view("-") : target;
}

}  // namespace

HttpConnection::HttpConnection(std::unique_ptr<TAsyncSocket> socket, std::shared_ptr<ServerParams> params,
                               std::shared_ptr<const MethodHandlerFactory> handlers, ConnectionOrigin origin)
    : m_socket(std::move(socket))
    , m_params(std::move(params))
    , m_handlers(std::move(handlers))
    , m_origin(origin)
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
    auto waitUntil = Clock::now() + m_firstByteWait;
    for (;;) {
        const Step step = serveReady();
        if (step == Step::Finished)
            break;
        if (step == Step::AwaitRequest)
            waitUntil = Clock::now() + milliseconds(kKeepAliveWaitMs);
        else if (step == Step::AwaitHead)
            waitUntil = m_headDeadlineAt;
        const auto left = std::chrono::ceil<milliseconds>(waitUntil - Clock::now());
        if (left <= milliseconds::zero() || m_socket->waitReadable(0, static_cast<int>(left.count())) != 0) {
            if (step == Step::AwaitHead && Clock::now() >= m_headDeadlineAt)
                refuseSlowHead();
            break;
        }
    }
    closeInOrder();
}

HttpConnection::Step HttpConnection::serveReady()
{
    bool served = false;
    for (;;) {
        switch (readRequestHead()) {
        case HeadResult::Read:
            break;
        case HeadResult::NothingYet:
            m_buffer.release();
            return served ? Step::AwaitRequest : Step::Idle;
        case HeadResult::Incomplete:
            return Step::AwaitHead;
        case HeadResult::ConnectionEnded:
        case HeadResult::Refused:
            return Step::Finished;
        }
        m_activity->requestStarted();
        dispatchRequest();
        m_activity->requestFinished();
        settleUnreadBody();
        if (!m_keepAlive)
            return Step::Finished;
        prepareNextRequest();
        served = true;
        // A pipelined request is served at once; otherwise the caller waits for one, and
        // the receive area is handed back meanwhile.
        if (m_buffer.count() == 0) {
            m_buffer.release();
            return Step::AwaitRequest;
        }
    }
}

bool HttpConnection::peerQuiet()
{
    // A refused head may be followed by a body nobody has framed.
    if (m_buffer.count() > 0 || bodyUnread() || m_headBegun || m_headRefused)
        return false;
    char probe;
    const ssize_t got = m_socket->recvNow(&probe, 1);
    return got == TAsyncSocket::kNothingYet || got == 0;
}

void HttpConnection::refuseSlowHead()
{
    refuseHead(408, "head deadline");
}

HttpConnection::HeadResult HttpConnection::readRequestHead()
{
    HeadParse parsed;
    for (;;) {
        // Bytes already buffered (a pipelined request, or what followed the previous body)
        // are used as they are; only an empty buffer reads from the socket, without waiting.
        if (m_buffer.count() == 0) {
            const std::int64_t got = m_buffer.fillNow();
            if (got == TAsyncSocket::kNothingYet)
                return m_headBegun ? HeadResult::Incomplete : HeadResult::NothingYet;
            if (got <= 0)
                return HeadResult::ConnectionEnded;
        }
        // The head's clock starts with its first byte.
        if (!m_headBegun) {
            m_headBegun = true;
            m_headDeadlineAt = Clock::now() + m_headDeadline;
        }
        m_head.append(m_buffer.data(), m_buffer.count());
        parsed = m_headParser.parse(m_head);
        if (parsed.status == HeadParse::Status::Malformed)
            return refuseHead(400, describeHeadFault(parsed.fault));
        if (parsed.status == HeadParse::Status::Parsed)
            break;
        m_buffer.clear();
        // Bytes that keep coming never stretch the deadline.
        if (Clock::now() >= m_headDeadlineAt)
            return refuseHead(408, "head deadline");
    }
    // Everything past the head was appended from the buffer's current contents; it stays
    // there for the body reader or the next request.
    m_buffer.consume(m_buffer.count() - (m_head.size() - parsed.length));
    m_headBegun = false;
    // The parsed head borrows its parts from m_head: interpret it before m_head is reused.
    const HeadResult result = interpretHead(parsed.head);
    m_head.clear();
    m_headParser.reset();
    return result;
}

HttpConnection::HeadResult HttpConnection::interpretHead(const RequestHead& head)
{
    m_methodText = head.methodText;
    m_rawTarget = head.target;
    m_request.method = methodCodeFor(m_methodText);
    m_request.nodeName = m_params->nodeName();

    const BodyFraming framing = bodyFramingOf(head.fields);
    if (framing.fault != HeadFault::None)
        return refuseHead(400, describeHeadFault(framing.fault));
    if (!decodeTarget(m_rawTarget, m_request))
        return refuseHead(400, describeHeadFault(HeadFault::Target));

    for (const HeaderField& field : head.fields)
        interpretHeader(field);
    if (framing.kind != BodyFraming::Kind::None)
        m_httpVersion = "1.1";
    m_chunked = framing.kind == BodyFraming::Kind::Chunked;
    m_bodyRemaining = framing.length;
    m_request.contentLength = framing.length;
    return HeadResult::Read;
}

void HttpConnection::interpretHeader(const HeaderField& field)
{
    const std::string& name = field.name;
    // The value is borrowed from the head; only the few values kept lower-cased are
    // copied before the request stores them.
    std::string_view value = field.value;
    std::string lowered;
    if (name == "x-vnhost") {
        // Names the node of this request only; the run's node name stays as it is.
        if (m_origin == ConnectionOrigin::Relay && !value.empty())
            m_request.nodeName = value;
    } else if (name == "connection") {
        lowered = text::toLower(value);
        value = lowered;
        if (value.find("keep-alive") != std::string_view::npos || value.find("te") != std::string_view::npos) {
            m_keepAlive = true;
            m_httpVersion = "1.1";
        }
        if (m_keepAlive && value.find("close") != std::string_view::npos)
            m_keepAlive = false;
    } else if (name == "transfer-encoding") {
        lowered = text::toLower(value);
        value = lowered;
    } else if (name == "expect") {
        lowered = text::toLower(value);
        value = lowered;
        if (value == "100-continue") {
            m_expectsContinue = true;
            m_httpVersion = "1.1";
        }
    }
    m_request.headers.set(name, value);
}

HttpConnection::HeadResult HttpConnection::refuseHead(int status, const char* reason)
{
    m_headRefused = true;
    closeAfterResponse();
    answerWithoutHandler(status, reason);
    return HeadResult::Refused;
}

void HttpConnection::bodyWanted()
{
    if (!m_expectsContinue || m_continueSent)
        return;
    m_continueSent = true;
    // The interim answer is built apart from the response, which the handler may have
    // begun to fill.
    HttpResponse interim;
    interim.status = 100;
    setDefaultHeaders(interim);
    const std::string head = composeHeadLines(m_httpVersion, interim);
    if (m_socket->send(head.data(), head.size()) != static_cast<ssize_t>(head.size()))
        m_keepAlive = false;
}

void HttpConnection::dispatchRequest()
{
    m_response.closesConnection = !m_keepAlive;
    if (m_params->status() == ServiceStatus::NotAvailable) {
        closeAfterResponse();
        answerWithoutHandler(503, "service not available");
        return;
    }
    std::unique_ptr<MethodHandler> handler = m_handlers->create(m_request.method);
    if (!handler) {
        answerWithoutHandler(501, "method not implemented");
        return;
    }
    try {
        handler->handle(*this);
        // The answer to an upload is the answer a GET of the same target gives; a failed
        // upload keeps its own answer, so the client learns that it failed.
        const int status = m_response.status;
        if (m_request.method == MethodCode::Post && !m_response.headSent && status >= 200 && status < 300) {
            resetResponse(m_response);
            handler = m_handlers->create(MethodCode::Get);
            if (handler)
                handler->handle(*this);
        }
    } catch (const std::exception& error) {
        AppLog::instance().write(kLogNormal, "Request failed: %s %s: %s", m_methodText.c_str(), m_request.path.c_str(),
                                 error.what());
        closeAfterResponse();
        if (!m_response.headSent) {
            resetResponse(m_response);
            m_response.status = 500;
            m_response.refusal = "handler failed";
            setDefaultHeaders(m_response);
        }
    }
    if (!m_response.headSent)
        sendResponse();
    logAnswer();
    resetResponse(m_response);
}

void HttpConnection::sendResponse()
{
    // A body left unread that cannot be skipped ends the connection after this answer: a
    // chunked one, one too large, or one the client holds back until it hears "100".
    if (m_response.status != 100 && bodyUnread()
        && (m_chunked || m_bodyRemaining > kMaxDiscardedBody || (m_expectsContinue && !m_continueSent)))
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
    m_sentBodyBytes = static_cast<std::int64_t>(m_response.body.size());
    if (!sent)
        m_keepAlive = false;
}

void HttpConnection::answerWithoutHandler(int status, const char* reason)
{
    resetResponse(m_response);
    m_response.status = status;
    m_response.refusal = reason;
    setDefaultHeaders(m_response);
    sendResponse();
    logAnswer();
    resetResponse(m_response);
}

void HttpConnection::logAnswer()
{
    AppLog& log = AppLog::instance();
    if (!log.isEnabled(kLogRequests))
        return;
    // A handler that wrote its answer itself declared its body length in the response.
    const std::int64_t bytes = m_response.headSent ? m_response.contentLength : m_sentBodyBytes;
    const std::string& peer = m_request.peerAddress;
    const std::string& refusal = m_response.refusal;
    // "[Request] peer method target status bytes[ refusal]", put together piece by piece.
    char status[16];
    const char* statusEnd = std::to_chars(status, status + sizeof status, m_response.status).ptr;
    char length[24];
    const char* lengthEnd = std::to_chars(length, length + sizeof length, bytes).ptr;
    std::string line;
    line.reserve(64 + peer.size() + m_rawTarget.size() + refusal.size());
    line += "[Request] ";
    line += peer.empty() ? std::string_view("-") : std::string_view(peer);
    line += ' ';
    line += m_methodText.empty() ? std::string_view("-") : std::string_view(m_methodText);
    line += ' ';
    line += loggedTarget(m_rawTarget);
    line += ' ';
    line.append(status, static_cast<std::size_t>(statusEnd - status));
    line += ' ';
    line.append(length, static_cast<std::size_t>(lengthEnd - length));
    if (!refusal.empty()) {
        line += ' ';
        line += refusal;
    }
    log.write(kLogRequests, line);
}

void HttpConnection::settleUnreadBody()
{
    if (!bodyUnread())
        return;
    if (m_expectsContinue && !m_continueSent) {
        // The client waits for "100" before it sends the body, so none is on its way.
        m_keepAlive = false;
        return;
    }
    // A small sized body is skipped and the connection kept; anything else is read and
    // dropped only so that the client, still sending, reads the answer before the close.
    const bool keepable = !m_chunked && m_bodyRemaining <= kMaxDiscardedBody;
    if (!drainUnreadBody() || !keepable)
        m_keepAlive = false;
}

bool HttpConnection::drainUnreadBody()
{
    // A sized body ends at its length. A chunked one is read until its last chunk is seen,
    // the client pauses or closes: its framing may be broken, and nothing read here is used.
    static constexpr milliseconds kChunkedPause{500};
    static constexpr std::string_view kLastChunk = "0\r\n\r\n";
    const auto until = Clock::now() + kDrainTime;
    std::int64_t drained = 0;
    std::string tail;
    while (m_chunked || m_bodyRemaining > 0) {
        if (drained >= kMaxDrainedBody)
            return false;
        if (m_buffer.count() == 0) {
            const auto left = std::chrono::ceil<milliseconds>(until - Clock::now());
            if (left <= milliseconds::zero())
                return false;
            const milliseconds wait = m_chunked ? std::min(left, kChunkedPause) : left;
            if (m_socket->waitReadable(0, static_cast<int>(wait.count())) != 0 || m_buffer.fill() <= 0)
                return false;
        }
        const std::size_t take = m_chunked ? m_buffer.count()
                                           : static_cast<std::size_t>(std::min<std::int64_t>(
                                                 static_cast<std::int64_t>(m_buffer.count()), m_bodyRemaining));
        if (m_chunked) {
            tail.append(m_buffer.data(), take);
            if (tail.size() > kLastChunk.size())
                tail.erase(0, tail.size() - kLastChunk.size());
        } else {
            m_bodyRemaining -= static_cast<std::int64_t>(take);
        }
        m_buffer.consume(take);
        drained += static_cast<std::int64_t>(take);
        if (m_chunked && tail == kLastChunk)
            return true;
    }
    return true;
}

void HttpConnection::prepareNextRequest()
{
    resetResponse(m_response);
    m_request.reset();
    m_methodText.clear();
    m_rawTarget.clear();
    m_bodyRemaining = 0;
    m_chunked = false;
    m_expectsContinue = false;
    m_continueSent = false;
    m_sentBodyBytes = 0;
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
