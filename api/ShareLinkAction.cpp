#include "api/ShareLinkAction.h"

#include "api/FileAction.h"
#include "api/TicketTable.h"
#include "core/Text.h"
#include "http/Base64.h"
#include "http/BrowserRequest.h"
#include "http/Credentials.h"
#include "http/FailureThrottle.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "http/MetadataNames.h"
#include "http/PathTarget.h"
#include "http/PercentDecoding.h"
#include "http/ResponseWriter.h"
#include "http/ServerParams.h"

#include <sys/stat.h>

#include <algorithm>

namespace velmora {

namespace {

std::string firstSegment(const std::string& path)
{
    const auto end = path.find('/', 1);
    return path.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

bool hasParentSegment(const std::string& path)
{
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Unlike withoutTrailingSlashes, "/" becomes empty: a link path is joined after another.
std::string withoutAnyTrailingSlash(std::string path)
{
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

// The value of the cookie named name, percent-decoded; none when the request has no such
// cookie or its value does not decode.
std::optional<std::string> cookieValue(const HttpRequest& request, std::string_view name)
{
    const std::optional<std::string> value = request.cookie(name);
    if (!value)
        return std::nullopt;
    return decodePathPart(*value);
}

}  // namespace

ShareLinkAction::ShareLinkAction(std::shared_ptr<TicketTable> tickets)
    : m_tickets(std::move(tickets))
{
}

std::optional<std::string> ShareLinkAction::offeredPassword(const HttpRequest& request)
{
    const std::string* authorization = request.header("authorization");
    constexpr std::string_view kScheme = "basic ";
    if (!authorization)
        return cookieValue(request, kPasswordCookie);
    if (authorization->size() < kScheme.size()
        || !text::equalsIgnoreCase(std::string_view(*authorization).substr(0, kScheme.size()), kScheme))
        return std::nullopt;
    const std::string encoded = text::trim(std::string_view(*authorization).substr(kScheme.size()));
    const std::string decoded = Base64::decode(encoded);
    const auto colon = decoded.find(':');
    if (colon == std::string::npos)
        return std::string();
    return decoded.substr(colon + 1);
}

ActionResult ShareLinkAction::handle(const HttpRequest& request, HttpResponse& response)
{
    if (request.actionMethod != "get")
        return ActionResult::unknownMethod();

    const std::string pathInfo = request.param("_pathinfo");
    const std::string code = pathInfo.starts_with('/') ? firstSegment(pathInfo) : std::string();
    const auto codeEnd = pathInfo.find('/', 1);
    const std::string within = codeEnd == std::string::npos ? std::string() : pathInfo.substr(codeEnd);

    const std::string& peer = request.peerAddress;
    FailureThrottle& throttle = serverParams().failureThrottle();
    if (const auto wait = throttle.retryAfter(peer); wait.count() > 0) {
        setHeader("Retry-After", response, std::to_string((wait.count() + 999) / 1000));
        return ActionResult::refused(429, "throttled");
    }
    const auto ticket = TicketTable::isWellFormedCode(code) ? m_tickets->find(code) : std::nullopt;
    if (!ticket || ticket->isExpiredAt(m_tickets->now())) {
        throttle.recordFailure(peer);
        return ActionResult::refused(404, "unknown or expired share link");
    }
    if (!ticket->password.empty()) {
        const auto offered = offeredPassword(request);
        if (!offered || !constantTimeEquals(*offered, ticket->password)) {
            // The first request of a browser carries no password yet; only a wrong one
            // counts as a guess.
            if (offered)
                throttle.recordFailure(peer);
            const char* reason = offered ? "bad share link password" : "no share link password";
            const BrowserRequest asker = browserRequestOf(request);
            if (asker == BrowserRequest::Navigation) {
                // The page asks for the password itself, instead of the browser's dialog.
                PathTarget nodeTop;
                if (parsePath("/" + request.nodeName + "/", nodeTop) == ParseResult::Refused)
                    return ActionResult::refused(401, reason);
                response.status = 401;
                response.refusal = reason;
                return interfacePage(request, response, nodeTop, "/@vn.ticket.get/" + code + "/");
            }
            // A page's script asks for the password itself; a dialog would get in its way.
            if (asker == BrowserRequest::Script)
                setHeader("Cache-Control", response, "no-store");
            else
                setHeader("WWW-Authenticate", response, kRealm);
            return ActionResult::refused(401, reason);
        }
    }

    PathTarget target;
    if (const auto refusal = resolveShared(*ticket, within, request, target))
        return *refusal;
    if (target.isFolder) {
        target.path = "/@vn.ticket.get/" + code + withoutAnyTrailingSlash(within) + "/";
        if (browserRequestOf(request) == BrowserRequest::Navigation)
            return interfacePage(request, response, target, target.path);
    }

    FileAction files;
    files.bind(serverParams());
    files.setFormat(format());
    files.document().setCallback(document().callback());
    files.document().root().appendNew("action", request.actionName);
    return files.serveResolvedTarget(request, response, target);
}

ActionResult ShareLinkAction::interfacePage(const HttpRequest& request, HttpResponse& response,
                                            const PathTarget& folder, const std::string& shownPath) const
{
    FileAction files;
    files.bind(serverParams());
    // The page lives in the account's own mappings, whichever listener the link came in on.
    return files.serveInterfacePage(request, response, serverParams().fullMappings(), folder, shownPath, 0);
}

std::optional<ActionResult> ShareLinkAction::resolveShared(const AccessTicket& ticket, const std::string& within,
                                                           const HttpRequest& request, PathTarget& target) const
{
    if (hasParentSegment(within))
        return ActionResult::refused(403, "outside its folder");
    ServerParams& params = serverParams();
    std::string shared = ticket.path;
    // The web interface names files without the node segment ("/MyStorage/a.txt"); such a
    // path is told by its first segment naming a mapping rather than the node.
    if (shared.starts_with('/')) {
        const std::string first = firstSegment(shared);
        if (first != request.nodeName && first != params.nodeName() && params.fullMappings().find(first))
            shared = "/" + request.nodeName + shared;
    }
    if (const std::string inside = withoutAnyTrailingSlash(within); !inside.empty())
        shared = withoutAnyTrailingSlash(shared) + inside;

    if (parsePath(shared, target) == ParseResult::Refused)
        return ActionResult::refused(404, "shared path unparsable");
    // A link shares one file or folder of a mapping; the whole disk and the list of
    // mappings are never shared this way.
    if (target.isDrivePath || target.isRoot)
        return ActionResult::refused(403, "drive or mapping list never shared");
    // The account made the ticket, so its path is resolved as the account sees the node,
    // whichever listener the link came in on.
    struct stat status{};
    if (resolvePath(params.fullMappings(), target) != ResolveResult::Mapped
        || ::stat(target.localPath.c_str(), &status) != 0 || !(S_ISDIR(status.st_mode) || S_ISREG(status.st_mode)))
        return ActionResult::refused(404, "shared file gone");
    // Desktop-metadata files, the dead-property sidecar among them, are served by no link.
    if (isDesktopMetadataName(target.localPath.substr(target.localPath.rfind('/') + 1)))
        return ActionResult::refused(404, "desktop-metadata file never shared");
    target.isFolder = S_ISDIR(status.st_mode);
    return std::nullopt;
}

}  // namespace velmora
