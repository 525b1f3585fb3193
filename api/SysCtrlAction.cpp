/*
 * Answers the web interface's "taskapp" control call with an empty document of status 0; any other
 * method is reported as unknown.
 */
#include "api/SysCtrlAction.h"

#include "http/HttpRequest.h"
#include "http/ResponseWriter.h"

namespace velmora {

ActionResult SysCtrlAction::handle(const HttpRequest& request, HttpResponse& response)
{
    if (request.actionMethod != "taskapp")
        return ActionResult::unknownMethod();
    document().setStatus(0);
    answerWithDocument(response);
    return ActionResult::answered();
}

}  // namespace velmora
