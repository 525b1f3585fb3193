#pragma once

#include "dav/CHttpMethod.h"

namespace velmora {

// UNLOCK: removes the lock named by the "Lock-Token" header (angle brackets optional).
//
// Answers: 204 when the token names a lock covering the target; 409 with the
// lock-token-matches-request-uri precondition when it names none (unknown, expired, or a
// lock elsewhere); 400 without the header; 501 when the run keeps no lock table.
class CHttp_UNLOCK final : public CHttpMethod {
protected:
    void execute(PathTarget& target) override;
};

}  // namespace velmora
