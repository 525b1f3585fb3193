#pragma once

#include "dav/CHttpMethod.h"

namespace velmora {

// Removes a file or a whole folder tree. A mapped folder itself is never removed.
class CHttp_DELETE final : public CHttpMethod {
protected:
    void execute(PathTarget& target) override;
};

}  // namespace velmora
