/*
 * Binds each action name to a factory that builds a fresh handler for every request the dispatcher
 * routes to it.
 */
#include "api/SystemActions.h"

#include "api/ActionRegistry.h"
#include "api/SNSAction.h"
#include "api/ShareLinkAction.h"
#include "api/SysCtrlAction.h"
#include "api/SysInfoAction.h"
#include "api/SysMappingAction.h"
#include "api/SysTicketAction.h"
#include "api/TicketTable.h"

namespace velmora {

void registerSystemActions(ActionRegistry& registry, std::shared_ptr<TicketTable> tickets)
{
    registry.add("sys.mapping", [] { return std::make_unique<SysMappingAction>(); });
    registry.add("sys.info", [] { return std::make_unique<SysInfoAction>(); });
    registry.add("sys.ctrl", [] { return std::make_unique<SysCtrlAction>(); });
    // Both ticket actions capture the same table pointer, so a link added through sys.ticket is
    // found by vn.ticket at once.
    registry.add("sys.ticket", [tickets] { return std::make_unique<SysTicketAction>(tickets); });
    registry.add("vn.sns", [] { return std::make_unique<SNSAction>(); });
    registry.add("vn.ticket", [tickets] { return std::make_unique<ShareLinkAction>(tickets); });
}

}  // namespace velmora
