#include "dav/CHttp_MOVE.h"

#include "dav/FileTree.h"

namespace velmora {

std::error_code CHttp_MOVE::transfer(const std::filesystem::path& source, const std::filesystem::path& destination)
{
    return filetree::moveTree(source, destination);
}

}  // namespace velmora
