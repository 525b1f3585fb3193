#pragma once

#include "api/EncipheredStore.h"

#include <string>

namespace velmora {

class ServerParams;

// Keeps the folder mappings of a run in mapping.db, so mappings added through the web API
// are there again at the next start.
class MappingStore final {
public:
    // Writes every usable entry of the private and then of the public directory map whose
    // name does not begin with "_", one record each: active, pubattr, name, displayname, folder.
    // Concurrent saves are serialised, so the file always ends with the latest tables.
    // False when the file could not be written.
    [[nodiscard]] static bool save(const std::string& file, const ServerParams& params);

    // Adds the stored entries to the maps: an entry with pubattr 0 to the private map,
    // any other to the public map, as "sys.mapping.add" chose it. An entry whose name the
    // map already has is skipped, so the built-in entries of the run win. Hidden names and
    // records that are no mapping are skipped too.
    static EncipheredStore::ReadResult load(const std::string& file, ServerParams& params);

    // Whether a mapping could ever be reached: a name that is one path segment (not empty,
    // no "/" or "\\", not "." or "..") and not one of the web API's endpoints ("do",
    // "@..."), and an absolute folder. Entries that fail are neither added nor stored.
    static bool isUsableMapping(const std::string& name, const std::string& folder);
};

}  // namespace velmora
