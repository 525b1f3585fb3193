#pragma once

#include <compare>
#include <string>

namespace velmora {

// A property's name: its namespace URI ("" for none) and local name.
struct PropertyName {
    std::string ns;
    std::string name;

    auto operator<=>(const PropertyName&) const = default;
};

// A property a client set with PROPPATCH and the server keeps without interpreting it.
struct DeadProperty {
    PropertyName key;
    // The whole property element as appendXml writes it, so that it can be pasted into
    // any answer that binds "D" to "DAV:".
    std::string xml;
};

}  // namespace velmora
