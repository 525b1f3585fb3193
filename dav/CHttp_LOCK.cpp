#include "dav/CHttp_LOCK.h"

#include "core/Text.h"
#include "dav/BodyText.h"
#include "dav/LockTable.h"
#include "dav/Multistatus.h"
#include "http/HttpConnection.h"
#include "http/ResponseWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

namespace {

constexpr std::string_view kDav = "DAV:";

// An element with its namespace resolved, or a run of character data.
struct XmlNode {
    bool isText = false;
    std::string text;
    std::string ns;
    std::string name;  // local name, without prefix
    std::vector<std::pair<std::string, std::string>> attributes;  // unprefixed and "xml:" ones
    std::vector<XmlNode> children;
};

void appendUtf8(std::string& out, std::uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Character data with the predefined and numeric references replaced.
std::optional<std::string> decodeReferences(std::string_view raw)
{
    std::string out;
    for (std::size_t at = 0; at < raw.size();) {
        if (raw[at] != '&') {
            out += raw[at++];
            continue;
        }
        const std::size_t end = raw.find(';', at);
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::string_view name = raw.substr(at + 1, end - at - 1);
        static const std::map<std::string_view, char> kNamed = {
            {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
        if (const auto named = kNamed.find(name); named != kNamed.end()) {
            out += named->second;
        } else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            std::uint32_t code = 0;
            if (digits.empty() || digits.size() > 8)
                return std::nullopt;
            for (const char digit : digits) {
                const bool valid = hex ? std::isxdigit(static_cast<unsigned char>(digit)) != 0 : digit >= '0' && digit <= '9';
                if (!valid)
                    return std::nullopt;
                code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(text::hexDigitValue(digit));
            }
            if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                return std::nullopt;
            appendUtf8(out, code);
        } else {
            return std::nullopt;
        }
        at = end + 1;
    }
    return out;
}

// Reads a small XML document into a tree with namespaces resolved. Enough XML for the
// request bodies of WebDAV: elements, attributes, character data, CDATA sections,
// comments and processing instructions. Document type declarations are refused, since
// entity definitions are never needed and could blow a small body up.
class XmlReader {
public:
    static constexpr std::size_t kMaxDepth = 64;

    explicit XmlReader(std::string_view text) : m_text(text)
    {
        if (m_text.starts_with("\xEF\xBB\xBF"))
            m_at = 3;
    }

    std::optional<XmlNode> read()
    {
        XmlNode root;
        bool haveRoot = false;
        while (m_at < m_text.size()) {
            if (m_text[m_at] != '<') {
                std::size_t end = m_text.find('<', m_at);
                if (end == std::string_view::npos)
                    end = m_text.size();
                const std::string_view raw = m_text.substr(m_at, end - m_at);
                m_at = end;
                if (m_open.empty()) {
                    if (!text::trim(raw).empty())
                        return std::nullopt;
                    continue;
                }
                auto decoded = decodeReferences(raw);
                if (!decoded)
                    return std::nullopt;
                appendText(*decoded);
            } else if (m_text.substr(m_at).starts_with("<?")) {
                if (!skipPast("?>"))
                    return std::nullopt;
            } else if (m_text.substr(m_at).starts_with("<!--")) {
                if (!skipPast("-->"))
                    return std::nullopt;
            } else if (m_text.substr(m_at).starts_with("<![CDATA[")) {
                const std::size_t start = m_at + 9;
                if (m_open.empty() || !skipPast("]]>"))
                    return std::nullopt;
                appendText(std::string(m_text.substr(start, m_at - 3 - start)));
            } else if (m_text.substr(m_at).starts_with("<!")) {
                return std::nullopt;
            } else if (m_text.substr(m_at).starts_with("</")) {
                if (!readEndTag())
                    return std::nullopt;
            } else {
                if (m_open.empty() && haveRoot)
                    return std::nullopt;
                if (!readStartTag(root, haveRoot))
                    return std::nullopt;
            }
        }
        if (!haveRoot || !m_open.empty())
            return std::nullopt;
        return root;
    }

private:
    struct Open {
        XmlNode* node;
        std::string qualifiedName;
        std::map<std::string, std::string> prefixes;  // "" is the default namespace
    };

    bool skipPast(std::string_view terminator)
    {
        const std::size_t end = m_text.find(terminator, m_at);
        if (end == std::string_view::npos)
            return false;
        m_at = end + terminator.size();
        return true;
    }

    void skipSpace()
    {
        while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at])))
            ++m_at;
    }

    std::string readName()
    {
        const std::size_t start = m_at;
        while (m_at < m_text.size() && !std::isspace(static_cast<unsigned char>(m_text[m_at])) &&
               std::string_view("/>=<").find(m_text[m_at]) == std::string_view::npos)
            ++m_at;
        return std::string(m_text.substr(start, m_at - start));
    }

    void appendText(std::string data)
    {
        auto& children = m_open.back().node->children;
        if (!children.empty() && children.back().isText) {
            children.back().text += data;
            return;
        }
        XmlNode node;
        node.isText = true;
        node.text = std::move(data);
        children.push_back(std::move(node));
    }

    bool readEndTag()
    {
        m_at += 2;
        const std::string name = readName();
        skipSpace();
        if (m_at >= m_text.size() || m_text[m_at] != '>' || m_open.empty() || m_open.back().qualifiedName != name)
            return false;
        ++m_at;
        m_open.pop_back();
        return true;
    }

    bool readStartTag(XmlNode& root, bool& haveRoot)
    {
        ++m_at;
        std::string qualifiedName = readName();
        if (qualifiedName.empty())
            return false;
        std::vector<std::pair<std::string, std::string>> attributes;
        bool selfClosing = false;
        for (;;) {
            skipSpace();
            if (m_at >= m_text.size())
                return false;
            if (m_text[m_at] == '>') {
                ++m_at;
                break;
            }
            if (m_text.substr(m_at).starts_with("/>")) {
                m_at += 2;
                selfClosing = true;
                break;
            }
            std::string name = readName();
            skipSpace();
            if (name.empty() || m_at >= m_text.size() || m_text[m_at] != '=')
                return false;
            ++m_at;
            skipSpace();
            if (m_at >= m_text.size() || (m_text[m_at] != '"' && m_text[m_at] != '\''))
                return false;
            const std::size_t closing = m_text.find(m_text[m_at], m_at + 1);
            if (closing == std::string_view::npos)
                return false;
            auto value = decodeReferences(m_text.substr(m_at + 1, closing - m_at - 1));
            if (!value)
                return false;
            m_at = closing + 1;
            attributes.emplace_back(std::move(name), std::move(*value));
        }

        std::map<std::string, std::string> prefixes =
            m_open.empty() ? std::map<std::string, std::string>{{"xml", "http://www.w3.org/XML/1998/namespace"}}
                           : m_open.back().prefixes;
        for (const auto& [name, value] : attributes) {
            if (name == "xmlns")
                prefixes[""] = value;
            else if (name.starts_with("xmlns:"))
                prefixes[name.substr(6)] = value;
        }
        XmlNode node;
        const std::size_t colon = qualifiedName.find(':');
        const std::string prefix = colon == std::string::npos ? std::string() : qualifiedName.substr(0, colon);
        node.name = colon == std::string::npos ? qualifiedName : qualifiedName.substr(colon + 1);
        const auto bound = prefixes.find(prefix);
        if (bound == prefixes.end() && !prefix.empty())
            return false;
        node.ns = bound == prefixes.end() ? std::string() : bound->second;
        for (auto& [name, value] : attributes) {
            if (name != "xmlns" && (name.find(':') == std::string::npos || name.starts_with("xml:")))
                node.attributes.emplace_back(std::move(name), std::move(value));
        }

        XmlNode* placed = &root;
        if (m_open.empty()) {
            root = std::move(node);
            haveRoot = true;
        } else {
            // Only closed siblings move when the vector grows; every open element lives in
            // an ancestor's vector that does not change while it is open.
            auto& siblings = m_open.back().node->children;
            siblings.push_back(std::move(node));
            placed = &siblings.back();
        }
        if (!selfClosing) {
            if (m_open.size() >= kMaxDepth)
                return false;
            m_open.push_back({placed, std::move(qualifiedName), std::move(prefixes)});
        }
        return true;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    std::vector<Open> m_open;
};

