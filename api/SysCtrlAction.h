#pragma once

#include "api/Action.h"

namespace velmora {

// "sys.ctrl": a control hook of the web interface. Its one method, "taskapp", changes
// nothing and answers an empty document; it needs the account's credentials all the same.
class SysCtrlAction final : public Action {
public:
    ActionResult handle(const HttpRequest& request, HttpResponse& response) override;
};

}  // namespace velmora
