#include "dav/CHttp_PROPPATCH.h"

#include "dav/BodyText.h"
#include "dav/Multistatus.h"
#include "dav/XmlScan.h"
#include "http/HttpConnection.h"
#include "http/HttpDate.h"
#include "http/ResponseWriter.h"

#include <cerrno>
#include <fcntl.h>
#include <initializer_list>
#include <optional>
#include <sys/stat.h>

namespace velmora {

namespace {

// The time the first property of these names carries, or UTIME_OMIT (leave it as it is).
timespec requestedTime(const std::string& body, std::initializer_list<std::string_view> names)
{
    for (const auto name : names) {
        if (const std::optional<std::string> value = xmlscan::elementText(body, name)) {
            const std::time_t seconds = parseHttpDate(*value);
            if (seconds != -1)
                return {seconds, 0};
        }
    }
    return {0, UTIME_OMIT};
}

std::string document(const std::string& href)
{
    // The separators of two tabs and two blanks are what clients have always received.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\t\t  <D:multistatus xmlns:D=\"DAV:\" "
           "xmlns:ns1=\"urn:schemas-microsoft-com:\" xmlns:ns0=\"DAV:\">\t\t  <D:response>\t\t  <D:href>" +
           encodeHref(href) +
           "</D:href><D:propstat><D:prop><ns1:Win32CreationTime/><ns1:Win32LastModifiedTime/></D:prop>"
           "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>";
}

}  // namespace

void CHttp_PROPPATCH::execute(PathTarget& target)
{
    if (!authorizeDav(target, DavAccess::Write))
        return;
    std::string body;
    switch (readBodyText(connection(), kMaxBodyBytes, body)) {
    case BodyTextResult::Read: break;
    case BodyTextResult::TooLarge: answer(413); return;
    case BodyTextResult::Broken: answer(400); return;
    }
    std::string path = target.localPath;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    struct stat status {};
    if (path.empty() || ::stat(path.c_str(), &status) != 0) {
        answer(404);
        return;
    }
    const timespec times[2] = {requestedTime(body, {"Win32LastAccessTime"}),
                               requestedTime(body, {"Win32LastModifiedTime", "getlastmodified"})};
    if ((times[0].tv_nsec != UTIME_OMIT || times[1].tv_nsec != UTIME_OMIT) &&
        ::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        answer(errno == ENOENT ? 404 : errno == EACCES || errno == EPERM || errno == EROFS ? 403 : 500);
        return;
    }
    setBody(document(target.givenPath), response());
    setCharset(response(), "utf-8");
    setContentType(response(), "text/html");
    answer(207);
}

}  // namespace velmora
