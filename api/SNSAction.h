#pragma once

#include "api/Action.h"

#include <array>
#include <cstdint>

namespace velmora {

// "vn.sns": hands the account's Basic credentials from one page to another as a cookie.
// "auth" parks the credentials of the request in a new short-lived session and answers its
// id; "getToken", called with that id as ";sessid=", answers a transparent 1x1 GIF whose
// "Set-Cookie" header carries the parked value, so a page can fetch it as an image.
class SNSAction final : public Action {
public:
    static constexpr std::int32_t kSessionTimeout = 300;
    static constexpr const char* kParkedValue = "Authorization";
    static const std::array<std::uint8_t, 43> kTokenImage;

    ActionResult handle(const HttpRequest& request, HttpResponse& response) override;

private:
    ActionResult auth(const HttpRequest& request, HttpResponse& response);
    ActionResult getToken(const HttpRequest& request, HttpResponse& response);
};

}  // namespace velmora
