#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

inline constexpr std::string_view kDavNamespace = "DAV:";
inline constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// An attribute with its namespace resolved ("" for an unprefixed one).
struct XmlAttribute {
    std::string ns;
    std::string name;
    std::string value;
};

// An element with its namespace resolved, or a run of character data. Namespace
// declarations are not kept as attributes: writing an element declares what it needs.
struct XmlNode {
    bool isText = false;
    std::string text;
    std::string ns;
    std::string name;  // local name, without prefix
    std::vector<XmlAttribute> attributes;
    std::vector<XmlNode> children;

    bool is(std::string_view wantedNs, std::string_view wantedName) const
    {
        return !isText && ns == wantedNs && name == wantedName;
    }
    bool isDav(std::string_view wantedName) const { return is(kDavNamespace, wantedName); }

    // The first child element, or null.
    const XmlNode* firstElement() const;
    // The character data directly inside this element, joined.
    std::string textContent() const;
};

// Appends node as XML text for a document that binds the prefix "D" to "DAV:" and declares
// no default namespace: DAV: elements are written as "D:name", an element of any other
// namespace declares its own prefix, and one in no namespace has none. The text stands on
// its own wherever it is pasted into such a document.
void appendXml(const XmlNode& node, std::string& out);

}  // namespace velmora
