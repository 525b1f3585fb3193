#pragma once

#include "api/Action.h"

namespace velmora {

// "vn.mail.get": every field of one mail item of the session's last mail search, named
// by "msgid". Mail is the account's alone, as the search that found it.
//
// Answers:
//   200 a document of status 200 with the "item"
//   400 another method; no session, no cached mail search, or no item with that msgid
//   401 (403, 429) from the access check, with no body
class MailAction final : public Action {
public:
    ActionResult handle(const HttpRequest& request, HttpResponse& response) override;
};

}  // namespace velmora
