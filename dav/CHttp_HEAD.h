#pragma once

#include "dav/CHttp_GET.h"

namespace velmora {

// Answers with the head a GET of the same target would send, decided as GET decides
// (an open file is open to HEAD too), without its body.
class CHttp_HEAD final : public CHttp_GET {
public:
    using CHttp_GET::CHttp_GET;

protected:
    void execute(PathTarget& target) override;
};

}  // namespace velmora
