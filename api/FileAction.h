#pragma once

#include "api/Action.h"
#include "http/AccessPolicy.h"
#include "http/PathTarget.h"

#include <cstdint>
#include <string>

namespace velmora {

// "vn.file": the static file server of the node. "get" downloads a file (or answers a
// folder with the web interface page or a public site's index page), "getList" lists a
// folder, or at the top the mapped folders themselves.
class FileAction final : public Action {
public:
    ActionResult handle(const HttpRequest& request, HttpResponse& response) override;

    // Decimal units with truncating division: "999Byte", "1KB", "2MB", "3GB".
    static std::string formatSizeText(std::uint64_t size);

    // Answers a target that is already resolved and whose access the caller has decided,
    // such as a share link's: a file is sent as "get" sends it, a folder is listed as
    // "getList" lists it, with hrefs made from target.path.
    ActionResult serveResolvedTarget(const HttpRequest& request, HttpResponse& response, const PathTarget& target);

private:
    // The target to serve: the GET handler's own, or the query's "path" parsed for the
    // request's site. Sets the refusal (400, 403, 404) and returns false when there is none.
    bool targetOf(const HttpRequest& request, HttpResponse& response, PathTarget& target);
    static bool resolvedTarget(HttpResponse& response, ResolveResult resolved);
    // The refusal that targetOf or the access policy has just decided, as this action's
    // result (the policy's headers, such as the realm, stay in the response, and so does
    // the sign-in page it answers a browser's navigation with).
    static ActionResult refusedAsDecided(const HttpResponse& response);
    // The access policy's decision for the target; a grant won with an identity makes the
    // answer private.
    bool authorizeFor(const HttpRequest& request, HttpResponse& response, const PathTarget& target,
                      Operation operation);
    ActionResult get(const HttpRequest& request, HttpResponse& response, PathTarget& target);
    ActionResult getList(const HttpRequest& request, HttpResponse& response, PathTarget& target);
    // The listing of a folder target whose access is settled.
    ActionResult list(const HttpRequest& request, HttpResponse& response, const PathTarget& target);
    void redirectToFolder(const HttpRequest& request, HttpResponse& response, const std::string& path);
    // Streams localPath, followed by trailer (the page's script block) when it is not empty.
    ActionResult sendFile(const HttpRequest& request, HttpResponse& response, const std::string& localPath,
                          const std::string& trailer);
    std::int32_t listFolder(const PathTarget& target, class Element& items);
    std::int32_t listMappings(class Element& items);
};

}  // namespace velmora
