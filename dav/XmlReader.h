#pragma once

#include "dav/XmlNode.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Reads the XML body of a WebDAV request into a tree with namespaces resolved. Enough XML
// for those bodies: elements, attributes, character data with the predefined and numeric
// references, CDATA sections, comments and processing instructions. Refused (none): text
// that is not well-formed, an unbound prefix, a prefix bound to the empty name, nesting
// deeper than kMaxDepth, and document type declarations, since entity definitions are
// never needed and could blow a small body up.
class XmlReader {
public:
    static constexpr std::size_t kMaxDepth = 64;

    explicit XmlReader(std::string_view text);

    std::optional<XmlNode> read();

private:
    struct Open {
        XmlNode* node;
        std::string qualifiedName;
        std::map<std::string, std::string> prefixes;  // "" is the default namespace
    };

    bool skipPast(std::string_view terminator);
    void skipSpace();
    std::string readName();
    void appendText(std::string data);
    bool readEndTag();
    bool readStartTag(XmlNode& root, bool& haveRoot);

    std::string_view m_text;
    std::size_t m_at = 0;
    std::vector<Open> m_open;
};

}  // namespace velmora
