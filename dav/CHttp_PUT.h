#pragma once

#include "dav/CHttpMethod.h"

#include <cstddef>

namespace velmora {

// PUT: stores the request body as the file the target names. The body goes to a temporary
// file beside the target and replaces the target only once it has arrived in full, so an
// interrupted upload leaves an existing file as it was.
//
// Answers: 201 for a file that did not exist, 200 for one that was replaced (the rule of
// HTTP PUT, which WebDAV clients go by); 200 without writing anything for desktop
// metadata names; 405 for a folder target, 409 when the parent folder is missing; 400 for
// a body that breaks off or is malformed (the connection is then closed); the statuses of
// statusForErrno for file system failures. A replaced file keeps its dead properties.
class CHttp_PUT final : public CHttpMethod {
public:
    // Body bytes that are read rather than spliced move in pieces of this size: large
    // reads keep a big upload near the disk's own speed, and the file is never held in
    // memory.
    static constexpr std::size_t kCopyBytes = 256 * 1024;

protected:
    void execute(PathTarget& target) override;

private:
    // Applies "X-OC-Mtime" (seconds since the epoch) to the stored file; true when it was
    // given, valid and applied.
    bool applyClientModificationTime(const std::string& path);
    // Reads and drops the body, so the connection stays usable after a filtered PUT.
    void skipBody();
};

}  // namespace velmora
