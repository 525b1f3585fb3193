#pragma once

#include "http/MethodHandler.h"

#include <memory>

namespace velmora {

class ActionDispatcher;

// The handler of each method, for every connection of a run.
class DavMethodHandlers final : public MethodHandlerFactory {
public:
    explicit DavMethodHandlers(std::shared_ptr<ActionDispatcher> dispatcher);
    std::unique_ptr<MethodHandler> create(MethodCode method) const override;

private:
    std::shared_ptr<ActionDispatcher> m_dispatcher;
};

}  // namespace velmora
