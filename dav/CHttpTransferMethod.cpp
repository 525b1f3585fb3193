#include "dav/CHttpTransferMethod.h"

#include "core/Text.h"
#include "http/HttpConnection.h"
#include "http/ServerParams.h"

#include <cerrno>

namespace velmora {

namespace fs = std::filesystem;

namespace {

// The disk path without trailing "/" and without "." segments, so two spellings of one
// path compare equal.
fs::path diskPath(const std::string& localPath)
{
    std::string normal = fs::path(localPath).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

// A mapped folder (or the node's root) is part of the configuration, not content a client
// may move, replace or copy whole.
bool namesMappedFolder(const PathTarget& target)
{
    if (target.isDrivePath)
        return false;
    if (target.rest.empty())
        return true;
    const std::string base = target.localPath.substr(0, target.localPath.size() - target.rest.size());
    return diskPath(target.localPath) == diskPath(base);
}

// The path with its folders' symbolic links resolved but not a link the path itself names:
// a link is copied or moved as a link, so only where it lies matters.
fs::path realLocation(const fs::path& path)
{
    std::error_code error;
    const fs::path folder = fs::weakly_canonical(path.parent_path(), error);
    return error ? path : folder / path.filename();
}

int statusForError(std::error_code error)
{
    if (error == std::errc::no_space_on_device || error.value() == EDQUOT)
        return 507;
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
        return 409;
    if (error == std::errc::file_exists || error == std::errc::directory_not_empty)
        return 412;
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
        error == std::errc::read_only_file_system || error == std::errc::operation_not_supported)
        return 403;
    return 500;
}

}  // namespace

void CHttpTransferMethod::execute(PathTarget& source)
{
    if (!authorizeDav(source, DavAccess::Write))
        return;
    if (source.localPath.empty() || namesMappedFolder(source)) {
        answer(403);
        return;
    }
    PathTarget destination;
    if (!resolveDestination(destination) || !authorizeDav(destination, DavAccess::Write))
        return;
    if (namesMappedFolder(destination)) {
        answer(403);
        return;
    }
    const fs::path from = diskPath(source.localPath);
    const fs::path to = diskPath(destination.localPath);
    if (from == to) {
        answer(403);
        return;
    }
    std::error_code error;
    if (!fs::exists(fs::symlink_status(from, error))) {
        answer(404);
        return;
    }
    if (!fs::is_directory(fs::status(to.parent_path(), error))) {
        answer(409);
        return;
    }
    const bool replacing = fs::exists(fs::symlink_status(to, error));
    const std::string* overwrite = request().header("overwrite");
    if (replacing && overwrite != nullptr && text::equalsIgnoreCase(text::trim(*overwrite), "F")) {
        answer(412);
        return;
    }
    // Neither end may contain the other: a folder cannot go inside itself, and removing a
    // destination that holds the source would destroy the source first.
    const fs::path realFrom = realLocation(from);
    const fs::path realTo = realLocation(to);
    if (isInsideFolder(realFrom.string(), realTo.string()) ||
        (replacing && isInsideFolder(realTo.string(), realFrom.string()))) {
        answer(403);
        return;
    }
    // The source's locks were checked before execute(); the destination is written too.
    if (!checkLockFor(destination.localPath))
        return;
    if (replacing) {
        fs::remove_all(to, error);
        if (error) {
            answer(statusForError(error));
            return;
        }
    }
    error = transfer(from, to);
    answer(error ? statusForError(error) : replacing ? 204 : 201);
}

bool CHttpTransferMethod::resolveDestination(PathTarget& destination)
{
    const std::string* header = request().header("destination");
    const std::string text = header ? text::trim(*header) : std::string();
    if (text.empty()) {
        answer(400);
        return false;
    }
    // parsePath refuses any ".." segment, so a destination cannot climb out of its folder.
    if (parsePath(text, destination) == ParseResult::Refused) {
        answer(403);
        return false;
    }
    if (request().publicSite &&
        parsePath(rewriteForPublicSite(destination.givenPath), destination) == ParseResult::Refused) {
        answer(403);
        return false;
    }
    // Another node is another server: this one cannot reach its disk.
    if (destination.node != request().nodeName) {
        answer(502);
        return false;
    }
    const MappingTable& table = params().mappingsFor(request().publicSite);
    if (resolvePath(table, destination) != ResolveResult::Mapped || destination.localPath.empty()) {
        answer(403);
        return false;
    }
    return true;
}

}  // namespace velmora
