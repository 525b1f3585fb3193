#include "dav/XmlScan.h"

#include "core/Text.h"

namespace velmora::xmlscan {

namespace {

// The position just past the ">" that ends the tag opened at start, quoted attribute
// values skipped; npos when the tag never ends.
std::size_t tagEnd(std::string_view xml, std::size_t start)
{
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
        const std::string_view tag = xml.substr(at + 1, end - at - 2);
        at = end;
        // Closing tags, declarations, processing instructions and empty elements carry no text.
        if (tag.empty() || tag.front() == '/' || tag.front() == '?' || tag.front() == '!' || tag.back() == '/')
            continue;
        std::string_view name = tag.substr(0, tag.find_first_of(" \t\r\n"));
        if (const auto colon = name.rfind(':'); colon != std::string_view::npos)
            name.remove_prefix(colon + 1);
        if (name != localName)
            continue;
        const auto textEnd = xml.find('<', end);
        std::string value = text::trim(decodeEntities(xml.substr(end, textEnd == std::string_view::npos ? xml.size() - end
                                                                                                         : textEnd - end)));
        if (!value.empty())
            return value;
    }
    return std::nullopt;
}

}  // namespace velmora::xmlscan
