#include "http/Credentials.h"

#include "core/Text.h"
#include "http/Base64.h"
#include "http/HttpRequest.h"
#include "http/PercentDecoding.h"
#include "http/ServerParams.h"

#include <algorithm>
#include <optional>
#include <string>

namespace velmora {
namespace {

constexpr std::string_view kBasicPrefix = "basic ";

enum class Offered { Nothing, Malformed, Text };

using RequestProof = HttpRequest::ProvenCredentials;

// The text without the white space around it, as text::trim cuts it, but borrowed.
std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The Base64 text the request offers as credentials. A present "authorization" header
// decides alone: a scheme other than Basic is not answered from the cookie.
// The text is borrowed from the request's header, or kept in storage when it had to be
// decoded first.
Offered encodedCredentials(const HttpRequest& request, std::string& storage, std::string_view& encoded)
{
    if (const std::string* authorization = request.header("authorization")) {
        const std::string_view value = *authorization;
        if (value.size() < kBasicPrefix.size() ||
            !text::equalsIgnoreCase(value.substr(0, kBasicPrefix.size()), kBasicPrefix))
            return Offered::Malformed;
        encoded = trimmed(value.substr(kBasicPrefix.size()));
        return Offered::Text;
    }
    // The first "sessid" piece decides, even when its value is empty.
    const std::optional<std::string> value = request.cookie("sessid");
    if (!value || value->empty())
        return Offered::Nothing;
    // Header values arrive as sent; a client may have percent-encoded the "+", "/"
    // and "=" of the Base64 text. "+" itself stays a plus sign.
    const std::optional<std::string> decoded =
        value->size() > kMaxEncodedCredentials * 3 ? std::nullopt : decodePathPart(*value);
    if (!decoded)
        return Offered::Malformed;
    storage = std::move(*decoded);
    encoded = storage;
    return Offered::Text;
}

// Matches without stopping at the first differing byte, so the time taken does not tell
// an attacker which part of a guess was right. An identity without a user name is not
// configured and matches nothing, not even empty credentials.
bool matches(std::string_view expectedUser, std::string_view expectedPassword, std::string_view user,
             std::string_view password)
{
    const bool userEqual = constantTimeEquals(user, expectedUser);
    const bool passwordEqual = constantTimeEquals(password, expectedPassword);
    return !expectedUser.empty() && userEqual && passwordEqual;
}

}  // namespace

bool identityValidOn(Identity identity, bool publicSite, bool sharePublic, bool limitDisclosure)
{
    switch (identity) {
    case Identity::Account: return true;
    case Identity::Share: return publicSite && sharePublic;
    case Identity::Disclosure: return publicSite && limitDisclosure;
    case Identity::Anonymous:
    case Identity::WrongCredentials: break;
    }
    return false;
}

Identity identify(const ServerParams& params, const HttpRequest& request)
{
    std::string storage;
    std::string_view encoded;
    const Offered offered = encodedCredentials(request, storage, encoded);
    if (offered == Offered::Nothing)
        return Identity::Anonymous;
    if (offered == Offered::Malformed || encoded.size() > kMaxEncodedCredentials)
        return Identity::WrongCredentials;
    // The connection's last proven text, still the account's: every part is compared
    // whole, whatever the others give, so the time taken tells nothing either.
    const RequestProof& proven = request.provenCredentials;
    if (!proven.encoded.empty()) {
        const bool sameText = constantTimeEquals(encoded, proven.encoded);
        const bool sameAccount = constantTimeEquals(params.account, proven.account);
        const bool samePassword = constantTimeEquals(params.password, proven.password);
        if (sameText && sameAccount && samePassword)
            return Identity::Account;
    }
    const std::string decoded = Base64::decode(encoded);
    const std::size_t colon = decoded.find(':');
    if (colon == std::string::npos)
        return Identity::WrongCredentials;
    const std::string_view user = std::string_view(decoded).substr(0, colon);
    const std::string_view password = std::string_view(decoded).substr(colon + 1);
    if (user.size() > kMaxCredentialPart || password.size() > kMaxCredentialPart)
        return Identity::WrongCredentials;

    const bool sharePublic = params.numericParam("SharePublic") == 1;
    const bool limitDisclosure = params.numericParam("LimitDisclosure") == 1;
    // Every identity is compared, so the time taken does not tell which one matched. The
    // stored secrets are compared where they are kept, without copies per request.
    const bool account = matches(params.account, params.password, user, password);
    const bool share = params.credentialsMatch("ShareID", "SharePass", user, password)
                       && identityValidOn(Identity::Share, request.publicSite, sharePublic, limitDisclosure);
    const bool disclosure = params.credentialsMatch("LimitAuthID", "LimitAuthPass", user, password)
                            && identityValidOn(Identity::Disclosure, request.publicSite, sharePublic, limitDisclosure);
    if (account) {
        request.provenCredentials = {std::string(encoded), params.account, params.password};
        return Identity::Account;
    }
    if (share)
        return Identity::Share;
    return disclosure ? Identity::Disclosure : Identity::WrongCredentials;
}

const char* identityName(Identity identity)
{
    switch (identity) {
    case Identity::Account: return "account";
    case Identity::Share: return "share";
    case Identity::Disclosure: return "disclosure";
    case Identity::Anonymous:
    case Identity::WrongCredentials: break;
    }
    return "";
}

Identity identityNamed(std::string_view name)
{
    for (const Identity identity : {Identity::Account, Identity::Share, Identity::Disclosure}) {
        if (name == identityName(identity))
            return identity;
    }
    return Identity::Anonymous;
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

}  // namespace velmora
