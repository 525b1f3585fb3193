#include "dav/CHttp_LOCK.h"

#include "http/HttpConnection.h"
#include "http/ResponseWriter.h"

namespace velmora {

void CHttp_LOCK::execute(PathTarget& target)
{
    if (!authorizeDav(target, DavAccess::Write))
        return;
    setCharset(response(), "utf-8");
    setContentType(response(), "text/html");
    answer(200);
}

}  // namespace velmora
