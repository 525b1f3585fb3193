#pragma once

#include "api/Action.h"

namespace velmora {

// "vn.auth": "tellSessId" registers a web session under the id the web interface chose, so
// its links can carry ";sessid=" instead of credentials. Registering a session hands out
// the account's access, so it takes the account's credentials.
class AuthAction final : public Action {
public:
    ActionResult handle(const HttpRequest& request, HttpResponse& response) override;
};

}  // namespace velmora
