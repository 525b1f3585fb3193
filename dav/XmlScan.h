#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::xmlscan {

// A tolerant look into a small XML body, enough for property values: the trimmed text of
// the first element whose local name (the part after any namespace prefix) is localName
// and whose text is not empty. Comments, processing instructions and attributes (quoted
// ">" included) are stepped over; the five predefined entities are decoded. Nothing is
// validated: a malformed body simply yields nothing.
std::optional<std::string> elementText(std::string_view xml, std::string_view localName);

// Whether a request body is well-formed XML with its namespaces declared: one root
// element, tags that nest and close, quoted attributes, and every element prefix bound
// by an xmlns declaration (a prefix may not be bound to the empty name). Clients are
// owed a 400 for a body that is not.
bool isWellFormed(std::string_view xml);

}  // namespace velmora::xmlscan
