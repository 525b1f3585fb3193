#pragma once

#include <string>
#include <string_view>

namespace velmora {

// The names the upload handlers accept from a client, reduced so that they can only ever
// name an entry directly inside the target folder.

// The last component of name after any "/" or "\" (browsers may send the whole client
// path). Empty when nothing usable remains: an empty component, "." or "..", a
// desktop-metadata name (never stored; the property store's files have such names), or
// one that holds a control character (NUL included), which no client-chosen file name
// needs and which would break the access log's lines.
std::string leafName(std::string_view name);

// The folder an upload or form delete works in: localPath without its last component.
// A folder target ("<folder>/") therefore names the folder itself.
std::string uploadFolderOf(const std::string& localPath);

}  // namespace velmora
