#pragma once

#include <system_error>

namespace velmora {

// Which path of an operation failed: the request's own resource, or the folder a new
// resource goes into (PUT, MKCOL, the destination of COPY and MOVE). A missing folder on
// the way to a new resource is a conflict (409), a missing resource itself is 404.
enum class FileRole { Resource, NewResourceParent };

// The answer to a failed file operation and the short reason logged with it.
struct FileErrorAnswer {
    int status;
    const char* reason;
};

// The one place that turns a file-system error into a status: every handler that touches
// the disk answers through it, so the same failure is answered the same way everywhere.
//   ENOENT, ENOTDIR          404 (409 for NewResourceParent)
//   EACCES, EPERM, EROFS     403
//   ENOTSUP (EOPNOTSUPP)     403 (the file system cannot do it: a socket, a property)
//   EEXIST                   405 (something is already there)
//   ENOTEMPTY                409
//   ENOSPC, EDQUOT           507
//   E2BIG                    507 (a property too large for the file system or the store)
//   EFBIG                    413 (a file too large for the file system)
//   ENAMETOOLONG             414
//   EISDIR                   405
//   ELOOP                    403
//   anything else            500
FileErrorAnswer statusForFileError(std::error_code error, FileRole role = FileRole::Resource);

// Same, for a raw errno value.
FileErrorAnswer statusForErrno(int error, FileRole role = FileRole::Resource);

}  // namespace velmora
