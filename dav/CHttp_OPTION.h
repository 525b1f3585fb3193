#pragma once

#include "dav/CHttpMethod.h"

namespace velmora {

// Announces the methods and the WebDAV classes, whatever the target.
class CHttp_OPTION final : public CHttpMethod {
protected:
    void execute(PathTarget& target) override;
};

}  // namespace velmora
