#pragma once

#include "http/FileError.h"
#include "http/MethodHandler.h"
#include "http/PathTarget.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class HttpConnection;
struct HttpRequest;
struct HttpResponse;
class LockTable;
class ServerParams;
struct IfList;

// Base of the method handlers. The common entry maps the target to the disk (checking
// the node, the mapping table and that the target stays inside its folder), applies the
// WebDAV locks to the methods that write, and then runs the method's own execute().
//
// Locks: PUT, DELETE, MOVE, MKCOL and PROPPATCH of a resource that a lock covers need one
// of the lock's tokens in the "If" header, or they are answered 423 before execute() runs;
// DELETE and MOVE need tokens for the locks below a folder as well. An "If" header on
// those methods and on COPY is evaluated first: when none of its lists holds, 412; when it
// is malformed or a resource tag does not decode (tags arrive percent-encoded), 400. COPY
// reads its source, so only its destination is checked, by the handler (checkLockFor).
// POST is the web interface's upload and is not checked. After a successful DELETE or
// MOVE the locks of the source go with it.
class CHttpMethod : public MethodHandler {
public:
    void handle(HttpConnection& connection) final;

    // The run's lock table; it outlives every handler. Without one no lock is granted or
    // checked.
    void setLockTable(LockTable* locks) { m_locks = locks; }

protected:
    virtual void execute(PathTarget& target) = 0;

    HttpConnection& connection() { return *m_connection; }
    HttpRequest& request();
    HttpResponse& response();
    ServerParams& params();

    // Sets status and the default headers: the whole answer of most handlers.
    void answer(int status);
    // A refusal: answer(status), with the reason the request log gives for it.
    void refuse(int status, const char* reason);
    // The answer to a failed file operation, as statusForFileError or statusForErrno gave it.
    void answerFileError(FileErrorAnswer failure) { refuse(failure.status, failure.reason); }

    // Reads the small XML body of a property or lock request whole into body. When it
    // cannot (over limit bytes: 413; broken off or malformed framing: 400) the answer is
    // set and the result is false.
    [[nodiscard]] bool readXmlBody(std::size_t limit, std::string& body);

    enum class DavAccess { Read, Write };
    // Asks the access policy whether this request may do its method (read, list, upload
    // or write; COPY only reads its source) on target. When access is refused the answer
    // is already set (401, 403, 429) and the result is false.
    bool authorizeDav(const PathTarget& target, DavAccess access);

    LockTable* lockTable() { return m_locks; }

    // For a handler that writes a second resource, the destination of COPY and MOVE:
    // true when no lock refuses replacing localPath (and everything below it) with the
    // tokens the request submitted. Otherwise the answer is 423 and the handler ends.
    bool checkLockFor(const std::string& localPath);

    // The lockdiscovery property of localPath ("<D:lockdiscovery/>" when nothing covers
    // it), for documents that bind "D" to "DAV:".
    std::string lockDiscoveryFor(const std::string& localPath);

    // The lock tokens named in the request's "If" header (none when it has none or it is
    // malformed).
    std::vector<std::string> submittedLockTokens();

    // The local path the resource tag of an "If" list names (an absolute URL or path, as
    // sent): empty when it names nothing on this node's disk, none when it does not decode.
    std::optional<std::string> localPathOfTag(const std::string& tag);

private:
    void runMethod(const std::string& targetPath);
    // Applies the "If" header and the locks to the request target of a writing method.
    // False when the answer is set (401/403 before any lock information is given away,
    // 400, 412 or 423).
    bool passesLocks(const PathTarget& target);
    enum class IfOutcome { Holds, Fails, Malformed };
    IfOutcome evaluateIf(const std::vector<IfList>& lists, const std::string& targetPath);
    void answerLocked(const std::string& rootHref);

    HttpConnection* m_connection = nullptr;
    LockTable* m_locks = nullptr;
};

}  // namespace velmora
