/*
 * Builds a new handler object for each request method; GET and HEAD get the shared action
 * dispatcher, and every handler made gets the one lock table the factory holds.
 */
#include "dav/DavMethodHandlers.h"

#include "dav/CHttp_COPY.h"
#include "dav/CHttp_DELETE.h"
#include "dav/CHttp_GET.h"
#include "dav/CHttp_HEAD.h"
#include "dav/CHttp_LOCK.h"
#include "dav/CHttp_MKCOL.h"
#include "dav/CHttp_MOVE.h"
#include "dav/CHttp_OPTION.h"
#include "dav/CHttp_POST.h"
#include "dav/CHttp_PROPFIND.h"
#include "dav/CHttp_PROPPATCH.h"
#include "dav/CHttp_PUT.h"
#include "dav/CHttp_UNLOCK.h"

namespace velmora {

// The factory keeps a share of both the dispatcher and the lock table, so both live at least as
// long as it does; handlers get only a reference or a raw pointer.
DavMethodHandlers::DavMethodHandlers(std::shared_ptr<ActionDispatcher> dispatcher, std::shared_ptr<LockTable> locks)
    : m_dispatcher(std::move(dispatcher))
    , m_locks(std::move(locks))
{
}

std::unique_ptr<MethodHandler> DavMethodHandlers::create(MethodCode method) const
{
    // createHandler returns the concrete CHttpMethod, so setLockTable can be called before the
    // pointer is widened to MethodHandler; a null result is returned as is.
    std::unique_ptr<CHttpMethod> handler = createHandler(method);
    if (handler)
        handler->setLockTable(m_locks.get());
    return handler;
}

std::unique_ptr<CHttpMethod> DavMethodHandlers::createHandler(MethodCode method) const
{
    switch (method) {
    // This dereferences m_dispatcher, so a factory asked for GET or HEAD needs a non-null
    // dispatcher.
    case MethodCode::Get: return std::make_unique<CHttp_GET>(*m_dispatcher);
    case MethodCode::Head: return std::make_unique<CHttp_HEAD>(*m_dispatcher);
    case MethodCode::Put: return std::make_unique<CHttp_PUT>();
    case MethodCode::Post: return std::make_unique<CHttp_POST>();
    case MethodCode::Options: return std::make_unique<CHttp_OPTION>();
    case MethodCode::Mkcol: return std::make_unique<CHttp_MKCOL>();
    case MethodCode::Delete: return std::make_unique<CHttp_DELETE>();
    case MethodCode::Copy: return std::make_unique<CHttp_COPY>();
    case MethodCode::Move: return std::make_unique<CHttp_MOVE>();
    case MethodCode::Propfind: return std::make_unique<CHttp_PROPFIND>();
    case MethodCode::Proppatch: return std::make_unique<CHttp_PROPPATCH>();
    case MethodCode::Lock: return std::make_unique<CHttp_LOCK>();
    case MethodCode::Unlock: return std::make_unique<CHttp_UNLOCK>();
    default: return nullptr;
    }
}

}  // namespace velmora
