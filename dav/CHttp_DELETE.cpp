#include "dav/CHttp_DELETE.h"

#include "dav/DeadPropertyStore.h"
#include "http/FileError.h"
#include "http/HttpConnection.h"
#include "http/MetadataNames.h"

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
        response().refusal = "a mapped folder is not removed";
        answer(403);
        return;
    }
    // Desktop-metadata names are never stored, so there is nothing of that name to remove
    // (and the property store's files, which have such names, stay).
    std::error_code error;
    if (isDesktopMetadataName(path.substr(path.rfind('/') + 1)) ||
        !std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
        response().refusal = "no such file";
        answer(404);
        return;
    }
    std::filesystem::remove_all(path, error);
    DeadPropertyStore::instance().removed(path);
    if (error) {
        const FileErrorAnswer failure = statusForFileError(error);
        response().refusal = failure.reason;
        answer(failure.status);
        return;
    }
    answer(204);
}

}  // namespace velmora
