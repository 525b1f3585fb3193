#pragma once

#include "dav/CHttpTransferMethod.h"

namespace velmora {

// MOVE: renames a file or a folder tree to the destination, across file systems by copy
// and removal. "Depth" is not read: a folder always moves whole.
class CHttp_MOVE final : public CHttpTransferMethod {
protected:
    std::error_code transfer(const std::filesystem::path& source, const std::filesystem::path& destination) override;
};

}  // namespace velmora
