/*
 * Parses a whole XML document into one XmlNode tree in a single forward pass. read dispatches on
 * what starts at m_at; readStartTag resolves prefixes and attaches each element either as the root
 * or under the innermost open element, and readEndTag pops it. The stack m_open holds, for each
 * open element, a pointer into the tree, its tag as written for matching the end tag, and the
 * prefix bindings in scope, and appendText writes into its top. Any failure makes read return
 * nothing at all.
 */
#include "dav/XmlReader.h"

#include "core/Text.h"

#include <cctype>
#include <cstdint>
#include <utility>

namespace velmora {

namespace {

// Character data with the predefined and numeric references replaced.
std::optional<std::string> decodeReferences(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (std::size_t at = 0; at < raw.size();) {
        if (raw[at] != '&') {
            out += raw[at++];
            continue;
        }
        // A reference runs from "&" to the next ";". A bare "&" with no ";" after it rejects the
        // whole text.
        const std::size_t end = raw.find(';', at);
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::string_view name = raw.substr(at + 1, end - at - 1);
        static constexpr std::pair<std::string_view, char> kNamed[] = {
            {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
        bool named = false;
        for (const auto& [entity, character] : kNamed) {
            if (name == entity) {
                out += character;
                named = true;
            }
        }
        // Only "&#" followed by digits is left. Only a lowercase "x" marks hex, so "&#x41;" gives
        // 4*16+1 = 65 ("A"), and "&#65;" gives the same.
        if (!named) {
            if (name.size() < 2 || name[0] != '#')
                return std::nullopt;
            const bool hex = name[1] == 'x';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            // At most eight digits keep code within 32 bits even in hex, so the range check below
            // sees the true value.
            if (digits.empty() || digits.size() > 8)
                return std::nullopt;
            std::uint32_t code = 0;
            for (const char digit : digits) {
                const bool valid =
                    hex ? std::isxdigit(static_cast<unsigned char>(digit)) != 0 : digit >= '0' && digit <= '9';
                if (!valid)
                    return std::nullopt;
                // Decimal digits were checked to be 0-9, where hex and decimal digit values agree.
                code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(text::hexDigitValue(digit));
            }
            // Only characters XML allows: no control characters but tab and line breaks.
            const bool control = code < 0x20 && code != '\t' && code != '\n' && code != '\r';
            if (control || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF)
                return std::nullopt;
            text::appendUtf8(out, static_cast<char32_t>(code));
        }
        at = end + 1;
    }
    return out;
}

// The namespace prefix bound to prefix, or none when it is unbound.
const std::string* boundNamespace(const std::map<std::string, std::string>& prefixes, const std::string& prefix)
{
    const auto bound = prefixes.find(prefix);
    return bound == prefixes.end() ? nullptr : &bound->second;
}

}  // namespace

XmlReader::XmlReader(std::string_view text) : m_text(text)
{
    // A UTF-8 byte order mark is stepped over rather than read as text before the root.
    if (m_text.starts_with("\xEF\xBB\xBF"))
        m_at = 3;
}

std::optional<XmlNode> XmlReader::read()
{
    // XML has no place for control characters other than tab and line breaks.
    for (const char c : m_text) {
        // Only raw bytes are tested here; a reference such as "&#1;" is refused later, in
        // decodeReferences.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return std::nullopt;
    }
    XmlNode root;
    bool haveRoot = false;
    while (m_at < m_text.size()) {
        const std::string_view rest = m_text.substr(m_at);
        if (rest[0] != '<') {
            std::size_t end = m_text.find('<', m_at);
            if (end == std::string_view::npos)
                end = m_text.size();
            const std::string_view raw = m_text.substr(m_at, end - m_at);
            m_at = end;
            // Outside the root only blanks may appear, and they are dropped rather than kept. Past
            // this check an element is open, which appendText needs.
            if (m_open.empty()) {
                if (!text::trim(raw).empty())
                    return std::nullopt;
                continue;
            }
            auto decoded = decodeReferences(raw);
            if (!decoded)
                return std::nullopt;
            appendText(std::move(*decoded));
        } else if (rest.starts_with("<?")) {
            if (!skipPast("?>"))
                return std::nullopt;
        } else if (rest.starts_with("<!--")) {
            if (!skipPast("-->"))
                return std::nullopt;
        } else if (rest.starts_with("<![CDATA[")) {
            // Content starts after the 9 characters of "<![CDATA[". skipPast leaves m_at past
            // "]]>", so the content ends 3 characters before it and is kept verbatim, with no
            // references decoded. A section outside the root is refused.
            const std::size_t start = m_at + 9;
            if (m_open.empty() || !skipPast("]]>"))
                return std::nullopt;
            appendText(std::string(m_text.substr(start, m_at - 3 - start)));
        } else if (rest.starts_with("<!")) {
            // This is reached only after the comment and CDATA tests, so what remains is a
            // document type or other declaration, which is refused.
            return std::nullopt;
        } else if (rest.starts_with("</")) {
            if (!readEndTag())
                return std::nullopt;
        } else {
            if (m_open.empty() && haveRoot)
                return std::nullopt;
            if (!readStartTag(root, haveRoot))
                return std::nullopt;
        }
    }
    // An empty document, or one that ends with an element still open, yields nothing.
    if (!haveRoot || !m_open.empty())
        return std::nullopt;
    return root;
}

bool XmlReader::skipPast(std::string_view terminator)
{
    const std::size_t end = m_text.find(terminator, m_at);
    if (end == std::string_view::npos)
        return false;
    m_at = end + terminator.size();
    return true;
}

void XmlReader::skipSpace()
{
    while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at])))
        ++m_at;
}

