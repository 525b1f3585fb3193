#include "http/AccessPolicy.h"

#include "http/BrowserRequest.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "http/MappingTable.h"
#include "http/PathTarget.h"
#include "http/ResponseWriter.h"
#include "http/ServerParams.h"
#include "http/WebInterfacePage.h"

#include <array>
#include <string>
#include <string_view>

namespace velmora {

namespace {

// What a cell of the table asks for.
enum class Rule {
    Open,                        // anyone
    OpenUnlessShared,            // anyone, unless "SharePublic" puts the share ID before it
    OpenUnlessSharedOrLimited,   // as above, and also unless "LimitDisclosure" is on
    OpenUnlessLimited,           // anyone, unless "LimitDisclosure" is on
    Visitor,                     // the account, or the share or disclosure ID where valid
    Account,                     // the account alone
    AccountOffPublicSite,        // the account alone, and never through the public site
    WebInterfaceReadOnly,        // nobody: the web interface is served to everyone
    ShareLinkReadOnly,           // nobody: a link gives reading only
};

constexpr std::size_t kAreas = 6;
constexpr std::size_t kOperations = 8;

// Rows: Area. Columns: Operation (Options, Read, List, Inspect, Upload, Write, SignIn, Administer).
constexpr std::array<std::array<Rule, kOperations>, kAreas> kRules = {{
    // Private
    {Rule::Open, Rule::Visitor, Rule::Visitor, Rule::Visitor, Rule::Visitor, Rule::AccountOffPublicSite,
     Rule::Visitor, Rule::Account},
    // Public
    {Rule::Open, Rule::OpenUnlessShared, Rule::OpenUnlessSharedOrLimited, Rule::Visitor, Rule::Visitor,
     Rule::AccountOffPublicSite, Rule::Visitor, Rule::Account},
    // WebInterface
    {Rule::Open, Rule::Open, Rule::OpenUnlessLimited, Rule::Visitor, Rule::WebInterfaceReadOnly,
     Rule::WebInterfaceReadOnly, Rule::Visitor, Rule::Account},
    // Drive
    {Rule::Open, Rule::Account, Rule::Account, Rule::Account, Rule::AccountOffPublicSite,
     Rule::AccountOffPublicSite, Rule::Account, Rule::Account},
    // ShareLink
    {Rule::Open, Rule::Open, Rule::Open, Rule::Account, Rule::ShareLinkReadOnly, Rule::ShareLinkReadOnly,
     Rule::Visitor, Rule::Account},
    // System
    {Rule::Open, Rule::Open, Rule::Account, Rule::Account, Rule::Account, Rule::Account, Rule::Visitor,
     Rule::Account},
}};

AccessDecision open()
{
    return {AccessDecision::Verdict::Open, nullptr, nullptr};
}

AccessDecision forbidden(const char* refusal)
{
    return {AccessDecision::Verdict::Forbidden, nullptr, refusal};
}

const char* challengeReason(Identity identity)
{
    switch (identity) {
    case Identity::Anonymous: return "no credentials";
    case Identity::WrongCredentials: return "bad credentials";
    default: return "credentials not accepted here";
    }
}

// Admits identity when it is one of those the rule accepts (and valid on this request);
// otherwise asks for credentials under the realm of the identities that would do.
AccessDecision admitOrChallenge(Identity identity, bool visitorsToo, SiteSettings settings)
{
    const bool admitted =
        identity == Identity::Account
        || (visitorsToo && (identity == Identity::Share || identity == Identity::Disclosure)
            && identityValidOn(identity, settings.publicSite, settings.sharePublic, settings.limitDisclosure));
    if (admitted)
        return {AccessDecision::Verdict::Admitted, nullptr, nullptr};
    // The public site's visitors are asked for the share's access ID where it would do.
    const bool asksForShareId = visitorsToo && settings.publicSite && settings.sharePublic;
    return {AccessDecision::Verdict::Challenged, asksForShareId ? kAccessIdRealm : kAccountRealm,
            challengeReason(identity)};
}

bool changesFiles(Operation operation)
{
    return operation == Operation::Upload || operation == Operation::Write;
}

// The web interface folder as both tables map it (they normally agree).
bool touchesWebInterface(const MappingTable& table, const PathTarget& target, Operation operation)
{
    if (target.localPath.empty())
        return false;
    return table.withItem(".auth", false, [&](const DirectoryItem& item) {
        return !item.folder.empty()
               && (isInsideFolder(item.folder, target.localPath)
                   || (changesFiles(operation) && isInsideFolder(target.localPath, item.folder)));
    });
}

// Asks for credentials in the way the asker understands. A browser is never sent the
// Basic challenge: it would show its own dialog, which cannot sign out and which password
// managers and phones handle badly. A page's script handles the 401 itself; a navigation
// gets the web interface's sign-in page. Other clients learn from the challenge that they
// must send credentials, and under which realm.
void challenge(const ServerParams& params, const HttpRequest& request, HttpResponse& response, const char* realm)
{
    switch (browserRequestOf(request)) {
    case BrowserRequest::Script: setHeader("Cache-Control", response, "no-store"); return;
    case BrowserRequest::Navigation: {
        const auto signIn = std::string_view(realm) == kAccessIdRealm ? WebInterfacePage::SignIn::AccessId
                                                                       : WebInterfacePage::SignIn::Account;
        if (WebInterfacePage::answerSignIn(params, request, response, signIn))
            return;
        // Without the page, the browser's own dialog is still a way in.
        break;
    }
    case BrowserRequest::Client: break;
    }
    setHeader("WWW-Authenticate", response, realm);
}

}  // namespace

AccessDecision decideAccess(Identity identity, Area area, Operation operation, SiteSettings settings)
{
    switch (kRules[static_cast<std::size_t>(area)][static_cast<std::size_t>(operation)]) {
    case Rule::Open: return open();
    case Rule::OpenUnlessShared:
        return settings.sharePublic ? admitOrChallenge(identity, true, settings) : open();
    case Rule::OpenUnlessSharedOrLimited:
        return settings.sharePublic || settings.limitDisclosure ? admitOrChallenge(identity, true, settings) : open();
    case Rule::OpenUnlessLimited:
        return settings.limitDisclosure ? admitOrChallenge(identity, true, settings) : open();
    case Rule::Visitor: return admitOrChallenge(identity, true, settings);
    case Rule::Account: return admitOrChallenge(identity, false, settings);
    case Rule::AccountOffPublicSite:
        return settings.publicSite ? forbidden("public site is read-only") : admitOrChallenge(identity, false, settings);
    case Rule::WebInterfaceReadOnly: return forbidden("web interface folder is read-only");
    case Rule::ShareLinkReadOnly: return forbidden("share links are read-only");
    }
    return forbidden("no rule");
}

SiteSettings siteSettingsOf(const ServerParams& params, const HttpRequest& request)
{
    return {request.publicSite, params.numericParam("SharePublic") == 1, params.numericParam("LimitDisclosure") == 1};
}

Area areaOf(const ServerParams& params, const PathTarget& target, Operation operation)
{
    if ((target.mappingName == ".auth" && !target.isDrivePath)
        || touchesWebInterface(params.fullMappings(), target, operation)
        || touchesWebInterface(params.publicMappings(), target, operation))
        return Area::WebInterface;
    if (target.isDrivePath)
        return Area::Drive;
    return target.pubattr != 0 ? Area::Public : Area::Private;
}

AccessGrant authorize(ServerParams& params, const HttpRequest& request, HttpResponse& response, Area area,
                      Operation operation)
{
    const SiteSettings settings = siteSettingsOf(params, request);
    const AccessDecision unnamed = decideAccess(Identity::Anonymous, area, operation, settings);
    if (unnamed.verdict == AccessDecision::Verdict::Open)
        return {true, Identity::Anonymous};
    if (unnamed.verdict == AccessDecision::Verdict::Forbidden) {
        response.status = 403;
        response.refusal = unnamed.refusal;
        setDefaultHeaders(response);
        return {};
    }

    // A session stands for the identity that registered it; links that carry ";sessid="
    // instead of credentials are downloads.
    if (operation == Operation::Read) {
        if (const auto session = params.sessions().findSession(request.sessionId)) {
            const Identity identity = identityNamed(session->value(SessionTable::kIdentityValue).value_or(""));
            if (decideAccess(identity, area, operation, settings).verdict == AccessDecision::Verdict::Admitted)
                return {true, identity};
        }
    }

    // A request without credentials guesses nothing, so it is asked for them as usual even
    // while its address must wait: a browser that opens the page then still shows the
    // sign-in form, and the form says how long to wait.
    FailureThrottle& throttle = params.failureThrottle();
    const Identity identity = identify(params, request);
    if (identity != Identity::Anonymous) {
        if (const auto wait = throttle.retryAfter(request.peerAddress); wait.count() > 0) {
            response.status = 429;
            response.refusal = "throttled";
            setHeader("Retry-After", response, std::to_string((wait.count() + 999) / 1000));
            setDefaultHeaders(response);
            return {};
        }
    }
    const AccessDecision decision = decideAccess(identity, area, operation, settings);
    if (decision.verdict == AccessDecision::Verdict::Admitted)
        return {true, identity};
    // Asking without credentials is how every browser starts; only offered credentials
    // that fail are a guess.
    if (identity != Identity::Anonymous)
        throttle.recordFailure(request.peerAddress);
    response.status = 401;
    response.refusal = decision.refusal;
    challenge(params, request, response, decision.realm);
    setDefaultHeaders(response);
    return {};
}

}  // namespace velmora
