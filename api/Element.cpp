#include "api/Element.h"

#include "core/Text.h"

#include <cstdio>

namespace velmora {

namespace {

// Cuts a final run of commas; commas anywhere else (inside quoted values) stay.
void stripTrailingCommas(std::string& text)
{
    const auto last = text.find_last_not_of(',');
    text.erase(last == std::string::npos ? 0 : last + 1);
}

// Left-to-right replacement of non-overlapping occurrences; the search resumes after each
// replacement, so replaced text is never scanned again.
void replaceAll(std::string& text, std::string_view from, std::string_view to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string escapeUnicode(const std::string& text)
{
    std::string out;
    const std::u16string units = text::utf8ToUtf16(text);
    out.reserve(units.size() * 6);
    for (const char16_t unit : units) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "%%u%04x", static_cast<unsigned>(unit));
        out += escaped;
    }
    return out;
}

// Line ends become "\n" and quotes "\"", nothing else is escaped: backslashes, tabs and
// other control characters pass as they are, which the web interface's reader has always
// accepted. A backslash that stood before a quote is doubled afterwards so that it cannot
// swallow the quote's own escape and end the string early.
std::string escapeJsonPlain(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += "\\n";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '"') {
            out += "\\\"";
        } else {
            out += c;
        }
    }
    replaceAll(out, "\\\\\"", "\\\\\\\"");
    return out;
}

}  // namespace

Element::Element(std::string name)
    : m_name(std::move(name))
{
}

Element::Element(std::string name, std::string text, TextEscaping escaping)
    : m_name(std::move(name))
    , m_text(std::move(text))
    , m_escaping(escaping)
{
}

Element::Element(std::string name, std::int32_t number)
    : m_name(std::move(name))
    , m_text(std::to_string(number))
{
}

Element& Element::appendChild(std::unique_ptr<Element> child)
{
    child->m_nested = true;
    m_children.push_back(std::move(child));
    return *m_children.back();
}

std::string Element::serialize(Syntax syntax, ParentShape parent) const
{
    std::string out = m_children.empty() ? serializeLeaf(syntax) : serializeContainer(syntax, parent);
    if (!m_nested)
        stripTrailingCommas(out);
    return out;
}

std::string Element::serializeContainer(Syntax syntax, ParentShape parent) const
{
    std::string members;
    const ParentShape shape = m_isArray ? ParentShape::Array : ParentShape::Object;
    for (const auto& child : m_children)
        members += child->serialize(syntax, shape);

    if (syntax == Syntax::Xml)
        return "<" + m_name + ">\n" + members + "</" + m_name + ">\n";

    stripTrailingCommas(members);
    std::string out;
    if (parent == ParentShape::Object)
        out = "\"" + m_name + "\":";
    out += m_isArray ? "[\n" + members + "]," : "{\n" + members + "},";
    return out;
}

std::string Element::serializeLeaf(Syntax syntax) const
{
    if (syntax == Syntax::Xml) {
        if (m_text.empty())
            return "<" + m_name + " />\n";
        return "<" + m_name + ">" + text::escapeXml(m_text) + "</" + m_name + ">\n";
    }
    // A leaf keeps its name even inside an array: actions only put containers there.
    const std::string value = m_escaping == TextEscaping::Unicode ? escapeUnicode(m_text) : escapeJsonPlain(m_text);
    return "\"" + m_name + "\":\"" + value + "\",";
}

}  // namespace velmora
