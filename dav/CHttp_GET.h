#pragma once

#include "dav/CHttpMethod.h"

namespace velmora {

class ActionDispatcher;

// Every GET is a web API call: a plain path becomes "vn.file.get" of that path,
// "/<node>/@action/rest" names the action in the path, and "/<node>/do" carries it in the
// query.
class CHttp_GET final : public CHttpMethod {
public:
    explicit CHttp_GET(ActionDispatcher& dispatcher) : m_dispatcher(dispatcher) {}

protected:
    void execute(PathTarget& target) override;

private:
    ActionDispatcher& m_dispatcher;
};

}  // namespace velmora