std::string XmlReader::readName()
{
    const std::size_t start = m_at;
    // A name ends at a blank or at any of / > = < " ', so "<a/>" reads "a" and "b='1'" reads "b".
    // An empty result means no name was there.
    while (m_at < m_text.size() && !std::isspace(static_cast<unsigned char>(m_text[m_at])) &&
           std::string_view("/>=<\"'").find(m_text[m_at]) == std::string_view::npos)
        ++m_at;
    return std::string(m_text.substr(start, m_at - start));
}

void XmlReader::appendText(std::string data)
{
    auto& children = m_open.back().node->children;
    // Adjacent runs merge into one text child, so "a&amp;<![CDATA[b]]>" and "x<!--c-->y" each
    // yield a single node, "a&b" and "xy". The caller must ensure an element is open, since
    // m_open.back() is used.
    if (!children.empty() && children.back().isText) {
        children.back().text += data;
        return;
    }
    XmlNode node;
    node.isText = true;
    node.text = std::move(data);
    children.push_back(std::move(node));
}

bool XmlReader::readEndTag()
{
    m_at += 2;
    const std::string name = readName();
    skipSpace();
    // End tags must match the start tag's text exactly, so "<a:x>" closed by "</b:x>" fails even
    // when both prefixes name the same namespace.
    if (m_at >= m_text.size() || m_text[m_at] != '>' || m_open.empty() || m_open.back().qualifiedName != name)
        return false;
    ++m_at;
    m_open.pop_back();
    return true;
}

