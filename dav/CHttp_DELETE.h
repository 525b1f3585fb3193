#pragma once

#include "dav/CHttpMethod.h"

namespace velmora {

// Removes a file or a whole folder tree with its dead properties. A mapped folder itself
// is never removed.
//
// Answers: 204 when removed; 404 for a missing target or a desktop-metadata name; 403 for
// a mapped folder; the statuses of statusForFileError when the removal fails (part of a
// tree may be gone then).
class CHttp_DELETE final : public CHttpMethod {
protected:
    void execute(PathTarget& target) override;
};

}  // namespace velmora
