#include "dav/CHttpMethod.h"

#include "http/Credentials.h"
#include "http/HttpConnection.h"
#include "http/ResponseWriter.h"
#include "http/ServerParams.h"

namespace velmora {

void CHttpMethod::handle(HttpConnection& connection)
{
    m_connection = &connection;
    // The target without its query and session part: neither names anything on the disk.
    runMethod(connection.request().path);
}

HttpRequest& CHttpMethod::request()
{
    return m_connection->request();
}

HttpResponse& CHttpMethod::response()
{
    return m_connection->response();
}

ServerParams& CHttpMethod::params()
{
    return m_connection->serverParams();
}

void CHttpMethod::answer(int status)
{
    response().status = status;
    setDefaultHeaders(response());
}

bool CHttpMethod::authorizeDav(const PathTarget& target, DavAccess access)
{
    if (access == DavAccess::Write && request().publicSite) {
        answer(403);
        return false;
    }
    // Reading through WebDAV shows what a browser may see; writing, and anything on the
    // whole disk, is the account's alone.
    const auto accepted = access == DavAccess::Read && !target.isDrivePath ? AcceptedIdentities::AccountShareOrDisclosure
                                                                           : AcceptedIdentities::AccountOnly;
    if (!checkCredentials(params(), request(), response(), accepted)) {
        setDefaultHeaders(response());
        return false;
    }
    return true;
}

void CHttpMethod::runMethod(const std::string& targetPath)
{
    const bool publicSite = request().publicSite;
    const std::string target = publicSite ? rewriteForPublicSite(targetPath) : targetPath;

    PathTarget parsed;
    if (parsePath(target, parsed) == ParseResult::Refused || parsed.node != request().nodeName) {
        answer(403);
        return;
    }
    const MappingTable& table = publicSite ? params().publicMappings() : params().fullMappings();
    if (resolvePath(table, parsed) == ResolveResult::Forbidden) {
        answer(403);
        return;
    }
    execute(parsed);
}

}  // namespace velmora
