#pragma once

#include "dav/CHttpTransferMethod.h"

namespace velmora {

// COPY: copies a file or a folder tree to the destination. "Depth: 0" copies a folder
// without its contents; any other depth, or none, copies the whole tree. A copy that fails
// part way is removed again.
class CHttp_COPY final : public CHttpTransferMethod {
protected:
    std::error_code transfer(const std::filesystem::path& source, const std::filesystem::path& destination) override;
};

}  // namespace velmora
