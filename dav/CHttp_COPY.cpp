/*
 * Supplies the copy step of the shared COPY and MOVE path: CHttpTransferMethod::execute has
 * already checked both ends and the locks, and this copies the source at the depth the request
 * asks for.
 */
#include "dav/CHttp_COPY.h"

#include "core/Text.h"
#include "dav/FileTree.h"
#include "http/HttpConnection.h"

namespace velmora {

std::error_code CHttp_COPY::transfer(const std::filesystem::path& source, const std::filesystem::path& destination)
{
    const std::string* depth = request().header("depth");
    // Only a Depth that is exactly "0" after trimming copies the folder alone; "1", "infinity" or
    // no header copy the whole tree.
    const auto copyDepth = depth != nullptr && text::trim(*depth) == "0" ? filetree::CopyDepth::FolderOnly
                                                                         : filetree::CopyDepth::WholeTree;
    const std::error_code error = filetree::copyTree(source, destination, copyDepth);
    if (error) {
        std::error_code ignored;
        // The base guarantees the destination did not exist before, so removing it takes away only
        // what this copy made.
        std::filesystem::remove_all(destination, ignored);
    }
    return error;
}

}  // namespace velmora
