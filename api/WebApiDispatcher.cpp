#include "api/WebApiDispatcher.h"

#include "api/ActionRegistry.h"
#include "api/PluginActionTable.h"
#include "http/AccessPolicy.h"
#include "http/HttpConnection.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "http/ResponseWriter.h"

#include <optional>

namespace velmora {

namespace {

// The connection sends what is in the response after the GET handler returns, so the head
// is completed here: with Content-Length always present a kept-alive client knows where the
// answer ends, and the Content-Type line shows the type the dispatch chose.
void completeHead(HttpResponse& response)
{
    if (!response.headSent)
        setDefaultHeaders(response);
}

void refuse(HttpResponse& response, const char* reason)
{
    response.status = 400;
    response.refusal = reason;
    completeHead(response);
}

// What the server's own actions do, for the access policy: anyone may see the service
// state; everything else of "sys" and the session registration of "vn.auth" administers
// the node. Other actions decide access for what they reach themselves.
std::optional<Operation> systemOperation(const ActionName& name)
{
    if (name.actionNamespace == "sys")
        return name.object == "info" && name.method == "status" ? Operation::Read : Operation::Administer;
    if (name.actionNamespace == "vn" && name.object == "auth")
        return Operation::Administer;
    return std::nullopt;
}

}  // namespace

WebApiDispatcher::WebApiDispatcher(std::shared_ptr<const ActionRegistry> actions,
                                   std::shared_ptr<const PluginActionTable> plugins)
    : m_actions(std::move(actions))
    , m_plugins(std::move(plugins))
{
}

void WebApiDispatcher::dispatchAction(HttpConnection& connection, const PathTarget* target)
{
    dispatch(connection.serverParams(), connection.request(), connection.response(), target);
}

void WebApiDispatcher::dispatch(ServerParams& context, HttpRequest& request, HttpResponse& response,
                                const PathTarget* target) const
{
    const auto action = request.params.find("action");
    if (action == request.params.end()) {
        refuse(response, "no action");
        return;
    }
    const std::optional<ActionName> name = ActionName::parse(action->second);
    if (!name) {
        refuse(response, "malformed action name");
        return;
    }
    request.actionName = action->second;
    request.actionNamespace = name->actionNamespace;
    request.actionObject = name->object;
    request.actionMethod = name->method;

    const std::unique_ptr<Action> handler = createAction(*name);
    if (!handler) {
        refuse(response, "unknown action");
        return;
    }
    handler->bind(context);
    handler->bindTarget(target);
    if (const std::optional<Operation> operation = systemOperation(*name)) {
        const AccessGrant grant = authorize(context, request, response, Area::System, *operation);
        if (!grant)
            return;
        if (grant.identity != Identity::Anonymous)
            handler->markPrivate();
    }
    run(*handler, request, response);
    completeHead(response);
}

std::unique_ptr<Action> WebApiDispatcher::createAction(const ActionName& name) const
{
    const std::string key = name.key();
    if (m_actions && m_actions->contains(key))
        return m_actions->create(key);
    if (ActionRegistry::isReservedNamespace(name.actionNamespace) || !m_plugins)
        return nullptr;
    const std::optional<PluginActionEntry> entry = m_plugins->find(key);
    if (!entry || !entry->enabled || !entry->factory)
        return nullptr;
    return entry->factory();
}

void WebApiDispatcher::run(Action& action, const HttpRequest& request, HttpResponse& response)
{
    const std::string format = request.param("rformat");
    if (format == "JSON") {
        action.setFormat(OutputFormat::Json);
    } else if (format == "JSONP") {
        action.setFormat(OutputFormat::Jsonp);
        // A callback that is not a plain identifier path keeps the default, so the query
        // cannot put script of its own in front of the answer.
        const auto callback = request.params.find("f");
        if (callback != request.params.end())
            action.document().setCallback(callback->second);
    }
    // Only actions that render XML themselves choose it; the query cannot.

    action.document().root().appendNew("action", request.actionName);

    const ActionResult result = action.handle(request, response);
    if (response.headSent)
        return;
    switch (result.kind()) {
    case ActionResult::Kind::Refused:
        response.status = result.status();
        response.refusal = result.reason();
        response.body.clear();
        response.contentLength = 0;
        return;
    case ActionResult::Kind::UnknownMethod:
        response.status = 200;
        response.body.clear();
        response.contentLength = 0;
        break;
    case ActionResult::Kind::Answered: response.status = result.status(); break;
    }
    if (response.status != 200)
        return;
    setNoCacheHeaders(response);
    if (!response.typeSet)
        setContentType(response, contentTypeFor(action.format()));
    if (!response.charsetSet)
        setCharset(response, "UTF-8");
}

}  // namespace velmora
