#include "api/AuthAction.h"

#include "core/Text.h"
#include "http/Credentials.h"
#include "http/HttpRequest.h"
#include "http/ResponseWriter.h"
#include "http/ServerParams.h"

#include <algorithm>
#include <limits>

namespace velmora {

ActionResult AuthAction::handle(const HttpRequest& request, HttpResponse& response)
{
    if (request.actionMethod != "tellSessId")
        return ActionResult::Refused;
    ServerParams& params = serverParams();
    if (!checkCredentials(params, request, response, AcceptedIdentities::AccountOnly)) {
        setDefaultHeaders(response);
        return ActionResult::Refused;
    }
    const std::int64_t timeout = std::clamp<std::int64_t>(text::parseDecimal(request.param("timeout")),
                                                          std::numeric_limits<std::int32_t>::min(),
                                                          std::numeric_limits<std::int32_t>::max());
    auto session = params.sessions().createSession(request.param("sessid"), static_cast<std::int32_t>(timeout));
    session->setValue("account", request.param("account"));
    session->setValue(kSessionIdentity, identityName(ProvenIdentity::Account));

    document().setStatus(200);
    document().setMessage("");
    // This answer has always been XML, whatever format was asked for.
    answerWithDocument(response, OutputFormat::Xml);
    return ActionResult::Handled;
}

}  // namespace velmora
