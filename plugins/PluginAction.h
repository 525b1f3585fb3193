#pragma once

#include "api/Action.h"
#include "velmora/plugin.h"

#include <memory>

namespace velmora {

class PluginLibrary;

// Hands one web API request to a plug-in's handler and turns the block it fills into the
// answer. The handler runs on the connection's thread with this request as the thread's
// current plug-in request, so VNodeWriter reaches this connection and no other.
//
// Answers:
//   the plug-in's status, type, character set and body  result 0
//   the plug-in's status with an empty body            any other result
//   whatever the plug-in wrote itself                  it used VNodeWriter
//   500  a status outside 200 to 599, a type or character set that fills its field or holds
//        a control character, a body not allocated with VNodeAllocWchar, a handler that
//        threw
class PluginAction final : public Action {
public:
    // library keeps the plug-in's code loaded while the action may still call it.
    PluginAction(PluginHandler handler, std::shared_ptr<const PluginLibrary> library);

    ActionResult handle(const HttpRequest& request, HttpResponse& response) override;

    // The longest "PATHINFO=..." text handed to a plug-in, in characters.
    static constexpr std::size_t kMaxPathInfo = 249;

private:
    PluginHandler m_handler;
    std::shared_ptr<const PluginLibrary> m_library;
};

}  // namespace velmora
