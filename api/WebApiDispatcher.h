#pragma once

#include "api/Action.h"
#include "api/ActionName.h"
#include "http/ActionDispatcher.h"

#include <memory>

namespace velmora {

class ActionRegistry;
class PluginActionTable;
struct HttpRequest;
struct HttpResponse;
class ServerParams;

// Turns the request's "action" parameter into a running action: parses the name, creates
// the action from the built-in registry or, outside the reserved namespaces, from the
// plug-in table, runs it and completes the response's head. Every refusal of the dispatch
// itself is 400 with an empty body. The server's own actions ("sys.*", "vn.auth") are let
// through only as the access policy says; their answers are private.
//
// Shared by every connection thread: the registry is read-only once wired and the plug-in
// table guards itself.
class WebApiDispatcher final : public ActionDispatcher {
public:
    WebApiDispatcher(std::shared_ptr<const ActionRegistry> actions, std::shared_ptr<const PluginActionTable> plugins);

    void dispatchAction(HttpConnection& connection, const PathTarget* target = nullptr) override;

    // The same without a connection: the action answers into response, whose stream
    // (when set) receives what the action writes itself.
    void dispatch(ServerParams& context, HttpRequest& request, HttpResponse& response,
                  const PathTarget* target = nullptr) const;

    // The frame around a handler: output format and JSONP callback from the query, the
    // "action" leaf, the handler, and the defaults of a successful answer (no-cache headers,
    // the format's content type and UTF-8 where the action chose none).
    static void run(Action& action, const HttpRequest& request, HttpResponse& response);

private:
    std::unique_ptr<Action> createAction(const ActionName& name) const;

    std::shared_ptr<const ActionRegistry> m_actions;
    std::shared_ptr<const PluginActionTable> m_plugins;
};

}  // namespace velmora
