#pragma once
// The test exchange with GET handed to the web API dispatcher, as the server's own GET
// handler does it; targets name the action with "/node/do?action=".

#include "api/ActionRegistry.h"
#include "api/PluginActionTable.h"
#include "api/WebApiDispatcher.h"
#include "support/Exchange.h"

#include <memory>

namespace velmora::testing {

// Only GET reaches the dispatcher; every request gets a dispatcher of its own over the
// registry and plugin table the test fills.
class ApiHandlers final : public MethodHandlerFactory {
public:
    std::shared_ptr<ActionRegistry> registry = std::make_shared<ActionRegistry>();
    std::shared_ptr<PluginActionTable> plugins = std::make_shared<PluginActionTable>();

    std::unique_ptr<MethodHandler> create(MethodCode method) const override
    {
        if (method != MethodCode::Get)
            return nullptr;
        struct Get final : MethodHandler {
            WebApiDispatcher dispatcher;
            Get(std::shared_ptr<ActionRegistry> r, std::shared_ptr<PluginActionTable> p)
                : dispatcher(std::move(r), std::move(p))
            {
            }
            void handle(HttpConnection& connection) override { dispatcher.dispatchAction(connection); }
        };
        return std::make_unique<Get>(registry, plugins);
    }
};

// By default the node belongs to the test account and maps nothing until a test adds to it.
struct ApiExchange : Exchange {
    std::shared_ptr<ApiHandlers> api = std::make_shared<ApiHandlers>();
    explicit ApiExchange(ExchangeSetup setup = {.folders = false}) : Exchange(nullptr, setup) { handlers = api; }
};

}  // namespace velmora::testing
