#pragma once

namespace velmora {

class HttpConnection;

// The web API as the GET handler sees it: the request's "action" parameter (and
// "_pathinfo" or "path") are set, and the dispatcher answers through the connection's
// response, or streams the answer itself and marks it sent. Shared by every connection,
// so implementations must be thread-safe.
class ActionDispatcher {
public:
    virtual ~ActionDispatcher() = default;
    virtual void dispatchAction(HttpConnection& connection) = 0;
};

}  // namespace velmora
