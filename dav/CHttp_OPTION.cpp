/*
 * Sets fixed Allow, DAV and MS-Author-Via headers and a 200 answer; the target is ignored, so
 * every path gets the same answer.
 */
#include "dav/CHttp_OPTION.h"

#include "http/HttpConnection.h"
#include "http/ResponseWriter.h"

namespace velmora {

void CHttp_OPTION::execute(PathTarget&)
{
    setHeader("Allow", response(), "GET,POST,PUT,MKCOL,DELETE,COPY,MOVE,PROPFIND,HEAD,PROPPATCH,OPTIONS");
    setHeader("DAV", response(), "1,2");
    setHeader("MS-Author-Via", response(), "DAV");
    setContentType(response(), "httpd/unix-directory");
    answer(200);
}

}  // namespace velmora
