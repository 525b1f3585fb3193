#include "dav/CHttp_MKCOL.h"

#include "http/HttpConnection.h"

#include <cerrno>
#include <sys/stat.h>

namespace velmora {

void CHttp_MKCOL::execute(PathTarget& target)
{
    if (!authorizeDav(target, DavAccess::Write))
        return;
    if (target.localPath.empty()) {
        answer(403);
        return;
    }
    // A body would have to be understood to be honoured; none is.
    if (request().contentLength > 0 || connection().chunked()) {
        answer(415);
        return;
    }
    std::string folder = target.localPath;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (::mkdir(folder.c_str(), 0777) == 0) {
        answer(201);
        return;
    }
    // What WebDAV clients act on: the name is taken, or the parent is missing.
    answer(errno == EEXIST ? 405 : errno == ENOENT || errno == ENOTDIR ? 409 : 403);
}

}  // namespace velmora
