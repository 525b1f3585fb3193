#pragma once

#include <string_view>

namespace velmora {

// The content type for a file name, looked up by the sum of the lower-cased UTF-16 code
// units of its extension (the dot included), as the server has always done it: names
// whose sums collide share a type. "application/octet-stream" when nothing matches.
std::string_view mimeTypeFor(std::string_view fileName);

}  // namespace velmora
