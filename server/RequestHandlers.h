#pragma once

#include <memory>

namespace velmora {

class MethodHandlerFactory;
class TicketTable;

// Wires the method handlers of a run to the web API with every built-in action and the
// actions of the plug-ins found at this start; the ticket table is the run's share links.
std::shared_ptr<const MethodHandlerFactory> makeRequestHandlers(std::shared_ptr<TicketTable> tickets);

}  // namespace velmora
