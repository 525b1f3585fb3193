#pragma once

#include <string_view>

namespace velmora {

// The bookkeeping files desktop file managers copy onto network drives beside real ones
// (resource forks "._name", ".DS_Store", ".Trashes"). They are accepted and dropped, never
// stored or served. Only these names: a file that merely contains "._" is real content.
bool isDesktopMetadataName(std::string_view name);

}  // namespace velmora
