#pragma once

#include "api/Action.h"

namespace velmora {

class MappingTable;

// "sys.mapping": the account lists, adds and removes the folders the node publishes. Every
// method needs the account's credentials. Changes are written to the mapping store named
// by the parameter "path_dirmap", when there is one.
class SysMappingAction final : public Action {
public:
    ActionResult handle(const HttpRequest& request, HttpResponse& response) override;

private:
    void getList(const MappingTable& table);
    void add(const HttpRequest& request);
    void del(const HttpRequest& request);
    void store();
};

}  // namespace velmora
