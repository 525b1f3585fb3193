#include "dav/CHttp_MKCOL.h"

#include "http/FileError.h"
#include "http/HttpConnection.h"
#include "http/MetadataNames.h"

#include <cerrno>
#include <sys/stat.h>

namespace velmora {

void CHttp_MKCOL::execute(PathTarget& target)
{
    if (!authorizeDav(target, DavAccess::Write))
        return;
    if (target.localPath.empty()) {
        response().refusal = "target names no folder";
        answer(403);
        return;
    }
    // A body would have to be understood to be honoured; none is.
    if (request().contentLength > 0 || connection().chunked()) {
        response().refusal = "MKCOL with a body";
        answer(415);
        return;
    }
    std::string folder = target.localPath;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (isDesktopMetadataName(folder.substr(folder.rfind('/') + 1))) {
        response().refusal = "desktop-metadata name";
        answer(403);
        return;
    }
    if (::mkdir(folder.c_str(), 0777) == 0) {
        answer(201);
        return;
    }
    const FileErrorAnswer failure = statusForErrno(errno, FileRole::NewResourceParent);
    response().refusal = failure.reason;
    answer(failure.status);
}

}  // namespace velmora
