#pragma once

#include <cstddef>
#include <string_view>

namespace velmora {

struct HttpRequest;
class ServerParams;

// Who a request proves to be through its credentials.
//  - Account: the profile's e-mail address and password; valid everywhere.
//  - Share: "ShareID"/"SharePass"; valid only on public-site requests while "SharePublic"
//    is 1.
//  - Disclosure: "LimitAuthID"/"LimitAuthPass"; valid only on public-site requests while
//    "LimitDisclosure" is 1.
//  - WrongCredentials: credentials were offered but prove none of these here (a guess,
//    malformed or oversized credentials, or an ID that is not valid on this request).
//  - Anonymous: no credentials at all.
enum class Identity { Anonymous, WrongCredentials, Share, Disclosure, Account };

// Credentials are Basic: the "authorization" header ("Basic " in any letter case, then
// Base64 of "user:password"), or when that header is absent, the same Base64 text as the
// cookie "sessid" (which clients may send percent-encoded). Encoded credentials longer
// than this are refused unread.
inline constexpr std::size_t kMaxEncodedCredentials = 4096;
// A decoded user or password longer than this is refused.
inline constexpr std::size_t kMaxCredentialPart = 1024;

inline constexpr const char* kAccountRealm = "Basic realm=\"Enter Your email and Pass\"";
inline constexpr const char* kAccessIdRealm = "Basic realm=\"Enter Access ID and Pass\"";

// The identity the request's credentials prove on this request. Decides nothing and
// answers nothing: what an identity may do is the access policy's (AccessPolicy).
Identity identify(const ServerParams& params, const HttpRequest& request);

// True when the identity is valid on this request at all (see Identity).
bool identityValidOn(Identity identity, bool publicSite, bool sharePublic, bool limitDisclosure);

// The names sessions record the identity that registered them under ("account", "share",
// "disclosure"); empty for the others, and Anonymous for a name that is none of these.
const char* identityName(Identity identity);
Identity identityNamed(std::string_view name);

// Compares two secrets in time that depends only on their lengths, never on where they
// first differ.
[[nodiscard]] bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace velmora
