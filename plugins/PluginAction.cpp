/*
 * Runs one plug-in handler for a web API request. The query, path info, method and session state
 * go into a zeroed request block. The handler fills a zeroed answer block while a PluginCall makes
 * this request the thread's current one. The body is taken back from PluginMemory before any check
 * can return, so a body the host allocated is freed on every path. The checks then run in a fixed
 * order, and the first one that fails becomes a 500 refusal.
 */
#include "plugins/PluginAction.h"

#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "http/ResponseWriter.h"
#include "http/ServerParams.h"
#include "plugins/PluginCall.h"
#include "plugins/PluginMemory.h"
#include "plugins/WideText.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace velmora {

namespace {

// A field of the answer block as a header value: terminated within its array and free of
// control characters, so it cannot end the header line. Empty means the plug-in chose none.
std::optional<std::string> headerField(const wchar_t* field, std::size_t capacity)
{
    const std::wstring_view text = boundedWide(field, capacity);
    // A field of N characters with no NUL inside reads as N characters, so a full field is refused
    // and at most N-1 characters pass.
    if (text.size() == capacity)
        return std::nullopt;
    if (std::any_of(text.begin(), text.end(), [](wchar_t c) { return c < 0x20 || c == 0x7F; }))
        return std::nullopt;
    return utf8FromWide(text);
}

bool isAnswerStatus(int status)
{
    // Everything outside 200 to 599 is refused, including the 0 left by a handler that never set
    // the status.
    return status >= 200 && status <= 599;
}

}  // namespace

PluginAction::PluginAction(PluginHandler handler, std::shared_ptr<const PluginLibrary> library)
    : m_handler(handler)
    , m_library(std::move(library))
{
}

ActionResult PluginAction::handle(const HttpRequest& request, HttpResponse& response)
{
    const std::wstring query = wideFromUtf8(request.query);
    std::wstring pathInfo = L"PATHINFO=" + wideFromUtf8(request.param("_pathinfo"));
    // The limit counts the 9-character "PATHINFO=" prefix, so at most 240 characters of the path
    // info itself reach the plug-in.
    if (pathInfo.size() > kMaxPathInfo)
        pathInfo.resize(kMaxPathInfo);

    PluginRequest block{};
    block.query = query.c_str();
    block.reserved0 = 0;
    block.pathInfo = pathInfo.c_str();
    copyToWideBuffer(wideFromUtf8(request.actionMethod), block.method, static_cast<int>(std::size(block.method)));
    // The lookup also keeps a live session alive and drops an expired one.
    block.invalidSession = serverParams().sessions().findSession(request.sessionId) ? 0 : 1;

    PluginResponse answer{};
    bool threw = false;
    {
        PluginCall call(response, serverParams());
        try {
            m_handler(&block, &answer);
        } catch (...) {
            threw = true;
        }
    }

    // The body is the host's to free whatever else the answer holds.
    std::wstring body;
    const PluginMemory::Taken taken = PluginMemory::instance().take(answer.body, body);

    // After VNodeWriter took over the stream, the head is already out and nothing more is written;
    // an invalid status is reported as 200.
    if (response.headSent)
        return ActionResult::answered(isAnswerStatus(answer.status) ? answer.status : 200);
    if (threw)
        return ActionResult::refused(500, "plug-in handler threw");
    if (!isAnswerStatus(answer.status))
        return ActionResult::refused(500, "plug-in answered status " + std::to_string(answer.status));
    // A non-zero result answers the status with no body: status 404 with result 3 answers 404 and
    // records "plug-in answered result 3", while 302 with result 1 records nothing.
    if (answer.result != 0) {
        if (answer.status >= 400)
            response.refusal = "plug-in answered result " + std::to_string(answer.result);
        return ActionResult::answered(answer.status);
    }

    const std::optional<std::string> type = headerField(answer.contentType, std::size(answer.contentType));
    if (!type)
        return ActionResult::refused(500, "plug-in content type malformed");
    const std::optional<std::string> charset = headerField(answer.charset, std::size(answer.charset));
    if (!charset)
        return ActionResult::refused(500, "plug-in character set malformed");
    if (taken == PluginMemory::Taken::NotAllocatedHere)
        return ActionResult::refused(500, "plug-in body not from VNodeAllocWchar");

    if (!type->empty())
        setContentType(response, *type);
    if (!charset->empty())
        setCharset(response, *charset);
    setBody(utf8FromWide(body), response);
    return ActionResult::answered(answer.status);
}

}  // namespace velmora
