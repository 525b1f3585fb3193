/*
 * Moves the tree; dead properties follow to the new path only when the move succeeded, so after a
 * failure they stay at the source.
 */
#include "dav/CHttp_MOVE.h"

#include "dav/DeadPropertyStore.h"
#include "dav/FileTree.h"

namespace velmora {

std::error_code CHttp_MOVE::transfer(const std::filesystem::path& source, const std::filesystem::path& destination)
{
    const std::error_code error = filetree::moveTree(source, destination);
    if (!error)
        DeadPropertyStore::instance().moved(source.string(), destination.string());
    return error;
}

}  // namespace velmora
