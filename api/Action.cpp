/*
 * Implements the Action helpers that make a finished document the response body, or write an
 * action's own answer to the response's stream. sendHead and sendComposed set headSent before
 * writing, so the dispatcher adds nothing afterwards. writeBody adds further body bytes after
 * sendHead.
 */
#include "api/Action.h"

#include "http/HttpResponse.h"
#include "http/OutputStream.h"
#include "http/ResponseWriter.h"

#include <sys/types.h>

namespace velmora {

namespace {

// One write call carries all the bytes: a missing stream or a short write counts as failure, with
// no retry.
bool writeAll(HttpResponse& response, std::string_view bytes)
{
    if (response.stream == nullptr)
        return false;
    if (bytes.empty())
        return true;
    return response.stream->write(bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

}  // namespace

void Action::answerWithDocument(HttpResponse& response)
{
    answerWithDocument(response, m_format);
}

void Action::answerWithDocument(HttpResponse& response, OutputFormat format)
{
    if (format == OutputFormat::Jsonp && m_private)
        format = OutputFormat::Json;
    setBody(m_document.finish(format), response);
}

bool Action::sendHead(HttpResponse& response)
{
    setDefaultHeaders(response);
    // Marked first: once any byte may have gone out, nothing else may be sent for this
    // request, whether or not the write succeeded.
    response.headSent = true;
    std::string answer;
    // Leaves room for the head lines on top of the in-memory body, which goes out in the same
    // write.
    answer.reserve(256 + response.body.size());
    appendHeadLines(answer, "1.1", response);
    answer += response.body;
    return writeAll(response, answer);
}

bool Action::sendComposed(HttpResponse& response, std::string_view answer)
{
    response.headSent = true;
    return writeAll(response, answer);
}

bool Action::writeBody(HttpResponse& response, std::string_view bytes)
{
    return writeAll(response, bytes);
}

}  // namespace velmora
