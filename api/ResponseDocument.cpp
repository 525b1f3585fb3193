/*
 * Builds and renders a response tree: the constructor makes the root, finish appends the status
 * block and serialises the tree, and the callback name is checked before JSONP uses it.
 */
#include "api/ResponseDocument.h"

namespace velmora {

namespace {

bool isIdentifierStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
}

}  // namespace

ResponseDocument::ResponseDocument()
    : m_root(std::make_unique<Element>("response"))
{
}

bool ResponseDocument::isPlainCallbackName(std::string_view name)
{
    // Example: "jQuery.cb_1" passes, "1cb" fails at its first character and "a(b)" at the
    // parenthesis.
    if (name.empty() || !isIdentifierStart(name.front()))
        return false;
    for (const char c : name.substr(1)) {
        if (!isIdentifierStart(c) && !(c >= '0' && c <= '9') && c != '.')
            return false;
    }
    return true;
}

bool ResponseDocument::setCallback(std::string_view name)
{
    if (!isPlainCallbackName(name))
        return false;
    m_callback = name;
    return true;
}

const std::string& ResponseDocument::finish(OutputFormat format)
{
    // The flag keeps a second finish from appending a second status block.
    if (!m_finished) {
        Element& mestat = m_root->appendNew("mestat");
        mestat.appendNew("status", m_status);
        mestat.appendNew("message", m_message);
        m_finished = true;
    }
    switch (format) {
    case OutputFormat::Xml:
        m_result = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n" + m_root->serialize(Syntax::Xml);
        break;
    case OutputFormat::Jsonp:
        m_result = m_callback + "({" + m_root->serialize(Syntax::Json) + "});";
        break;
    case OutputFormat::Json:
    default:
        // The tree's JSON serialisation is wrapped in braces here for both script formats, and any
        // other format value renders as Json.
        m_result = "{" + m_root->serialize(Syntax::Json) + "}";
        break;
    }
    return m_result;
}

}  // namespace velmora
