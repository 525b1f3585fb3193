/*
 * Copies and moves file trees with std::filesystem and keeps the DeadPropertyStore in step.
 * copyTree recurses entry by entry and gives a folder its properties and permissions only after
 * its contents are in; moveTree renames, and falls back to copyTree plus removal of the source
 * only when the rename crosses devices.
 */
#include "dav/FileTree.h"

#include "dav/DeadPropertyStore.h"
#include "http/MetadataNames.h"

namespace velmora::filetree {

namespace fs = std::filesystem;

std::error_code copyTree(const fs::path& source, const fs::path& destination, CopyDepth depth)
{
    std::error_code error;
    // symlink_status looks at a link itself rather than at what it points to.
    const fs::file_status status = fs::symlink_status(source, error);
    if (error)
        return error;
    switch (status.type()) {
    case fs::file_type::regular:
        // Properties are copied only when copy_file succeeded; with copy_options::none, an
        // existing destination is an error.
        if (fs::copy_file(source, destination, fs::copy_options::none, error))
            error = DeadPropertyStore::instance().copy(source.string(), destination.string());
        return error;
    case fs::file_type::symlink: fs::copy_symlink(source, destination, error); return error;
    case fs::file_type::directory: break;
    default: return std::make_error_code(std::errc::operation_not_supported);
    }
    // create_directory answers false without an error when a folder already sits at destination,
    // and that must not count as success.
    if (!fs::create_directory(destination, error) && !error)
        return std::make_error_code(std::errc::file_exists);
    if (error)
        return error;
    if (depth == CopyDepth::WholeTree) {
        for (fs::directory_iterator entry(source, error), end; !error && entry != end; entry.increment(error)) {
            const fs::file_type type = entry->symlink_status(error).type();
            if (error)
                return error;
            // Desktop bookkeeping files and the property store's own are not content; the
            // properties are copied with each entry.
            if ((type != fs::file_type::regular && type != fs::file_type::directory && type != fs::file_type::symlink) ||
                isDesktopMetadataName(entry->path().filename().string()))
                continue;
            error = copyTree(entry->path(), destination / entry->path().filename(), CopyDepth::WholeTree);
            if (error)
                return error;
        }
        if (error)
            return error;
    }
    error = DeadPropertyStore::instance().copy(source.string(), destination.string());
    if (error)
        return error;
    fs::permissions(destination, status.permissions(), error);
    return error;
}

std::error_code moveTree(const fs::path& source, const fs::path& destination)
{
    std::error_code error;
    fs::rename(source, destination, error);
    // Success, and every error except a cross-device rename, ends here.
    if (error != std::errc::cross_device_link)
        return error;
    error = copyTree(source, destination, CopyDepth::WholeTree);
    if (error) {
        std::error_code ignored;
        // A failure to remove the partial copy goes unreported, so the caller gets the copy's own
        // error.
        fs::remove_all(destination, ignored);
        return error;
    }
    fs::remove_all(source, error);
    return error;
}

}  // namespace velmora::filetree
