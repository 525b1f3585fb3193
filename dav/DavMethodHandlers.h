#pragma once

#include "dav/LockTable.h"
#include "http/MethodHandler.h"

#include <memory>

namespace velmora {

class ActionDispatcher;
class CHttpMethod;

// The handler of each method, for every connection of a run.
class DavMethodHandlers final : public MethodHandlerFactory {
public:
    // locks: the run's WebDAV locks, handed to every handler.
    explicit DavMethodHandlers(std::shared_ptr<ActionDispatcher> dispatcher,
                               std::shared_ptr<LockTable> locks = std::make_shared<LockTable>());
    std::unique_ptr<MethodHandler> create(MethodCode method) const override;

private:
    std::unique_ptr<CHttpMethod> createHandler(MethodCode method) const;

    std::shared_ptr<ActionDispatcher> m_dispatcher;
    std::shared_ptr<LockTable> m_locks;
};

}  // namespace velmora
