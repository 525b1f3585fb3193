/*
 * Releases a WebDAV lock: after write access is granted, the token from the Lock-Token header goes
 * to the run's lock table along with the target path, and a refusal from the table becomes a 409
 * with a DAV error body.
 */
#include "dav/CHttp_UNLOCK.h"

#include "core/Text.h"
#include "dav/LockTable.h"
#include "http/HttpConnection.h"
#include "http/ResponseWriter.h"

namespace velmora {

void CHttp_UNLOCK::execute(PathTarget& target)
{
    if (!authorizeDav(target, DavAccess::Write))
        return;
    if (lockTable() == nullptr) {
        refuse(501, "no lock table");
        return;
    }
    const std::string* header = request().header("lock-token");
    std::string token = header ? text::trim(*header) : std::string();
    // Brackets are removed only in pairs: "<abc>" gives "abc", while "<abc" is passed on as it is.
    if (token.starts_with('<') && token.ends_with('>'))
        token = text::trim(std::string_view(token).substr(1, token.size() - 2));
    if (token.empty()) {
        refuse(400, "no Lock-Token header");
        return;
    }
    if (lockTable()->release(target.localPath, token)) {
        answer(204);
        return;
    }
    setBody("<?xml version=\"1.0\" encoding=\"utf-8\"?><D:error xmlns:D=\"DAV:\"><D:lock-token-matches-request-uri/>"
            "</D:error>",
            response());
    setCharset(response(), "utf-8");
    setContentType(response(), "text/xml");
    refuse(409, "token names no lock on the target");
}

}  // namespace velmora
