#include "dav/CHttp_GET.h"

#include "http/ActionDispatcher.h"
#include "http/HttpConnection.h"

namespace velmora {

void CHttp_GET::execute(PathTarget& target)
{
    HttpRequest& req = request();
    if (target.isDrivePath || !isWebApiEndpoint(target.mappingName)) {
        req.params["path"] = req.path;
        req.params["action"] = "vn.file.get";
        m_dispatcher.dispatchAction(connection(), &target);
        return;
    }
    // The target as given from the "/" after its node segment: web API endpoints are never
    // rewritten for the public site.
    const auto nodeEnd = target.givenPath.find('/', 1);
    const std::string afterNode = nodeEnd == std::string::npos ? std::string() : target.givenPath.substr(nodeEnd);
    if (afterNode == "/do") {
        m_dispatcher.dispatchAction(connection());
        return;
    }
    if (!afterNode.starts_with("/@")) {
        // "/do/..." names nothing; the file action answers it as such.
        req.params["action"] = "vn.file.get";
        m_dispatcher.dispatchAction(connection(), &target);
        return;
    }
    std::string action = "vn.file.get";
    const auto actionEnd = afterNode.size() > 2 ? afterNode.find('/', 2) : std::string::npos;
    if (actionEnd != std::string::npos) {
        action = afterNode.substr(2, actionEnd - 2);
        req.params["_pathinfo"] = afterNode.substr(actionEnd);
    }
    req.params["action"] = action;
    m_dispatcher.dispatchAction(connection());
}

}  // namespace velmora
