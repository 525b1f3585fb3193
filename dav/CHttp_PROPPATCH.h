#pragma once

#include "dav/CHttpMethod.h"

#include <cstddef>

namespace velmora {

// PROPPATCH: sets and removes the dead properties of a file or folder, all of a request or
// none, and applies the file times that clients send after an upload, so copied files
// keep their dates.
//
// The Windows properties (namespace "urn:schemas-microsoft-com:") are not kept: of them,
// Win32LastModifiedTime sets the modification time and Win32LastAccessTime the access
// time, each as an HTTP date; a creation time cannot be set on this system and the others
// have no meaning here. DAV's getlastmodified sets the modification time too. The other
// live properties cannot be changed. A request of Windows properties only is answered
// with the document Windows clients have always received, naming the creation and
// modification times.
//
// Answers: 207 with one propstat per outcome (200 for what was done; 403 for a live
// property, 409 for a time that is not a date, 507 for a value over the store's limits
// or a file system that cannot keep it, the status of statusForFileError for other store
// failures; 424 for the rest of a request that failed); 404 for a missing target or a
// desktop-metadata name; 403 on the public site; 401 without the account's credentials;
// 400 for a body that breaks off or is not a propertyupdate document; 413 for one over
// kMaxBodyBytes.
class CHttp_PROPPATCH final : public CHttpMethod {
public:
    static constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

protected:
    void execute(PathTarget& target) override;
};

}  // namespace velmora
