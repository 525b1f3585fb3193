#include "dav/CHttp_DELETE.h"

#include "http/HttpConnection.h"

#include <filesystem>

namespace velmora {

void CHttp_DELETE::execute(PathTarget& target)
{
    if (!authorizeDav(target, DavAccess::Write))
        return;
    std::string path = target.localPath;
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    if (path.empty() || (!target.isDrivePath && (target.rest.empty() || target.rest == "/"))) {
        answer(403);
        return;
    }
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
        answer(404);
        return;
    }
    std::filesystem::remove_all(path, error);
    answer(error ? 500 : 204);
}

}  // namespace velmora
