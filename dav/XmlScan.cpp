/*
 * Two lightweight passes over a request body that never build a tree. elementText walks tags from
 * left to right, using tagEnd to step over quoted attribute values and decodeEntities for the five
 * predefined entities, and returns the first non-empty text it meets. isWellFormed walks the text
 * with a stack of OpenElement records, one per unclosed element, each holding the tag for end-tag
 * matching and the prefixes its xmlns: attributes bound; prefixBound searches that stack.
 */
#include "dav/XmlScan.h"

#include "core/Text.h"

#include <cctype>
#include <vector>

namespace velmora::xmlscan {

namespace {

// The position just past the ">" that ends the tag opened at start, quoted attribute
// values skipped; npos when the tag never ends.
std::size_t tagEnd(std::string_view xml, std::size_t start)
{
    // Quotes are tracked so that a ">" inside a value, as in '<a b="x>y">', does not end the tag.
    char quote = 0;
    for (std::size_t at = start; at < xml.size(); ++at) {
        const char c = xml[at];
        if (quote != 0) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return at + 1;
        }
    }
    return std::string_view::npos;
}

std::string decodeEntities(std::string_view raw)
{
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    out.reserve(raw.size());
    for (std::size_t at = 0; at < raw.size();) {
        bool decoded = false;
        // Only the five named entities are decoded. Any other "&", numeric references such as
        // "&#65;" included, is copied unchanged.
        if (raw[at] == '&') {
            for (const auto& [entity, character] : kEntities) {
                if (raw.substr(at, entity.size()) == entity) {
                    out.push_back(character);
                    at += entity.size();
                    decoded = true;
                    break;
                }
            }
        }
        if (!decoded)
            out.push_back(raw[at++]);
    }
    return out;
}

}  // namespace

std::optional<std::string> elementText(std::string_view xml, std::string_view localName)
{
    std::size_t at = 0;
    while ((at = xml.find('<', at)) != std::string_view::npos) {
        if (xml.substr(at, 4) == "<!--") {
            const auto close = xml.find("-->", at + 4);
            if (close == std::string_view::npos)
                return std::nullopt;
            at = close + 3;
            continue;
        }
        const std::size_t end = tagEnd(xml, at + 1);
        if (end == std::string_view::npos)
            return std::nullopt;
        // This is the tag's text without "<" and ">": end is past ">", so its length is end - at -
        // 2.
        const std::string_view tag = xml.substr(at + 1, end - at - 2);
        at = end;
        // Closing tags, declarations, processing instructions and empty elements carry no text.
        if (tag.empty() || tag.front() == '/' || tag.front() == '?' || tag.front() == '!' || tag.back() == '/')
            continue;
        // The name ends at the first blank, and the prefix is dropped up to the last colon, so
        // "D:getetag" and "x:getetag" both match "getetag".
        std::string_view name = tag.substr(0, tag.find_first_of(" \t\r\n"));
        if (const auto colon = name.rfind(':'); colon != std::string_view::npos)
            name.remove_prefix(colon + 1);
        if (name != localName)
            continue;
        // Only the text up to the next "<" is taken, so text after a child element or a comment,
        // or inside CDATA, is not part of the value. With no "<" left, the text runs to the end.
        const auto textEnd = xml.find('<', end);
        std::string value = text::trim(decodeEntities(xml.substr(end, textEnd == std::string_view::npos ? xml.size() - end
                                                                                                         : textEnd - end)));
        // A blank value, as in "<a> </a>" or "<a><b/></a>", moves the search on to later elements
        // with the same name. For example, "<D:displayname>A &amp; B</D:displayname>" gives "A &
        // B".
        if (!value.empty())
            return value;
    }
    return std::nullopt;
}

namespace {

bool isNameCharacter(char c)
{
    // Bytes of 0x80 and above pass as they are, so any UTF-8 name character is accepted without
    // decoding.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':'
           || static_cast<unsigned char>(c) >= 0x80;
}

struct OpenElement {
    std::string name;
    std::vector<std::string> boundPrefixes;
};

bool prefixBound(const std::vector<OpenElement>& open, std::string_view prefix)
{
    if (prefix == "xml")
        return true;
    // Only still-open elements are on the stack, so a binding on a closed sibling does not count.
    for (const auto& element : open) {
        for (const auto& bound : element.boundPrefixes) {
            if (bound == prefix)
                return true;
        }
    }
    return false;
}

}  // namespace

