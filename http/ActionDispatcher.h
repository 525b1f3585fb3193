#pragma once

namespace velmora {

class HttpConnection;
struct PathTarget;

// The web API as the GET handler sees it: the request's "action" parameter (and
// "_pathinfo" or "path") are set, and the dispatcher answers through the connection's
// response, or streams the answer itself and marks it sent. When the GET handler has
// already parsed and resolved the request's own target for "vn.file.get", it passes it
// along, so the file action does not do it again. Shared by every connection, so
// implementations must be thread-safe.
class ActionDispatcher {
public:
    virtual ~ActionDispatcher() = default;
    virtual void dispatchAction(HttpConnection& connection, const PathTarget* target = nullptr) = 0;
};

}  // namespace velmora
