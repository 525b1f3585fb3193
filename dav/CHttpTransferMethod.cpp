#include "dav/CHttpTransferMethod.h"

#include "core/Text.h"
#include "dav/DeadPropertyStore.h"
#include "dav/ResourceUrl.h"
#include "http/FileError.h"
#include "http/HttpConnection.h"
#include "http/MetadataNames.h"
#include "http/ServerParams.h"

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

bool namesMetadata(const fs::path& path)
{
    return isDesktopMetadataName(path.filename().string());
}

}  // namespace

void CHttpTransferMethod::execute(PathTarget& source)
{
    if (!authorizeDav(source, DavAccess::Write))
        return;
    if (source.localPath.empty() || namesMappedFolder(source)) {
        refuse(403, "a mapped folder is not copied or moved");
        return;
    }
    PathTarget destination;
    if (!resolveDestination(destination) || !authorizeDav(destination, DavAccess::Write))
        return;
    if (namesMappedFolder(destination)) {
        refuse(403, "destination is a mapped folder");
        return;
    }
    const fs::path from = diskPath(source.localPath);
    const fs::path to = diskPath(destination.localPath);
    if (from == to) {
        refuse(403, "destination is the source");
        return;
    }
    std::error_code error;
    // Desktop-metadata names are never stored: there is no such source, and none is made.
    if (namesMetadata(from) || !fs::exists(fs::symlink_status(from, error))) {
        refuse(404, "no such file");
        return;
    }
    if (namesMetadata(to)) {
        refuse(403, "destination is a desktop-metadata name");
        return;
    }
    if (!fs::is_directory(fs::status(to.parent_path(), error))) {
        refuse(409, "destination folder missing");
        return;
    }
    const bool replacing = fs::exists(fs::symlink_status(to, error));
    const std::string* overwrite = request().header("overwrite");
    if (replacing && overwrite != nullptr && text::equalsIgnoreCase(text::trim(*overwrite), "F")) {
        refuse(412, "destination exists and Overwrite is F");
        return;
    }
    // Neither end may contain the other: a folder cannot go inside itself, and removing a
    // destination that holds the source would destroy the source first.
    const fs::path realFrom = realLocation(from);
    const fs::path realTo = realLocation(to);
    if (isInsideFolder(realFrom.string(), realTo.string()) ||
        (replacing && isInsideFolder(realTo.string(), realFrom.string()))) {
        refuse(403, "source and destination contain each other");
        return;
    }
    // The source's locks were checked before execute(); the destination is written too.
    if (!checkLockFor(destination.localPath))
        return;
    if (replacing) {
        fs::remove_all(to, error);
        DeadPropertyStore::instance().removed(to.string());
        if (error) {
            answerFileError(statusForFileError(error, FileRole::NewResourceParent));
            return;
        }
    }
    error = transfer(from, to);
    if (error) {
        answerFileError(statusForFileError(error, FileRole::NewResourceParent));
        return;
    }
    answer(replacing ? 204 : 201);
}

bool CHttpTransferMethod::resolveDestination(PathTarget& destination)
{
    const std::string* header = request().header("destination");
    const std::string text = header ? text::trim(*header) : std::string();
    if (text.empty()) {
        refuse(400, "no Destination header");
        return false;
    }
    // The header arrives as the client wrote it: its path is decoded here, once.
    const auto path = ResourceUrl::decodedPath(text);
    if (!path) {
        refuse(400, "Destination does not decode");
        return false;
    }
    // Parsing refuses any ".." segment, so a destination cannot climb out of its folder.
    if (parseForSite(*path, request().publicSite, destination) == ParseResult::Refused) {
        refuse(403, "Destination cannot be parsed");
        return false;
    }
    // Another node is another server: this one cannot reach its disk.
    if (destination.node != request().nodeName) {
        refuse(502, "Destination on another node");
        return false;
    }
    const MappingTable& table = params().mappingsFor(request().publicSite);
    if (resolvePath(table, destination) != ResolveResult::Mapped || destination.localPath.empty()) {
        refuse(403, "Destination not mapped");
        return false;
    }
    return true;
}

}  // namespace velmora
