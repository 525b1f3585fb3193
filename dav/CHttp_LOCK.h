#pragma once

#include "dav/CHttpMethod.h"

namespace velmora {

// LOCK and UNLOCK share this handler.
class CHttp_LOCK final : public CHttpMethod {
protected:
    void execute(PathTarget& target) override;
};

}  // namespace velmora
