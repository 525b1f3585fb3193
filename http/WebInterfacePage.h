#pragma once

#include <cstddef>
#include <string>

namespace velmora {

struct HttpRequest;
struct HttpResponse;
class ServerParams;

// The web interface's page ("main.html" of the ".auth" folder) as the node serves it: the
// file's own bytes followed by a script block that tells the page where it is.
class WebInterfacePage {
public:
    // Whom the sign-in form asks for: the account, or on the public site with "SharePublic"
    // on, the share's access ID.
    enum class SignIn { None, Account, AccessId };

    struct Script {
        std::string node;           // g_node
        std::string path;           // g_path: from the "/" after the node segment
        std::string serverAddress;  // g_ip
        int useDesktopSearch = 0;   // g_usegds
        // With a sign-in, g_signin is '1' and g_signinId names whom the form asks for
        // ('account' or 'share'); a page served with credentials has neither.
        SignIn signIn = SignIn::None;
    };

    // The block appended to the page, with the zero byte that has always ended it.
    static std::string scriptTrailer(const Script& script);

    // Text made safe inside a single- or double-quoted JavaScript string in an HTML page.
    static std::string escapeForScript(const std::string& text);

    // Answers a browser's navigation that lacks credentials with the page and a script block
    // asking it to sign in: status 401 without a challenge (a challenge would make the
    // browser show its own dialog instead), never stored by a cache. False, with the
    // response untouched, when the page cannot be read.
    [[nodiscard]] static bool answerSignIn(const ServerParams& params, const HttpRequest& request,
                                           HttpResponse& response, SignIn signIn);

    // The page is small; anything larger is not the web interface's page.
    static constexpr std::size_t kMaxPageBytes = 1024 * 1024;
};

}  // namespace velmora
