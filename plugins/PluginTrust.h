#pragma once

#include <string>

namespace velmora {

// Trusts a plug-in library: copies FILE into the plug-in folder (created when missing)
// unless it is already there, and lists its file name with the SHA-256 of the bytes copied
// in authed_plugin.db, replacing an earlier entry of that name. The library is loaded from
// the next server start on. message says what was done, or why nothing was.
[[nodiscard]] bool trustPlugin(const std::string& pluginFolder, const std::string& file, std::string& message);

}  // namespace velmora
