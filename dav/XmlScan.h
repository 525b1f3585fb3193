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

}  // namespace velmora::xmlscan
