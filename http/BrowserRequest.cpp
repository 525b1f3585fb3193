#include "http/BrowserRequest.h"

#include "core/Text.h"
#include "http/HttpRequest.h"

namespace velmora {

BrowserRequest browserRequestOf(const HttpRequest& request)
{
    if (const std::string* mode = request.header("sec-fetch-mode"))
        return text::toLower(*mode) == "navigate" ? BrowserRequest::Navigation : BrowserRequest::Script;
    if (request.header("x-requested-with") != nullptr)
        return BrowserRequest::Script;
    // A browser navigates with GET, and with POST when it submits a form; WebDAV methods
    // are never navigations, whatever a client puts in Accept.
    if (request.method != MethodCode::Get && request.method != MethodCode::Post)
        return BrowserRequest::Client;
    const std::string* accept = request.header("accept");
    if (accept != nullptr && text::toLower(*accept).find("text/html") != std::string::npos)
        return BrowserRequest::Navigation;
    return BrowserRequest::Client;
}

}  // namespace velmora
