#pragma once

#include "dav/CHttpMethod.h"

#include <cstddef>

namespace velmora {

// PROPPATCH: applies the file times that clients send after an upload, so copied files
// keep their dates. Win32LastModifiedTime (or DAV's getlastmodified) sets the modification
// time and Win32LastAccessTime the access time, each as an HTTP date ("Sat, 12 Dec 2026
// 10:00:00 GMT") in any namespace prefix. A creation time cannot be set on this system
// and is left as it is; every other property is ignored.
//
// Answers: 207 with the fixed document naming the two time properties; 404 for a missing
// target; 403 on the public site or when the times cannot be changed; 401 without the
// account's credentials; 400/413 for a body that breaks off or is too large.
class CHttp_PROPPATCH final : public CHttpMethod {
public:
    static constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

protected:
    void execute(PathTarget& target) override;
};

}  // namespace velmora
