#include "server/RequestHandlers.h"

#include "api/ActionRegistry.h"
#include "api/AuthAction.h"
#include "api/FileAction.h"
#include "api/MailAction.h"
#include "api/PluginActionTable.h"
#include "api/SearchAction.h"
#include "api/SearchSessionLocks.h"
#include "api/SystemActions.h"
#include "api/TicketTable.h"
#include "api/WebApiDispatcher.h"
#include "dav/DavMethodHandlers.h"
#include "server/PluginLoading.h"

namespace velmora {

std::shared_ptr<const MethodHandlerFactory> makeRequestHandlers(std::shared_ptr<TicketTable> tickets,
                                                                std::shared_ptr<DesktopSearch> search)
{
    auto actions = std::make_shared<ActionRegistry>();
    actions->add("vn.file", [] { return std::make_unique<FileAction>(); });
    actions->add("vn.auth", [] { return std::make_unique<AuthAction>(); });
    auto searchLocks = std::make_shared<SearchSessionLocks>();
    actions->add("vn.search", [search, searchLocks] { return std::make_unique<SearchAction>(search, searchLocks); });
    actions->add("vn.mail", [] { return std::make_unique<MailAction>(); });
    registerSystemActions(*actions, std::move(tickets));

    auto plugins = std::make_shared<PluginActionTable>();
    fillPluginTable(*plugins);
    auto dispatcher = std::make_shared<WebApiDispatcher>(actions, plugins);
    return std::make_shared<DavMethodHandlers>(dispatcher);
}

}  // namespace velmora