bool XmlReader::readStartTag(XmlNode& root, bool& haveRoot)
{
    ++m_at;
    std::string qualifiedName = readName();
    // A name that starts or ends with ":" has an empty prefix or an empty local name, so it is
    // refused.
    if (qualifiedName.empty() || qualifiedName.front() == ':' || qualifiedName.back() == ':')
        return false;
    std::vector<std::pair<std::string, std::string>> attributes;
    bool selfClosing = false;
    for (;;) {
        const std::size_t before = m_at;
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
        // Attributes are separated from the name and from each other by blanks.
        if (m_at == before)
            return false;
        std::string name = readName();
        skipSpace();
        if (name.empty() || m_at >= m_text.size() || m_text[m_at] != '=')
            return false;
        ++m_at;
        skipSpace();
        if (m_at >= m_text.size() || (m_text[m_at] != '"' && m_text[m_at] != '\''))
            return false;
        // The value ends at the next occurrence of the same quote, so the other quote may appear
        // inside: a '"' between apostrophes is allowed.
        const std::size_t closing = m_text.find(m_text[m_at], m_at + 1);
        if (closing == std::string_view::npos)
            return false;
        const std::string_view raw = m_text.substr(m_at + 1, closing - m_at - 1);
        if (raw.find('<') != std::string_view::npos)
            return false;
        auto value = decodeReferences(raw);
        if (!value)
            return false;
        m_at = closing + 1;
        attributes.emplace_back(std::move(name), std::move(*value));
    }

    // Bindings are inherited by copying the parent's map; the root starts with only "xml" bound.
    // This element's declarations are applied before its own name is resolved, so "<a:x
    // xmlns:a='urn:a'>" binds "a" for itself.
    std::map<std::string, std::string> prefixes =
        m_open.empty() ? std::map<std::string, std::string>{{"xml", std::string(kXmlNamespace)}}
                       : m_open.back().prefixes;
    for (const auto& [name, value] : attributes) {
        if (name == "xmlns") {
            // An empty default declaration sets "" to "", which puts unprefixed elements back in
            // no namespace.
            prefixes[""] = value;
        } else if (name.starts_with("xmlns:")) {
            // A prefix cannot be unbound, and "xml" is fixed.
            const std::string prefix = name.substr(6);
            // The inequality refuses both binding "xml" to another name and binding another prefix
            // to the xml namespace.
            if (value.empty() || prefix.empty() || (prefix == "xml") != (value == kXmlNamespace))
                return false;
            prefixes[prefix] = value;
        }
    }
    XmlNode node;
    const std::size_t colon = qualifiedName.find(':');
    if (colon == std::string::npos) {
        node.name = qualifiedName;
        const std::string* defaultNs = boundNamespace(prefixes, "");
        node.ns = defaultNs ? *defaultNs : std::string();
    } else {
        node.name = qualifiedName.substr(colon + 1);
        const std::string* bound = boundNamespace(prefixes, qualifiedName.substr(0, colon));
        if (bound == nullptr || node.name.find(':') != std::string::npos)
            return false;
        node.ns = *bound;
    }
    // Elements of the "xml" namespace do not exist; its prefix serves attributes only.
    if (node.ns == kXmlNamespace)
        return false;
    for (auto& [name, value] : attributes) {
        if (name == "xmlns" || name.starts_with("xmlns:"))
            continue;
        XmlAttribute attribute;
        const std::size_t attributeColon = name.find(':');
        // Unprefixed attributes stay in no namespace; the default namespace applies to elements
        // only.
        if (attributeColon == std::string::npos) {
            attribute.name = std::move(name);
        } else {
            const std::string* bound =
                attributeColon == 0 ? nullptr : boundNamespace(prefixes, name.substr(0, attributeColon));
            // A leading or trailing colon, as in ":x" or "x:", is refused.
            if (bound == nullptr || attributeColon + 1 == name.size())
                return false;
            attribute.ns = *bound;
            attribute.name = name.substr(attributeColon + 1);
        }
        attribute.value = std::move(value);
        node.attributes.push_back(std::move(attribute));
    }

    XmlNode* placed = &root;
    if (m_open.empty()) {
        root = std::move(node);
        haveRoot = true;
    } else {
        // Only closed siblings move when the vector grows; every open element lives in an
        // ancestor's vector that does not change while it is open.
        auto& siblings = m_open.back().node->children;
        siblings.push_back(std::move(node));
        placed = &siblings.back();
    }
    if (!selfClosing) {
        // Self-closing elements never enter m_open, so only open elements count toward kMaxDepth.
        // Sixty-four may be open at once, and the 65th fails.
        if (m_open.size() >= kMaxDepth)
            return false;
        m_open.push_back({placed, std::move(qualifiedName), std::move(prefixes)});
    }
    return true;
}

}  // namespace velmora
