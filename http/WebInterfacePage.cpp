/*
 * Builds the answer for a browser that must sign in. It finds the folder mapped as ".auth", reads
 * its main.html under a size cap and appends a script block naming the node, the path, the server
 * address and the kind of sign-in. The result is sent as an uncached 401 HTML response.
 * escapeForScript prepares every text value that goes into the block's single-quoted JavaScript
 * strings.
 */
#include "http/WebInterfacePage.h"

#include "core/Text.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "http/MappingTable.h"
#include "http/ResponseWriter.h"
#include "http/ServerParams.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

namespace velmora {

namespace {

std::optional<std::string> authFolder(const MappingTable& table)
{
    // A mapping whose folder is empty counts as no mapping.
    return table.withItem(".auth", std::optional<std::string>(), [](const DirectoryItem& item) {
        return item.folder.empty() ? std::optional<std::string>() : std::optional<std::string>(item.folder);
    });
}

std::optional<std::string> readPage(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes;
    char chunk[16 * 1024];
    // Loops while a full chunk was read or a last partial read still yielded bytes. With 16 KiB
    // chunks and a 1 MiB cap, 64 chunks are exactly at the cap, so a 65th chunk rejects the file.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > WebInterfacePage::kMaxPageBytes)
            return std::nullopt;
    }
    return bytes;
}

// The path after the node segment of a request path ("/node/MyStorage/a/" gives
// "/MyStorage/a/"), which is where the page is to go once signed in.
std::string pathAfterNode(const std::string& requestPath)
{
    // "", "x" and "/node" give "/", because the last has no slash after the node segment.
    if (requestPath.size() < 2 || requestPath.front() != '/')
        return "/";
    const auto slash = requestPath.find('/', 1);
    return slash == std::string::npos ? std::string("/") : requestPath.substr(slash);
}

}  // namespace

std::string WebInterfacePage::escapeForScript(const std::string& value)
{
    std::string escaped;
    for (std::size_t index = 0; index < value.size(); ++index) {
        const auto byte = static_cast<unsigned char>(value[index]);
        // U+2028 and U+2029 end a line inside older script engines' strings.
        if (byte == 0xE2 && index + 2 < value.size() && static_cast<unsigned char>(value[index + 1]) == 0x80
            && (static_cast<unsigned char>(value[index + 2]) & 0xFE) == 0xA8) {
            escaped += static_cast<unsigned char>(value[index + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            index += 2;
            continue;
        }
        const bool plain = byte >= 0x80 || std::isalnum(byte) || byte == '/' || byte == '.' || byte == '_'
                           || byte == '-' || byte == ':' || byte == ' ' || byte == '@';
        if (plain) {
            escaped += static_cast<char>(byte);
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", byte);
            escaped += code;
        }
    }
    return escaped;
}

std::string WebInterfacePage::scriptTrailer(const Script& script)
{
    // The node is URL-encoded in the two hrefs but script-escaped in g_node.
    const std::string nodeInLink = text::encodeUrlPath(script.node);
    std::string block = "<link rel=\"stylesheet\" type=\"text/css\" href=\"/" + nodeInLink
                        + "/.auth/main.css\" /><script type=\"text/javascript\" src=\"/" + nodeInLink
                        + "/.auth/velmRequest.js\"></script><script>var g_path = '" + escapeForScript(script.path)
                        + "';var g_node = '" + escapeForScript(script.node) + "';var g_ip = '"
                        + escapeForScript(script.serverAddress) + "';var g_usegds = '"
                        + std::to_string(script.useDesktopSearch) + "';";
    // AccessId names "share" and Account names "account".
    if (script.signIn != SignIn::None)
        block += std::string("var g_signin = '1';var g_signinId = '")
                 + (script.signIn == SignIn::AccessId ? "share" : "account") + "';";
    block += "</script>";
    block.push_back('\0');  // the page has always ended with the block's terminator
    return block;
}

bool WebInterfacePage::answerSignIn(const ServerParams& params, const HttpRequest& request, HttpResponse& response,
                                    SignIn signIn)
{
    // The public site's own table maps the web interface where it shows it; the full table
    // always does.
    std::optional<std::string> folder = authFolder(params.mappingsFor(request.publicSite));
    if (!folder)
        folder = authFolder(params.fullMappings());
    if (!folder)
        return false;
    std::optional<std::string> page = readPage(*folder + "/main.html");
    if (!page)
        return false;

    Script script;
    script.node = request.nodeName;
    script.path = pathAfterNode(request.path);
    script.serverAddress = params.serverAddress();
    // The public site always reports 0, whatever "usegdsktps" holds.
    script.useDesktopSearch = request.publicSite ? 0 : static_cast<int>(params.numericParam("usegdsktps"));
    script.signIn = signIn;
    *page += scriptTrailer(script);

    response.status = 401;
    setContentType(response, "text/html");
    setCharset(response, "UTF-8");
    setHeader("Cache-Control", response, "no-store");
    setBody(*page, response);
    return true;
}

}  // namespace velmora