bool isWellFormed(std::string_view xml)
{
    std::vector<OpenElement> open;
    bool rootSeen = false;
    std::size_t at = 0;
    const auto skipSpace = [&] {
        while (at < xml.size() && std::isspace(static_cast<unsigned char>(xml[at])))
            ++at;
    };
    while (at < xml.size()) {
        if (xml[at] != '<') {
            // Text is allowed inside the root only (blanks anywhere).
            if (open.empty() && !std::isspace(static_cast<unsigned char>(xml[at])))
                return false;
            ++at;
            continue;
        }
        if (xml.substr(at, 4) == "<!--") {
            const auto end = xml.find("-->", at + 4);
            if (end == std::string_view::npos)
                return false;
            at = end + 3;
            continue;
        }
        // CDATA is tested before the general "<!" case, so a ">" inside the section does not end
        // it. A section outside the root is refused.
        if (xml.substr(at, 9) == "<![CDATA[") {
            const auto end = xml.find("]]>", at + 9);
            if (end == std::string_view::npos || open.empty())
                return false;
            at = end + 3;
            continue;
        }
        if (xml.substr(at, 2) == "<?" || xml.substr(at, 2) == "<!") {
            // Processing instructions and declarations, a document type included, end at their
            // first ">" and are not examined further.
            const auto end = xml.find('>', at + 2);
            if (end == std::string_view::npos)
                return false;
            at = end + 1;
            continue;
        }
        const bool closing = xml.substr(at, 2) == "</";
        at += closing ? 2 : 1;
        const std::size_t nameStart = at;
        while (at < xml.size() && isNameCharacter(xml[at]))
            ++at;
        const std::string name(xml.substr(nameStart, at - nameStart));
        if (name.empty())
            return false;
        if (closing) {
            skipSpace();
            // The end tag must repeat the innermost start tag's name exactly, prefix included.
            if (at >= xml.size() || xml[at] != '>' || open.empty() || open.back().name != name)
                return false;
            open.pop_back();
            ++at;
            continue;
        }
        if (open.empty() && rootSeen)
            return false;
        rootSeen = true;
        OpenElement element{name, {}};
        bool selfClosing = false;
        for (;;) {
            skipSpace();
            if (at >= xml.size())
                return false;
            if (xml[at] == '>') {
                ++at;
                break;
            }
            if (xml.substr(at, 2) == "/>") {
                at += 2;
                selfClosing = true;
                break;
            }
            const std::size_t attributeStart = at;
            while (at < xml.size() && isNameCharacter(xml[at]))
                ++at;
            const std::string_view attribute = xml.substr(attributeStart, at - attributeStart);
            skipSpace();
            if (attribute.empty() || at >= xml.size() || xml[at] != '=')
                return false;
            ++at;
            skipSpace();
            if (at >= xml.size() || (xml[at] != '"' && xml[at] != '\''))
                return false;
            const char quote = xml[at];
            const auto valueEnd = xml.find(quote, at + 1);
            if (valueEnd == std::string_view::npos)
                return false;
            const std::string_view value = xml.substr(at + 1, valueEnd - at - 1);
            at = valueEnd + 1;
            // Only prefixed declarations are recorded. A default "xmlns" is accepted with no
            // record, since unprefixed names need no binding here.
            if (attribute.substr(0, 6) == "xmlns:") {
                if (value.empty())
                    return false;
                element.boundPrefixes.emplace_back(attribute.substr(6));
            }
        }
        const auto colon = name.find(':');
        // The element is pushed before the prefix check so that its own declarations count: '<a:x
        // xmlns:a="urn:a"/>' passes and "<a:x/>" fails. Attribute prefixes are not checked.
        open.push_back(std::move(element));
        if (colon != std::string::npos && !prefixBound(open, std::string_view(name).substr(0, colon)))
            return false;
        if (selfClosing)
            open.pop_back();
    }
    // An empty or blank body has no root, so it fails.
    return rootSeen && open.empty();
}

}  // namespace velmora::xmlscan
