/*
 * Builds the request handlers of one run: a registry with the file, auth and system actions, and a
 * plug-in table filled by the installed filler, both joined by a web API dispatcher that the DAV
 * method handlers wrap.
 */
#include "server/RequestHandlers.h"

#include "api/ActionRegistry.h"
#include "api/AuthAction.h"
#include "api/FileAction.h"
#include "api/PluginActionTable.h"
#include "api/SystemActions.h"
#include "api/TicketTable.h"
#include "api/WebApiDispatcher.h"
#include "dav/DavMethodHandlers.h"
#include "server/PluginLoading.h"

namespace velmora {

std::shared_ptr<const MethodHandlerFactory> makeRequestHandlers(std::shared_ptr<TicketTable> tickets)
{
    auto actions = std::make_shared<ActionRegistry>();
    actions->add("vn.file", [] { return std::make_unique<FileAction>(); });
    actions->add("vn.auth", [] { return std::make_unique<AuthAction>(); });
    registerSystemActions(*actions, std::move(tickets));

    auto plugins = std::make_shared<PluginActionTable>();
    // A new table is filled at each call, so each run sees the plug-ins found at its own start;
    // with no filler installed it stays empty.
    fillPluginTable(*plugins);
    auto dispatcher = std::make_shared<WebApiDispatcher>(actions, plugins);
    return std::make_shared<DavMethodHandlers>(dispatcher);
}

}  // namespace velmora
