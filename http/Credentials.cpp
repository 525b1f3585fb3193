#include "http/Credentials.h"

#include "core/Text.h"
#include "http/Base64.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "http/ResponseWriter.h"
#include "http/ServerParams.h"

#include <algorithm>
#include <optional>
#include <string>

namespace velmora {
namespace {

constexpr std::string_view kBasicPrefix = "basic ";

// The Base64 text the request offers as credentials, or none. A present "authorization"
// header decides alone: a scheme other than Basic is not answered from the cookie.
std::optional<std::string_view> encodedCredentials(const HttpRequest& request)
{
    if (const std::string* authorization = request.header("authorization")) {
        const std::string_view value = *authorization;
        if (value.size() < kBasicPrefix.size() ||
            !text::equalsIgnoreCase(value.substr(0, kBasicPrefix.size()), kBasicPrefix))
            return std::nullopt;
        return value.substr(kBasicPrefix.size());
    }
    const std::string* cookie = request.header("cookie");
    if (!cookie)
        return std::nullopt;
    const std::string_view pieces = *cookie;
    std::size_t start = 0;
    while (start <= pieces.size()) {
        std::size_t end = pieces.find(';', start);
        if (end == std::string_view::npos)
            end = pieces.size();
        const std::string_view piece = pieces.substr(start, end - start);
        const std::size_t equals = piece.find('=');
        // The first piece with this exact name decides, even when its value is empty.
        if (equals != std::string_view::npos && text::trim(piece.substr(0, equals)) == "sessid") {
            const std::string_view value = piece.substr(equals + 1);
            if (value.empty())
                return std::nullopt;
            return value;
        }
        start = end + 1;
    }
    return std::nullopt;
}

struct Identity {
    std::string user;
    std::string password;
};

// Matches without stopping at the first differing identity or byte, so the time taken does
// not tell an attacker which part of a guess was right. An identity without a user name
// is not configured and matches nothing, not even empty credentials.
bool matches(const Identity& identity, std::string_view user, std::string_view password)
{
    const bool userEqual = constantTimeEquals(user, identity.user);
    const bool passwordEqual = constantTimeEquals(password, identity.password);
    return !identity.user.empty() && userEqual && passwordEqual;
}

bool shareAccepted(const ServerParams& params, const HttpRequest& request, AcceptedIdentities accepted)
{
    return accepted == AcceptedIdentities::AccountShareOrDisclosure && request.publicSite &&
           params.numericParam("SharePublic") == 1;
}

bool disclosureAccepted(const ServerParams& params, const HttpRequest& request, AcceptedIdentities accepted)
{
    return accepted == AcceptedIdentities::AccountShareOrDisclosure && request.publicSite &&
           params.numericParam("LimitDisclosure") == 1;
}

}  // namespace

ProvenIdentity provenIdentity(const ServerParams& params, const HttpRequest& request, AcceptedIdentities accepted)
{
    const std::optional<std::string_view> encoded = encodedCredentials(request);
    if (!encoded || encoded->size() > kMaxEncodedCredentials)
        return ProvenIdentity::None;
    // The request head is percent-decoded as a whole before it is split, which turns every
    // "+" of the Base64 text into a space; a space is never part of Base64, so turn it back.
    // Blanks that a client put after the text are no "+": Base64 comes in groups of four.
    std::string restored(*encoded);
    while (restored.size() % 4 != 0 && !restored.empty() && restored.back() == ' ')
        restored.pop_back();
    std::replace(restored.begin(), restored.end(), ' ', '+');
    const std::string decoded = Base64::decode(restored);
    const std::size_t colon = decoded.find(':');
    if (colon == std::string::npos)
        return ProvenIdentity::None;
    const std::string_view user = std::string_view(decoded).substr(0, colon);
    const std::string_view password = std::string_view(decoded).substr(colon + 1);
    if (user.size() > kMaxCredentialPart || password.size() > kMaxCredentialPart)
        return ProvenIdentity::None;

    // Every accepted identity is compared, so the time taken does not tell which matched.
    const bool account = matches(Identity{params.account, params.password}, user, password);
    const bool share = shareAccepted(params, request, accepted)
                       && matches(Identity{params.param("ShareID"), params.param("SharePass")}, user, password);
    const bool disclosure = disclosureAccepted(params, request, accepted)
                            && matches(Identity{params.param("LimitAuthID"), params.param("LimitAuthPass")}, user, password);
    if (account)
        return ProvenIdentity::Account;
    if (share)
        return ProvenIdentity::Share;
    return disclosure ? ProvenIdentity::Disclosure : ProvenIdentity::None;
}

const char* identityName(ProvenIdentity identity)
{
    switch (identity) {
    case ProvenIdentity::Account: return "account";
    case ProvenIdentity::Share: return "share";
    case ProvenIdentity::Disclosure: return "disclosure";
    case ProvenIdentity::None: break;
    }
    return "";
}

bool constantTimeEquals(std::string_view a, std::string_view b)
{
    const std::size_t length = std::max(a.size(), b.size());
    unsigned difference = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= static_cast<unsigned>(x ^ y);
    }
    return difference == 0;
}

bool checkCredentials(const ServerParams& params, const HttpRequest& request, HttpResponse& response,
                      AcceptedIdentities accepted)
{
    if (provenIdentity(params, request, accepted) != ProvenIdentity::None)
        return true;
    setHeader("WWW-Authenticate", response, shareAccepted(params, request, accepted) ? kAccessIdRealm : kAccountRealm);
    response.status = 401;
    return false;
}

bool checkSessionOrCredentials(ServerParams& params, const HttpRequest& request, HttpResponse& response,
                               AcceptedIdentities accepted)
{
    // A session stands for the identity that registered it, and counts only where that
    // identity would: a session a visitor of the public site opened with the share's ID
    // opens nothing private.
    if (const auto session = params.sessions().findSession(request.sessionId)) {
        const std::string identity = session->value(kSessionIdentity).value_or("");
        if (identity == identityName(ProvenIdentity::Account)
            || (identity == identityName(ProvenIdentity::Share) && shareAccepted(params, request, accepted))
            || (identity == identityName(ProvenIdentity::Disclosure) && disclosureAccepted(params, request, accepted)))
            return true;
    }
    return checkCredentials(params, request, response, accepted);
}

}  // namespace velmora
