#pragma once

#include <memory>

namespace velmora {

class ActionRegistry;
class TicketTable;

// Registers the node's administration and share-link actions: "sys.mapping", "sys.info",
// "sys.ctrl", "sys.ticket", "vn.sns" and "vn.ticket". The ticket table is the run's (the
// one loadPersistentTables bound to its store); the share links' failure throttle is
// created here and shared by every request.
void registerSystemActions(ActionRegistry& registry, std::shared_ptr<TicketTable> tickets);

}  // namespace velmora
