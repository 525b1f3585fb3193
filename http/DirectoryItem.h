#pragma once

#include <string>

namespace velmora {

// One folder mapping: the first path segment after the node name selects it.
struct DirectoryItem {
    std::string name;
    int pubattr = 0;  // 0 private, anything else public
    std::string displayname;
    std::string folder;
    int active = 1;

    bool isPublic() const { return pubattr != 0; }
    // Names beginning with "_" are neither listed nor stored.
    bool isHidden() const { return !name.empty() && name.front() == '_'; }
};

}  // namespace velmora
