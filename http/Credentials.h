#pragma once

#include <cstddef>
#include <string_view>

namespace velmora {

struct HttpRequest;
struct HttpResponse;
class ServerParams;

// Which identities a request may prove. The account (the profile's e-mail address and
// password) is valid everywhere. The share identity ("ShareID"/"SharePass", while
// "SharePublic" is 1) and the disclosure identity ("LimitAuthID"/"LimitAuthPass", while
// "LimitDisclosure" is 1) are valid only on public-site requests, and only where the
// caller accepts them.
enum class AcceptedIdentities {
    // Administration of the server: the system actions, session registration, drive
    // access and the WebDAV methods.
    AccountOnly,
    // Content a visitor of the public site may be let into.
    AccountShareOrDisclosure,
};

// Credentials are Basic: the "authorization" header ("Basic " in any letter case, then
// Base64 of "user:password"), or when that header is absent, the same Base64 text as the
// cookie "sessid". Encoded credentials longer than this are refused unread.
inline constexpr std::size_t kMaxEncodedCredentials = 4096;
// A decoded user or password longer than this is refused.
inline constexpr std::size_t kMaxCredentialPart = 1024;

inline constexpr const char* kAccountRealm = "Basic realm=\"Enter Your email and Pass\"";
inline constexpr const char* kAccessIdRealm = "Basic realm=\"Enter Access ID and Pass\"";

// True when the request carries credentials of an accepted identity. Otherwise sets status
// 401 and "WWW-Authenticate" and returns false; the caller then sets the default headers
// and stops. The realm asks for the share's access ID when the request is on the public
// site, "SharePublic" is 1 and the caller accepts the share identity; otherwise it asks
// for the account's e-mail address. Nothing is logged.
[[nodiscard]] bool checkCredentials(const ServerParams& params, const HttpRequest& request,
                                    HttpResponse& response, AcceptedIdentities accepted);

// As checkCredentials, but a live session named by ";sessid=" in the URL is enough on its
// own (and is refreshed) when the identity that registered it is accepted here. An unknown,
// expired or insufficient session falls back to the credentials.
[[nodiscard]] bool checkSessionOrCredentials(ServerParams& params, const HttpRequest& request,
                                             HttpResponse& response, AcceptedIdentities accepted);

enum class ProvenIdentity { None, Account, Share, Disclosure };

// Which accepted identity the request's credentials prove, without answering anything.
ProvenIdentity provenIdentity(const ServerParams& params, const HttpRequest& request, AcceptedIdentities accepted);

// Sessions record the identity that registered them under this value name ("account",
// "share" or "disclosure", as identityName gives it); a session without it opens nothing.
inline constexpr const char* kSessionIdentity = "identity";
const char* identityName(ProvenIdentity identity);

// Compares two secrets in time that depends only on their lengths, never on where they
// first differ.
[[nodiscard]] bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace velmora
