#pragma once

#include "dav/CHttpMethod.h"

namespace velmora {

// Answers with the head a GET of the file would send: its length, type and time.
class CHttp_HEAD final : public CHttpMethod {
protected:
    void execute(PathTarget& target) override;
};

}  // namespace velmora
