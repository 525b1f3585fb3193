#pragma once

#include "dav/CHttpMethod.h"

namespace velmora {

class ActionDispatcher;

// Answers with the head a GET would send: for a file its length, type and time; for a web
// API target (a share link, "/do") the head of the action's answer without its body.
class CHttp_HEAD final : public CHttpMethod {
public:
    explicit CHttp_HEAD(ActionDispatcher& dispatcher) : m_dispatcher(dispatcher) {}

protected:
    void execute(PathTarget& target) override;

private:
    ActionDispatcher& m_dispatcher;
};

}  // namespace velmora
