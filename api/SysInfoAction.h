#pragma once

#include "api/Action.h"

#include <string>

namespace velmora {

class Element;

// "sys.info": the state and versions of the node. "status" is open to anyone (the web
// interface shows it before signing in); "info" and "log" need the account's credentials.
class SysInfoAction final : public Action {
public:
    ActionResult handle(const HttpRequest& request, HttpResponse& response) override;

    // "v.1.2" of the parameter "version" ("12", tenths) when something set it, else "v."
    // and this program's own version.
    static std::string versionText(const std::string& versionParam);

private:
    void appendStatus(Element& root) const;
    void info(const HttpRequest& request);
};

}  // namespace velmora
