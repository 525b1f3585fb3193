#include "api/AuthAction.h"

#include "core/Text.h"
#include "http/Credentials.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "http/ResponseWriter.h"
#include "http/ServerParams.h"

#include <string>

namespace velmora {

ActionResult AuthAction::handle(const HttpRequest& request, HttpResponse& response)
{
    if (request.actionMethod == "tellSessId")
        return tellSessId(request, response);
    if (request.actionMethod == "dropSessId")
        return dropSessId(request, response);
    return ActionResult::unknownMethod();
}

ActionResult AuthAction::tellSessId(const HttpRequest& request, HttpResponse& response)
{
    const std::string sessid = request.param("sessid");
    // A short or hand-picked id could be guessed, and the session opens what the account
    // may open.
    if (!SessionTable::isWellFormedId(sessid))
        return ActionResult::refused(400, "malformed session id");
    const std::string timeoutText = request.param("timeout");
    const std::int64_t timeout = text::parseDecimal(timeoutText);
    if (timeout < 0 || timeout > SessionTable::kMaxTimeoutSeconds)
        return ActionResult::refused(400, "session timeout out of range");

    std::shared_ptr<SessionTable::Session> session;
    // Only the account reaches this action (the dispatcher sees to it), so the session is
    // the account's.
    if (serverParams().sessions().claimSession(sessid, static_cast<std::int32_t>(timeout),
                                               identityName(Identity::Account), session)
        != SessionTable::Claim::Registered)
        return ActionResult::refused(409, "session id held by another identity");
    session->setValue("account", request.param("account"));
    return answerDone(response);
}

ActionResult AuthAction::dropSessId(const HttpRequest& request, HttpResponse& response)
{
    const std::string sessid = request.param("sessid");
    if (!SessionTable::isWellFormedId(sessid))
        return ActionResult::refused(400, "malformed session id");
    // Only the account reaches this action, and it ends only the sessions it registered.
    if (!serverParams().sessions().endSession(sessid, identityName(Identity::Account)))
        return ActionResult::refused(404, "no such session of the account");
    return answerDone(response);
}

ActionResult AuthAction::answerDone(HttpResponse& response)
{
    document().setStatus(200);
    document().setMessage("");
    // These answers have always been XML, whatever format was asked for.
    answerWithDocument(response, OutputFormat::Xml);
    return ActionResult::answered();
}

}  // namespace velmora
