#pragma once

#include <memory>

namespace velmora {

class DesktopSearch;
class MethodHandlerFactory;
class TicketTable;

// Wires the method handlers of a run to the web API with every built-in action and the
// actions of the plug-ins found at this start; the ticket table is the run's share links
// and search the run's desktop search engine (without one, searches answer that no engine
// is installed).
std::shared_ptr<const MethodHandlerFactory> makeRequestHandlers(std::shared_ptr<TicketTable> tickets,
                                                                std::shared_ptr<DesktopSearch> search = nullptr);

}  // namespace velmora
