#include "dav/CHttp_HEAD.h"

#include "dav/CHttp_GET.h"
#include "http/HeadOnlyStream.h"
#include "http/HttpConnection.h"
#include "http/EntityTag.h"
#include "http/HttpDate.h"
#include "http/MimeTypes.h"
#include "http/ResponseWriter.h"

#include <sys/stat.h>

namespace velmora {

void CHttp_HEAD::execute(PathTarget& target)
{
    if (!target.isDrivePath && isWebApiEndpoint(target.mappingName)) {
        // The action decides access itself, as it does for GET.
        HeadOnlyStream headOnly(response());
        CHttp_GET(m_dispatcher).handle(connection());
        response().body.clear();  // the length it announced stays
        return;
    }
    if (!authorizeDav(target, DavAccess::Read))
        return;
    struct stat status{};
    if (target.localPath.empty() || ::stat(target.localPath.c_str(), &status) != 0) {
        response().status = 404;  // answered without header lines
        return;
    }
    setHeader("Last-Modified", response(), formatHttpDate(status.st_mtime));
    if (S_ISREG(status.st_mode)) {
        setHeader("ETag", response(),
                  entityTagOf(status));
        setHeader("Accept-Ranges", response(), "bytes");
        setContentType(response(), mimeTypeFor(target.localPath));
        response().contentLength = status.st_size;
    }
    answer(200);
}

}  // namespace velmora
