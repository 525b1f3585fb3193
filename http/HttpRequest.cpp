#include "http/HttpRequest.h"

#include <array>
#include <utility>

namespace velmora {

MethodCode methodCodeFor(const std::string& methodText)
{
    static constexpr std::array<std::pair<const char*, MethodCode>, 13> kMethods{{
        {"GET", MethodCode::Get},
        {"POST", MethodCode::Post},
        {"PUT", MethodCode::Put},
        {"HEAD", MethodCode::Head},
        {"PROPFIND", MethodCode::Propfind},
        {"PROPPATCH", MethodCode::Proppatch},
        {"OPTIONS", MethodCode::Options},
        {"MKCOL", MethodCode::Mkcol},
        {"DELETE", MethodCode::Delete},
        {"COPY", MethodCode::Copy},
        {"MOVE", MethodCode::Move},
        {"LOCK", MethodCode::Lock},
        {"UNLOCK", MethodCode::Unlock},
    }};
    for (const auto& [text, code] : kMethods) {
        if (methodText == text)
            return code;
    }
    return MethodCode::Unknown;
}

const std::string* HttpRequest::header(const std::string& name) const
{
    const auto found = headers.find(name);
    return found == headers.end() ? nullptr : &found->second;
}

std::string HttpRequest::param(const std::string& name) const
{
    const auto found = params.find(name);
    return found == params.end() ? std::string() : found->second;
}

void HttpRequest::reset()
{
    const bool keepPublicSite = publicSite;
    std::string keepPeer = std::move(peerAddress);
    *this = HttpRequest{};
    publicSite = keepPublicSite;
    peerAddress = std::move(keepPeer);
}

}  // namespace velmora
