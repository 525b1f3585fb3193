#pragma once

#include "api/OutputFormat.h"
#include "api/ResponseDocument.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velmora {

struct HttpRequest;
struct HttpResponse;
struct PathTarget;
class ServerParams;

// How an action's request ended: the one value that carries its outcome. The dispatcher is
// the only place that turns it into the answer's status, so the status a client sees
// cannot disagree with what the action decided. The document's own status ("mestat") is
// part of the answer's body and travels inside it.
class ActionResult {
public:
    enum class Kind {
        Answered,       // the response holds the answer: a finished document or body, or
                        // an answer the action sent itself
        Refused,        // refused as a whole: the status alone, with no body
        UnknownMethod,  // the object does not know the method: 200 with an empty body
    };

    // status is 200 for documents; 301 for a redirect; the status an answer the action sent
    // itself went out with.
    static ActionResult answered(int status = 200) { return ActionResult(Kind::Answered, status, {}); }
    // reason is logged with the answer and never sent.
    static ActionResult refused(int status, std::string reason)
    {
        return ActionResult(Kind::Refused, status, std::move(reason));
    }
    static ActionResult unknownMethod() { return ActionResult(Kind::UnknownMethod, 200, {}); }

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }
    const std::string& reason() const { return m_reason; }
    bool operator==(const ActionResult&) const = default;

private:
    ActionResult(Kind kind, int status, std::string reason)
        : m_kind(kind), m_status(status), m_reason(std::move(reason))
    {
    }

    Kind m_kind;
    int m_status;
    std::string m_reason;
};

// The base of every web API handler ("vn.file", "sys.info", plug-in actions). One object
// serves one request: the dispatcher creates it through its factory, binds it to the
// connection's server parameters, chooses the output format, appends the "action" leaf and
// calls handle().
//
// A handler answers in one of three ways:
//  - a document: build nodes under document().root(), set document().setStatus() and
//    setMessage(), answerWithDocument(response), and return ActionResult::answered();
//  - a failure as a whole: return ActionResult::refused(status, reason) (400, 401, 403,
//    404, ...) and build no document;
//  - a raw body: set type and contentLength, sendHead(response) with the status it goes out
//    with, then writeBody() as often as needed, and return answered(that status); nothing
//    more is sent for the request after sendHead.
class Action {
public:
    Action() = default;
    virtual ~Action() = default;
    Action(const Action&) = delete;
    Action& operator=(const Action&) = delete;

    // request.actionNamespace, actionObject and actionMethod name what was asked for; the
    // query parameters are request.params (request.param(name) reads one, empty if absent).
    virtual ActionResult handle(const HttpRequest& request, HttpResponse& response) = 0;

    OutputFormat format() const { return m_format; }
    void setFormat(OutputFormat format) { m_format = format; }
    ResponseDocument& document() { return m_document; }
    const ResponseDocument& document() const { return m_document; }

    // The server parameters of the connection's listener. Bound by the dispatcher before
    // handle() runs; not owned.
    ServerParams& serverParams() const { return *m_context; }
    void bind(ServerParams& context) { m_context = &context; }

    // The request's own target, already parsed and resolved by the GET handler, when the
    // action serves it ("vn.file.get" of a plain path); null otherwise. Not owned.
    const PathTarget* requestTarget() const { return m_target; }
    void bindTarget(const PathTarget* target) { m_target = target; }

    // Marks the answer as one that only an identity could obtain. Such an answer is never
    // rendered as JSONP: a script tag of another web site would otherwise read it with the
    // browser's credentials. It falls back to JSON.
    void markPrivate() { m_private = true; }
    bool isPrivate() const { return m_private; }

protected:
    // Finishes the document in the action's format (or the given one; JSON instead of
    // JSONP for a private answer) and makes the text the response body, with its length in
    // bytes.
    void answerWithDocument(HttpResponse& response);
    void answerWithDocument(HttpResponse& response, OutputFormat format);

    // For answers an action writes itself: sets the default headers from status, type and
    // contentLength, writes the head (HTTP/1.1, with any in-memory body) to the response's
    // stream and marks the response sent, so the dispatcher and the connection add nothing.
    // False when the stream failed.
    static bool sendHead(HttpResponse& response);
    // Writes body bytes after sendHead. False when the stream failed.
    static bool writeBody(HttpResponse& response, std::string_view bytes);
    // For a small answer the action composed whole, head (appendHeadLines of the response,
    // its default headers set) and body in one text: marks the response sent and writes
    // the text in one piece. False when the stream failed.
    static bool sendComposed(HttpResponse& response, std::string_view answer);

private:
    OutputFormat m_format = OutputFormat::Json;
    ResponseDocument m_document;
    ServerParams* m_context = nullptr;
    const PathTarget* m_target = nullptr;
    bool m_private = false;
};

// Creates a fresh action for one request. Factories are registered at wiring time and
// capture whatever shared tables their action needs; they are called from every
// connection thread at once.
using ActionFactory = std::function<std::unique_ptr<Action>()>;

}  // namespace velmora
