/*
 * Maps file-system errors to an HTTP status and a short logged reason. statusForFileError takes
 * only generic or system category codes and passes their value to statusForErrno. There, a missing
 * path is 409 rather than 404 only when it is the folder of a new resource.
 */
#include "http/FileError.h"

#include <cerrno>

namespace velmora {

FileErrorAnswer statusForErrno(int error, FileRole role)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return role == FileRole::NewResourceParent ? FileErrorAnswer{409, "parent folder missing"}
                                                   : FileErrorAnswer{404, "no such file"};
    case EACCES:
    case EPERM: return {403, "permission denied"};
    case EROFS: return {403, "read-only file system"};
    case ENOTSUP: return {403, "not supported by the file system"};
    case ELOOP: return {403, "symbolic link loop"};
    case EEXIST: return {405, "already exists"};
    case EISDIR: return {405, "is a folder"};
    case ENOTEMPTY: return {409, "folder not empty"};
    case ENOSPC:
    case EDQUOT: return {507, "no space left"};
    case E2BIG: return {507, "too large to store"};
    case EFBIG: return {413, "file too large for the file system"};
    case ENAMETOOLONG: return {414, "name too long"};
    // The process is out of descriptors for a moment: worth trying again, not a fault.
    case EMFILE:
    case ENFILE: return {503, "out of open files"};
    default: return {500, "file system error"};
    }
}

FileErrorAnswer statusForFileError(std::error_code error, FileRole role)
{
    // Codes of any other category carry values that are not errno numbers, so they are answered
    // 500 instead of being matched against the errno cases.
    if (error.category() != std::generic_category() && error.category() != std::system_category())
        return {500, "file system error"};
    return statusForErrno(error.value(), role);
}

}  // namespace velmora
