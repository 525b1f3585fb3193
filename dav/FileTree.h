#pragma once

#include <filesystem>
#include <system_error>

namespace velmora::filetree {

enum class CopyDepth {
    FolderOnly,  // a folder is copied without anything in it
    WholeTree,
};

// Copies a file, a symbolic link (as a link, so a link to an ancestor cannot make the copy
// endless) or a folder to destination, which must not exist. Inside folders, entries that
// are neither files, folders nor links (sockets, FIFOs, devices) are left out; such an
// entry named as the source itself is an error. A copied folder gets the permissions of
// its source once its contents are in, so read-only folders copy too. Every copied file
// and folder gets the source's dead properties; desktop-metadata names inside folders are
// not copied. A failed copy leaves the part already copied for the caller to remove.
std::error_code copyTree(const std::filesystem::path& source, const std::filesystem::path& destination,
                         CopyDepth depth);

// Renames source to destination, which must not exist. Across file systems the tree is
// copied and the source removed; a copy that fails is removed again and the source kept.
std::error_code moveTree(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace velmora::filetree
