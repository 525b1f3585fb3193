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
        refuse(403, "a mapped folder is not removed");
        return;
    }
    // Desktop-metadata names are never stored, so there is nothing of that name to remove
    // (and the property store's files, which have such names, stay).
    std::error_code error;
    if (isDesktopMetadataName(path.substr(path.rfind('/') + 1)) ||
        !std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
        refuse(404, "no such file");
        return;
    }
    std::filesystem::remove_all(path, error);
    DeadPropertyStore::instance().removed(path);
    if (error) {
        answerFileError(statusForFileError(error));
        return;
    }
    answer(204);
}

}  // namespace velmora