bool isDav(const XmlNode& node, std::string_view name)
{
    return !node.isText && node.ns == kDav && node.name == name;
}

const XmlNode* firstElement(const XmlNode& node)
{
    for (const XmlNode& child : node.children) {
        if (!child.isText)
            return &child;
    }
    return nullptr;
}

// Writes node back for a document that binds "D" to "DAV:" and declares no default
// namespace; elements of other namespaces declare their own prefix.
void writeXml(const XmlNode& node, std::string& out)
{
    if (node.isText) {
        out += text::escapeXml(node.text);
        return;
    }
    std::string tag = node.name;
    std::string declaration;
    if (node.ns == kDav) {
        tag = "D:" + node.name;
    } else if (!node.ns.empty()) {
        tag = "o:" + node.name;
        declaration = " xmlns:o=\"" + text::escapeXml(node.ns) + "\"";
    }
    out += "<" + tag + declaration;
    for (const auto& [name, value] : node.attributes)
        out += " " + name + "=\"" + text::escapeXml(value) + "\"";
    if (node.children.empty()) {
        out += "/>";
        return;
    }
    out += ">";
    for (const XmlNode& child : node.children)
        writeXml(child, out);
    out += "</" + tag + ">";
}

struct LockInfo {
    LockScope scope = LockScope::Exclusive;
    std::string ownerXml;
};

