#pragma once

#include "api/Action.h"

namespace velmora {

// "vn.auth": the web sessions of the web interface. Registering a session hands out the
// account's access, so both methods take the account's credentials (the dispatcher sees to
// it). Both answer the XML document of the action with status 200 when done.
//  - "tellSessId": sessid (kNewIdLength characters of the session alphabet), timeout (idle
//    seconds, 0 to SessionTable::kMaxTimeoutSeconds), account (kept in the session).
//    Registers a session under the id the web interface chose, so that its links can carry
//    ";sessid=" instead of credentials; an id the account already holds is registered anew.
//    400 for a malformed id or a timeout out of range, 409 for an id another identity holds.
//  - "dropSessId": sessid. Ends the account's session of that id, when the web interface
//    signs out. 400 for a malformed id, 404 when the account holds no live session of that
//    id (sessions of other identities are never ended here).
class AuthAction final : public Action {
public:
    ActionResult handle(const HttpRequest& request, HttpResponse& response) override;

private:
    ActionResult tellSessId(const HttpRequest& request, HttpResponse& response);
    ActionResult dropSessId(const HttpRequest& request, HttpResponse& response);
    ActionResult answerDone(HttpResponse& response);
};

}  // namespace velmora
