#pragma once

#include "dav/CHttpMethod.h"

namespace velmora {

// Creates one folder level.
//
// Answers: 201 when created; 415 for a request with a body; 403 for a target that names no
// folder or a desktop-metadata name; the statuses of statusForErrno when mkdir fails (405
// for an existing name, 409 for a missing parent).
class CHttp_MKCOL final : public CHttpMethod {
protected:
    void execute(PathTarget& target) override;
};

}  // namespace velmora