// The lockinfo document: a lockscope of exclusive or shared and a locktype of write are
// required; the owner is kept as the client wrote it, to be handed back in every
// lockdiscovery.
std::optional<LockInfo> readLockInfo(std::string_view body)
{
    const auto root = XmlReader(body).read();
    if (!root || !isDav(*root, "lockinfo"))
        return std::nullopt;
    LockInfo info;
    bool haveScope = false;
    bool haveType = false;
    for (const XmlNode& child : root->children) {
        if (isDav(child, "lockscope")) {
            const XmlNode* scope = firstElement(child);
            if (scope == nullptr || (!isDav(*scope, "exclusive") && !isDav(*scope, "shared")))
                return std::nullopt;
            info.scope = scope->name == "exclusive" ? LockScope::Exclusive : LockScope::Shared;
            haveScope = true;
        } else if (isDav(child, "locktype")) {
            const XmlNode* type = firstElement(child);
            if (type == nullptr || !isDav(*type, "write"))
                return std::nullopt;
            haveType = true;
        } else if (isDav(child, "owner")) {
            for (const XmlNode& part : child.children)
                writeXml(part, info.ownerXml);
        }
    }
    if (!haveScope || !haveType)
        return std::nullopt;
    return info;
}

}  // namespace

void CHttp_LOCK::execute(PathTarget& target)
{
    if (!authorizeDav(target, DavAccess::Write))
        return;
    LockTable* locks = lockTable();
    if (locks == nullptr) {
        answer(501);
        return;
    }
    std::string body;
    const BodyTextResult read = readBodyText(connection(), kMaxBodyBytes, body);
    if (read != BodyTextResult::Read) {
        answer(read == BodyTextResult::TooLarge ? 413 : 400);
        return;
    }
    if (target.localPath.empty()) {
        answer(403);
        return;
    }
    if (text::trim(body).empty()) {
        refreshLock(target);
        return;
    }
    const auto info = readLockInfo(body);
    const std::string* depthHeader = request().header("depth");
    const std::string depth = depthHeader ? text::toLower(text::trim(*depthHeader)) : "infinity";
    if (!info || (depth != "0" && depth != "infinity")) {
        answer(400);
        return;
    }

    LockTable::Request wanted;
    wanted.path = target.localPath;
    wanted.href = encodeHref(target.givenPath);
    wanted.scope = info->scope;
    wanted.depth = depth == "0" ? LockDepth::Zero : LockDepth::Infinity;
    wanted.ownerXml = info->ownerXml;
    wanted.timeoutSeconds = LockTable::timeoutFor(request().header("timeout"));

    const std::string path = LockTable::keyFor(target.localPath);
    struct stat status {};
    const bool existed = ::stat(path.c_str(), &status) == 0;
    if (!existed && target.localPath.back() == '/') {
        answer(409);
        return;
    }
    const auto granted = locks->acquire(wanted);
    if (!granted) {
        answer(423);
        return;
    }
    if (existed) {
        answerWithLock(200, *granted, TokenHeader::Send);
        return;
    }
    // Created only once the lock is held, so no other client can take the new name first.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0 && errno != EEXIST) {
        const int failure = errno;
        locks->release(path, granted->token);
        answer(failure == ENOENT || failure == ENOTDIR ? 409 : failure == ENOSPC ? 507 : 403);
        return;
    }
    if (descriptor >= 0)
        ::close(descriptor);
    answerWithLock(descriptor >= 0 ? 201 : 200, *granted, TokenHeader::Send);
}

void CHttp_LOCK::refreshLock(const PathTarget& target)
{
    if (request().header("if") == nullptr) {
        answer(400);
        return;
    }
    const std::int64_t timeout = LockTable::timeoutFor(request().header("timeout"));
    for (const std::string& token : submittedLockTokens()) {
        if (const auto refreshed = lockTable()->refresh(target.localPath, token, timeout)) {
            answerWithLock(200, *refreshed, TokenHeader::Omit);
            return;
        }
    }
    answer(412);
}

void CHttp_LOCK::answerWithLock(int status, const ActiveLock& lock, TokenHeader tokenHeader)
{
    setBody("<?xml version=\"1.0\" encoding=\"utf-8\"?><D:prop xmlns:D=\"DAV:\">" + lockDiscoveryXml({lock}) +
                "</D:prop>",
            response());
    if (tokenHeader == TokenHeader::Send)
        setHeader("Lock-Token", response(), "<" + lock.token + ">");
    setCharset(response(), "utf-8");
    setContentType(response(), "text/xml");
    answer(status);
}

}  // namespace velmora
