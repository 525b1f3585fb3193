/*
 * Queries over an XmlNode's direct children, and the writer that turns a tree back into XML text.
 * appendXml recurses depth-first, escapes character data and attribute values, and picks prefixes
 * element by element, so each written subtree declares every namespace it uses except DAV: and the
 * predefined xml.
 */
#include "dav/XmlNode.h"

#include "core/Text.h"

namespace velmora {

const XmlNode* XmlNode::firstElement() const
{
    for (const XmlNode& child : children) {
        if (!child.isText)
            return &child;
    }
    return nullptr;
}

std::string XmlNode::textContent() const
{
    std::string joined;
    for (const XmlNode& child : children) {
        if (child.isText)
            joined += child.text;
    }
    return joined;
}

void appendXml(const XmlNode& node, std::string& out)
{
    if (node.isText) {
        out += text::escapeXml(node.text);
        return;
    }
    std::string tag = node.name;
    std::string declarations;
    // DAV: relies on the surrounding document's "D". Any other namespace is bound to "o" on this
    // very element, so a nested element of a different namespace rebinds "o" for its own scope.
    if (node.ns == kDavNamespace) {
        tag = "D:" + node.name;
    } else if (!node.ns.empty()) {
        tag = "o:" + node.name;
        declarations = " xmlns:o=\"" + text::escapeXml(node.ns) + "\"";
    }
    std::string attributes;
    for (const XmlAttribute& attribute : node.attributes) {
        std::string name = attribute.name;
        if (attribute.ns == kXmlNamespace) {
            name = "xml:" + attribute.name;
        } else if (attribute.ns == kDavNamespace) {
            name = "D:" + attribute.name;
        } else if (attribute.ns == node.ns && !node.ns.empty()) {
            name = "o:" + attribute.name;
        } else if (!attribute.ns.empty()) {
            // Each attribute of a further namespace gets a prefix of its own.
            const std::string prefix = "a" + std::to_string(declarations.size());
            // The prefix number is the length of declarations so far, which grows with each
            // declaration. With none yet the prefix is "a0"; appending ' xmlns:a0="urn:x"' adds 17
            // characters, so the next prefix is "a17".
            declarations += " xmlns:" + prefix + "=\"" + text::escapeXml(attribute.ns) + "\"";
            name = prefix + ":" + attribute.name;
        }
        attributes += " " + name + "=\"" + text::escapeXml(attribute.value) + "\"";
    }
    out += "<" + tag + declarations + attributes;
    if (node.children.empty()) {
        out += "/>";
        return;
    }
    out += ">";
    for (const XmlNode& child : node.children)
        appendXml(child, out);
    out += "</" + tag + ">";
}

}  // namespace velmora
