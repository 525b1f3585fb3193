#include "api/SNSAction.h"

#include "http/AccessPolicy.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "http/ResponseWriter.h"
#include "http/ServerParams.h"

#include <string_view>

namespace velmora {

// GIF89a, 1x1: both colours (255, 255, 245), index 0 transparent, delay 20.
const std::array<std::uint8_t, 43> SNSAction::kTokenImage = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xff, 0xff,
    0xf5, 0xff, 0xff, 0xf5, 0x21, 0xf9, 0x04, 0x05, 0x14, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b,
};

ActionResult SNSAction::handle(const HttpRequest& request, HttpResponse& response)
{
    if (request.actionMethod == "auth")
        return auth(request, response);
    if (request.actionMethod == "getToken")
        return getToken(request, response);
    return ActionResult::unknownMethod();
}

ActionResult SNSAction::auth(const HttpRequest& request, HttpResponse& response)
{
    // The session stands for whoever proved themselves here, and opens only what that
    // identity may open (a share visitor's session nothing private).
    const AccessGrant grant = authorize(serverParams(), request, response, Area::System, Operation::SignIn);
    if (!grant)
        return ActionResult::refused(response.status, response.refusal);
    const Identity identity = grant.identity;
    // The session id is a credential: never handed to another web site's script.
    markPrivate();
    // Credentials that came as the cookie leave nothing to park; getToken then sets an
    // empty cookie, as it always has.
    const std::string* authorization = request.header("authorization");
    auto session = serverParams().sessions().createSessionWithNewId(kSessionTimeout);
    session->setValue(kParkedValue, authorization ? *authorization : std::string());
    session->setValue(SessionTable::kIdentityValue, identityName(identity));

    document().root().appendNew("sessid", session->id());
    document().setStatus(200);
    document().setMessage("");
    answerWithDocument(response);
    return ActionResult::answered();
}

ActionResult SNSAction::getToken(const HttpRequest& request, HttpResponse& response)
{
    const auto session = serverParams().sessions().findSession(request.sessionId);
    if (!session)
        return ActionResult::refused(403, "no live session");
    const auto parked = session->value(kParkedValue);
    if (!parked)
        return ActionResult::answered();

    response.status = 200;
    setHeader("Set-Cookie", response, *parked);
    setContentType(response, "image/gif");
    response.contentLength = static_cast<std::int64_t>(kTokenImage.size());
    setDefaultHeaders(response);
    response.headSent = true;
    // The token has always been answered as HTTP/1.0.
    if (writeBody(response, composeHead("1.0", response)))
        writeBody(response, std::string_view(reinterpret_cast<const char*>(kTokenImage.data()), kTokenImage.size()));
    return ActionResult::answered();
}

}  // namespace velmora
