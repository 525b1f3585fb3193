/*
 * Answers the node's state queries. handle picks the work by method, and "status" and "info" both
 * fill the document through appendStatus. Every answered method ends in answerWithDocument. An
 * unknown method returns before anything is written and leaves the response to the dispatcher.
 */
#include "api/SysInfoAction.h"

#include "core/Text.h"
#include "http/HttpRequest.h"
#include "http/ResponseWriter.h"
#include "http/ServerParams.h"

#include <cstdio>

namespace velmora {

std::string SysInfoAction::versionText(const std::string& versionParam)
{
    // An empty parameter means nothing set a version, so the build's own version text is used.
    if (versionParam.empty())
        return std::string("v.") + VELMORA_VERSION;
    char formatted[48];
    // The parameter counts tenths: "12" gives 12 / 10 = 1.2 and so "v.1.2", while "125" gives
    // "v.12.5".
    std::snprintf(formatted, sizeof formatted, "v.%.1f", static_cast<double>(text::parseDecimal(versionParam)) / 10);
    return formatted;
}

ActionResult SysInfoAction::handle(const HttpRequest& request, HttpResponse& response)
{
    const std::string& method = request.actionMethod;
    if (method == "status") {
        appendStatus(document().root());
        document().setStatus(200);
        document().setMessage("");
    } else if (method == "info") {
        info(request);
    } else if (method == "log") {
        setCharset(response, "UTF-8");
        // Setting the type here marks the response, so the dispatcher keeps text/html instead of
        // the format's own type.
        setContentType(response, "text/html");
        document().setStatus(0);
    } else {
        return ActionResult::unknownMethod();
    }
    answerWithDocument(response);
    return ActionResult::answered();
}

void SysInfoAction::appendStatus(Element& root) const
{
    const ServerParams& params = serverParams();
    Element& status = root.appendNew("status");
    status.appendNew("ip", params.relayAddress());
    status.appendNew("infostring", params.statusText());
    status.appendNew("code", static_cast<std::int32_t>(params.status()));
}

void SysInfoAction::info(const HttpRequest& request)
{
    const ServerParams& params = serverParams();
    Element& root = document().root();
    root.appendNew("sysinfo").appendNew("vnproxy", params.param("vnproxy"));
    Element& server = root.appendNew("srvinfo");
    // The host name the request was addressed by wins over the node's configured name.
    server.appendNew("vnhost", request.nodeName.empty() ? params.nodeName() : request.nodeName);
    server.appendNew("msearch", params.param("msearch"));
    server.appendNew("version", versionText(params.param("version")));
    server.appendNew("account", params.account);
    appendStatus(root);
    document().setStatus(200);
    document().setMessage("");
}

}  // namespace velmora
