/*
 * Creates a single folder with mkdir after the write check, refusing any request with a body and
 * any desktop-metadata name; the errno of a failed mkdir decides the status.
 */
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
        refuse(403, "target names no folder");
        return;
    }
    // A body would have to be understood to be honoured; none is.
    if (request().contentLength > 0 || connection().chunked()) {
        refuse(415, "MKCOL with a body");
        return;
    }
    std::string folder = target.localPath;
    // Trailing slashes are dropped so the metadata test reads the last segment: "/d/x//" becomes
    // "/d/x", and the size guard keeps a lone "/".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (isDesktopMetadataName(folder.substr(folder.rfind('/') + 1))) {
        refuse(403, "desktop-metadata name");
        return;
    }
    // The 0777 mode is reduced by the process umask.
    if (::mkdir(folder.c_str(), 0777) == 0) {
        answer(201);
        return;
    }
    answerFileError(statusForErrno(errno, FileRole::NewResourceParent));
}

}  // namespace velmora
