#pragma once

#include "dav/CHttpMethod.h"

namespace velmora {

class ActionDispatcher;

// Every GET is a web API call: a plain path becomes "vn.file.get" of the target the common
// entry has already resolved, "/<node>/@action/rest" names the action in the path, and
// "/<node>/do" carries it in the query. HEAD answers as GET does, without the body.
class CHttp_GET : public CHttpMethod {
public:
    explicit CHttp_GET(ActionDispatcher& dispatcher) : m_dispatcher(dispatcher) {}

protected:
    void execute(PathTarget& target) override;

private:
    ActionDispatcher& m_dispatcher;
};

}  // namespace velmora
