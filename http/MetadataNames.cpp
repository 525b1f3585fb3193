/*
 * Matches the "._" prefix and two exact names, nothing else.
 */
#include "http/MetadataNames.h"

namespace velmora {

bool isDesktopMetadataName(std::string_view name)
{
    return name.substr(0, 2) == "._" || name == ".DS_Store" || name == ".Trashes";
}

}  // namespace velmora
