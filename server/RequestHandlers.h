#pragma once

#include <memory>

namespace velmora {

class MethodHandlerFactory;

// Wires the method handlers of a run to the web API with every built-in action.
std::shared_ptr<const MethodHandlerFactory> makeRequestHandlers();

}  // namespace velmora
