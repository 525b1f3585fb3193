#pragma once

#include "dav/CHttpMethod.h"

namespace velmora {

// Creates one folder level.
class CHttp_MKCOL final : public CHttpMethod {
protected:
    void execute(PathTarget& target) override;
};

}  // namespace velmora
