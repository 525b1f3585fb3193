/*
 * Runs one WebDAV request. handle stores the connection. runMethod then parses the path for the
 * public or private site and refuses targets on another node or outside the mappings. Next it
 * checks the If header and the lock table, and finally calls execute for the method's own work.
 * request, response and params all reach through m_connection, so handle must come first. Lock
 * checks use m_locks and are skipped when it is null. A successful DELETE or MOVE releases the
 * locks on its old path tree.
 */
#include "dav/CHttpMethod.h"

#include "core/Text.h"
#include "http/EntityTag.h"
#include "dav/BodyText.h"
#include "dav/IfHeader.h"
#include "dav/LockDiscovery.h"
#include "dav/LockTable.h"
#include "dav/ResourceUrl.h"
#include "http/AccessPolicy.h"
#include "http/HttpConnection.h"
#include "http/ResponseWriter.h"
#include "http/ServerParams.h"

#include <sys/stat.h>

#include <algorithm>

namespace velmora {

namespace {

// The methods that change the target itself. COPY is left out because it only reads its source.
bool writesTarget(MethodCode method)
{
    switch (method) {
    case MethodCode::Put:
    case MethodCode::Delete:
    case MethodCode::Move:
    case MethodCode::Mkcol:
    case MethodCode::Proppatch: return true;
    default: return false;
    }
}

// The tag PROPFIND reports for path, or empty when there is nothing there.
std::string currentEntityTag(const std::string& path)
{
    // stat follows symbolic links, so the tag describes the file a link points to.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return {};
    return entityTagOf(status);
}

// Entity tags in an "If" header are compared as text; a weak marker on either side is
// not a different resource state.
bool sameEntityTag(std::string_view a, std::string_view b)
{
    // Example: W/"abc" and "abc" compare equal. An empty tag given in the header never matches.
    const auto strong = [](std::string_view tag) { return tag.starts_with("W/") ? tag.substr(2) : tag; };
    return !a.empty() && strong(a) == strong(b);
}

}  // namespace

void CHttpMethod::handle(HttpConnection& connection)
{
    m_connection = &connection;
    // The target without its query and session part: neither names anything on the disk.
    runMethod(connection.request().path);
}

HttpRequest& CHttpMethod::request()
{
    return m_connection->request();
}

HttpResponse& CHttpMethod::response()
{
    return m_connection->response();
}

ServerParams& CHttpMethod::params()
{
    return m_connection->serverParams();
}

void CHttpMethod::answer(int status)
{
    response().status = status;
    setDefaultHeaders(response());
}

void CHttpMethod::refuse(int status, const char* reason)
{
    response().refusal = reason;
    answer(status);
}

bool CHttpMethod::readXmlBody(std::size_t limit, std::string& body)
{
    switch (readBodyText(connection(), limit, body)) {
    case BodyTextResult::Read: return true;
    case BodyTextResult::TooLarge:
        refuse(413, "request body too large");
        return false;
    case BodyTextResult::Broken:
        refuse(400, "request body broken off");
        return false;
    }
    return false;
}

bool CHttpMethod::authorizeDav(const PathTarget& target, DavAccess access)
{
    // COPY only reaches the source check below when asked for Write; a COPY checked with Read
    // stays a plain read.
    Operation operation = access == DavAccess::Read ? Operation::Read : Operation::Write;
    switch (request().method) {
    case MethodCode::Propfind: operation = Operation::Inspect; break;
    case MethodCode::Post: operation = Operation::Upload; break;
    case MethodCode::Copy:
        // COPY only reads its source; its destination is what it writes.
        if (access == DavAccess::Write) {
            PathTarget source;
            if (parseForSite(request().path, request().publicSite, source) == ParseResult::Parsed
                && source.givenPath == target.givenPath)
                operation = Operation::Read;
        }
        break;
    default: break;
    }
    return static_cast<bool>(authorize(params(), request(), response(), areaOf(params(), target, operation), operation));
}

void CHttpMethod::runMethod(const std::string& targetPath)
{
    const bool publicSite = request().publicSite;
    PathTarget parsed;
    // Parsing must succeed and the node must be this one. Otherwise the target belongs to no
    // resource here.
    const bool ours = parseForSite(targetPath, publicSite, parsed) == ParseResult::Parsed
                      && parsed.node == request().nodeName;
    // OPTIONS describes the server, not a resource: WebDAV clients ask it of "/" before
    // anything else and give up on a refusal.
    if (request().method == MethodCode::Options) {
        // parsed may be unparsed or foreign here; execute gets it as it is.
        execute(parsed);
        return;
    }
    if (!ours) {
        refuse(403, "target not on this node");
        return;
    }
    const MappingTable& table = params().mappingsFor(publicSite);
    if (resolvePath(table, parsed) == ResolveResult::Forbidden) {
        refuse(403, "target not mapped or outside its folder");
        return;
    }
    if (!passesLocks(parsed))
        return;
    execute(parsed);
    const MethodCode method = request().method;
    const int status = response().status;
    // Only a 2xx answer releases locks, so a refused DELETE or MOVE keeps them.
    if (m_locks != nullptr && (method == MethodCode::Delete || method == MethodCode::Move) && status >= 200 &&
        status < 300 && !parsed.localPath.empty())
        m_locks->releaseTree(parsed.localPath);
}

bool CHttpMethod::passesLocks(const PathTarget& target)
{
    const MethodCode method = request().method;
    const bool writes = writesTarget(method);
    // Methods that neither write nor copy skip the If header entirely.
    if (m_locks == nullptr || (!writes && method != MethodCode::Copy))
        return true;
    std::vector<std::string> tokens;
    if (const std::string* ifHeader = request().header("if")) {
        const auto lists = IfHeader::parse(*ifHeader);
        const IfOutcome outcome = lists ? evaluateIf(*lists, target.localPath) : IfOutcome::Malformed;
        if (outcome != IfOutcome::Holds) {
            // The 400 or 412 is written only when authorizeDav accepts the request. Either way the
            // method stops here.
            if (authorizeDav(target, DavAccess::Write)) {
                response().refusal = outcome == IfOutcome::Malformed ? "malformed If header" : "If header does not hold";
                answer(outcome == IfOutcome::Malformed ? 400 : 412);
            }
            return false;
        }
        tokens = IfHeader::stateTokensOf(*lists);
    }
    // COPY leaves here after its If check, without a lock-table lookup.
    if (!writes || target.localPath.empty())
        return true;
    // DELETE and MOVE remove a whole tree, so a lock anywhere below the target blocks them.
    const auto reach = method == MethodCode::Delete || method == MethodCode::Move ? LockTable::Reach::Tree
                                                                                  : LockTable::Reach::Resource;
    const auto blocking = m_locks->blockingLock(target.localPath, tokens, reach);
    if (!blocking)
        return true;
    if (authorizeDav(target, DavAccess::Write))
        answerLocked(blocking->rootHref);
    return false;
}

CHttpMethod::IfOutcome CHttpMethod::evaluateIf(const std::vector<IfList>& lists, const std::string& targetPath)
{
    // Every tag must at least decode, whichever list decides.
    std::vector<std::string> paths;
    for (const IfList& list : lists) {
        if (list.resourceTag.empty()) {
            paths.push_back(targetPath);
            continue;
        }
        const auto path = localPathOfTag(list.resourceTag);
        if (!path)
            return IfOutcome::Malformed;
        paths.push_back(*path);
    }
    // The header holds when any one list holds; a list holds when all its conditions do.
    // Untagged lists speak of the request target, tagged ones of the resource they name.
    for (std::size_t index = 0; index < lists.size(); ++index) {
        const IfList& list = lists[index];
        const std::string& path = paths[index];
        const bool holds = std::all_of(list.conditions.begin(), list.conditions.end(), [&](const IfCondition& condition) {
            bool met = false;
            // A path that is empty (unmapped, or on another node) meets no condition, so only a
            // negated condition holds there. m_locks is never null here, because passesLocks
            // returns before calling this when it is.
            if (!path.empty())
                met = condition.entityTag ? sameEntityTag(condition.value, currentEntityTag(LockTable::keyFor(path)))
                                          : m_locks->covers(path, condition.value);
            return met != condition.negated;
        });
        if (holds)
            return IfOutcome::Holds;
    }
    return IfOutcome::Fails;
}

std::optional<std::string> CHttpMethod::localPathOfTag(const std::string& tag)
{
    const auto decoded = ResourceUrl::decodedPath(tag);
    if (!decoded)
        return std::nullopt;
    // Read as the request target is, so a tag names what the same path as a target names.
    PathTarget parsed;
    // Returns nullopt only for a tag that cannot be decoded. A refused parse, another node or an
    // unmapped path gives an empty string, which evaluateIf treats as a resource no condition
    // matches.
    if (parseForSite(*decoded, request().publicSite, parsed) == ParseResult::Refused
        || parsed.node != request().nodeName)
        return std::string();
    const MappingTable& table = params().mappingsFor(request().publicSite);
    if (resolvePath(table, parsed) != ResolveResult::Mapped)
        return std::string();
    return parsed.localPath;
}

std::vector<std::string> CHttpMethod::submittedLockTokens()
{
    // The If header is parsed again here. A missing or malformed header gives no tokens, so any
    // lock covering the path blocks.
    const std::string* ifHeader = request().header("if");
    if (ifHeader == nullptr)
        return {};
    const auto lists = IfHeader::parse(*ifHeader);
    return lists ? IfHeader::stateTokensOf(*lists) : std::vector<std::string>{};
}

bool CHttpMethod::checkLockFor(const std::string& localPath)
{
    if (m_locks == nullptr || localPath.empty())
        return true;
    // The reach is always Tree, so locks under localPath count too.
    const auto blocking = m_locks->blockingLock(localPath, submittedLockTokens(), LockTable::Reach::Tree);
    if (!blocking)
        return true;
    answerLocked(blocking->rootHref);
    return false;
}

std::string CHttpMethod::lockDiscoveryFor(const std::string& localPath)
{
    // Without a lock table, the discovery XML is built from an empty list.
    return LockDiscovery::xml(m_locks != nullptr ? m_locks->locksCovering(localPath) : std::vector<ActiveLock>{});
}

void CHttpMethod::answerLocked(const std::string& rootHref)
{
    // The precondition element tells the client which lock's token was missing.
    setBody("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:error xmlns:D=\"DAV:\"><D:lock-token-submitted><D:href>" +
                text::escapeXml(rootHref) + "</D:href></D:lock-token-submitted></D:error>",
            response());
    setCharset(response(), "utf-8");
    setContentType(response(), "text/xml");
    refuse(423, "locked");
}

}  // namespace velmora
