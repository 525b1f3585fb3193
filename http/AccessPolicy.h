#pragma once

#include "http/Credentials.h"

namespace velmora {

struct HttpRequest;
struct HttpResponse;
struct PathTarget;
class ServerParams;

// Where a request reaches.
enum class Area {
    Private,       // a mapping without the public attribute (MyStorage, the root folder)
    Public,        // a mapping with the public attribute (public_html, the public site)
    WebInterface,  // the web interface folder (".auth"), however it is named
    Drive,         // drive access, "/_file/...": the whole disk
    ShareLink,     // a share link: its code (and password) is the permission
    System,        // the server's own actions: "sys.*", session registration, sign-in
};

// What a request does there.
enum class Operation {
    Options,     // OPTIONS
    Read,        // "vn.file.get", HEAD; in the System area: the service state anyone may see
    List,        // "vn.file.getList"
    Inspect,     // PROPFIND: what a WebDAV client reads of files and folders
    Upload,      // POST: the upload form and its delete form
    Write,       // PUT, DELETE, MKCOL, COPY, MOVE, PROPPATCH, LOCK, UNLOCK
    SignIn,      // "vn.sns.auth": trading credentials for a session
    Administer,  // "sys.*" and "vn.auth.tellSessId"
};

// The settings of the node and the listener that change the answer.
struct SiteSettings {
    bool publicSite = false;       // the request came in as the public web site
    bool sharePublic = false;      // "SharePublic" is 1: the public site asks for the share ID
    bool limitDisclosure = false;  // "LimitDisclosure" is 1: listings ask for the disclosure ID
};

struct AccessDecision {
    enum class Verdict {
        Open,        // anyone, no credentials looked at
        Admitted,    // the identity may
        Challenged,  // 401: credentials of an admitted identity are asked for under realm
        Forbidden,   // 403 for everyone
    };
    Verdict verdict;
    const char* realm;    // for Challenged
    const char* refusal;  // for Challenged and Forbidden
};

// The one place that knows who may do what: identity x area x operation, under the
// site's settings. Pure; the table is in the source file.
AccessDecision decideAccess(Identity identity, Area area, Operation operation, SiteSettings settings);

SiteSettings siteSettingsOf(const ServerParams& params, const HttpRequest& request);

// The area of a resolved target. Anything inside the web interface folder (and, for an
// operation that changes files, anything that contains it) is WebInterface, whichever
// mapping or drive path names it.
Area areaOf(const ServerParams& params, const PathTarget& target, Operation operation);

// The decision for one request, applied: the identity is taken from a live ";sessid="
// session (for Read) or from the credentials, throttled per client address. On refusal
// the whole answer is set (401, 403, or 429 with "Retry-After" when the address is
// guessing too fast), with its refusal reason and default headers. A 401 asks a client
// for credentials with the Basic challenge of its realm; a browser is never challenged
// (BrowserRequest): its navigation gets the web interface's sign-in page as the body, and
// a page's script request a bare 401.
struct AccessGrant {
    bool granted = false;
    // The identity that was admitted; Anonymous when the area was open to everyone.
    Identity identity = Identity::Anonymous;
    explicit operator bool() const { return granted; }
};
[[nodiscard]] AccessGrant authorize(ServerParams& params, const HttpRequest& request, HttpResponse& response,
                                    Area area, Operation operation);

}  // namespace velmora
