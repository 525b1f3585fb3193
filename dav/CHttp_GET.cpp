#include "dav/CHttp_GET.h"

#include "http/ActionDispatcher.h"
#include "http/HttpConnection.h"

namespace velmora {

void CHttp_GET::execute(PathTarget&)
{
    HttpRequest& req = request();
    // The part of the path after the node segment.
    const auto nodeEnd = req.path.find('/', 1);
    const std::string afterNode = nodeEnd == std::string::npos ? std::string() : req.path.substr(nodeEnd);

    if (afterNode != "/do") {
        std::string action = "vn.file.get";
        if (afterNode.rfind("/@", 0) == 0) {
            const auto actionEnd = afterNode.size() > 2 ? afterNode.find('/', 2) : std::string::npos;
            if (actionEnd != std::string::npos) {
                action = afterNode.substr(2, actionEnd - 2);
                req.params["_pathinfo"] = afterNode.substr(actionEnd);
            }
        } else {
            // The request's path was split before the public-site rewrite of the target,
            // so the rewrite is repeated here.
            std::string path = req.path;
            if (req.publicSite && path.find("auth/") == std::string::npos
                && path.find("public_html/") == std::string::npos) {
                if (const auto slash = path.find('/', 1); slash != std::string::npos)
                    path.insert(slash + 1, "public_html/");
            }
            req.params["path"] = path;
        }
        req.params["action"] = action;
    }
    m_dispatcher.dispatchAction(connection());
}

}  // namespace velmora
