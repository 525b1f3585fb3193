#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>

namespace velmora {

// The entity tag of a file or folder, quotes included: "<mtime ns>-<size>" in hexadecimal.
// It changes whenever the modification time or the size changes, so a client that caches
// by tag notices every rewrite, even one that keeps the size. Tags are compared as opaque
// text; only this function may build them, so every answer that carries one agrees.
std::string entityTag(std::int64_t modifiedNanoseconds, std::int64_t size);
// The tag of what stat reported.
std::string entityTagOf(const struct stat& status);

}  // namespace velmora
