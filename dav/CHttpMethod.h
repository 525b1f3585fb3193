#pragma once

#include "http/MethodHandler.h"
#include "http/PathTarget.h"

#include <string>

namespace velmora {

class HttpConnection;
struct HttpRequest;
struct HttpResponse;
class ServerParams;

// Base of the method handlers. The common entry maps the target to the disk (checking
// the node, the mapping table and that the target stays inside its folder) and then
// runs the method's own execute().
class CHttpMethod : public MethodHandler {
public:
    void handle(HttpConnection& connection) final;

protected:
    virtual void execute(PathTarget& target) = 0;

    HttpConnection& connection() { return *m_connection; }
    HttpRequest& request();
    HttpResponse& response();
    ServerParams& params();

    // Sets status and the default headers: the whole answer of most handlers.
    void answer(int status);

    enum class DavAccess { Read, Write };
    // The access rule of the WebDAV methods: the public site never writes, and everything
    // needs credentials. When access is refused the answer is already set and the result
    // is false.
    bool authorizeDav(const PathTarget& target, DavAccess access);

private:
    void runMethod(const std::string& targetPath);

    HttpConnection* m_connection = nullptr;
};

}  // namespace velmora
