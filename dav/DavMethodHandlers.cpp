#include "dav/DavMethodHandlers.h"

#include "dav/CHttp_DELETE.h"
#include "dav/CHttp_GET.h"
#include "dav/CHttp_HEAD.h"
#include "dav/CHttp_LOCK.h"
#include "dav/CHttp_MKCOL.h"
#include "dav/CHttp_OPTION.h"
#include "dav/CHttp_POST.h"
#include "dav/CHttp_PUT.h"

namespace velmora {

DavMethodHandlers::DavMethodHandlers(std::shared_ptr<ActionDispatcher> dispatcher)
    : m_dispatcher(std::move(dispatcher))
{
}

std::unique_ptr<MethodHandler> DavMethodHandlers::create(MethodCode method) const
{
    switch (method) {
    case MethodCode::Get: return std::make_unique<CHttp_GET>(*m_dispatcher);
    case MethodCode::Head: return std::make_unique<CHttp_HEAD>();
    case MethodCode::Put: return std::make_unique<CHttp_PUT>();
    case MethodCode::Post: return std::make_unique<CHttp_POST>();
    case MethodCode::Options: return std::make_unique<CHttp_OPTION>();
    case MethodCode::Mkcol: return std::make_unique<CHttp_MKCOL>();
    case MethodCode::Delete: return std::make_unique<CHttp_DELETE>();
    case MethodCode::Lock:
    case MethodCode::Unlock: return std::make_unique<CHttp_LOCK>();
    default: return nullptr;
    }
}

}  // namespace velmora
