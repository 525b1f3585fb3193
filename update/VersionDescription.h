#pragma once
// A version description file ("version.ini"): the version of a build and the addresses of
// its published description and installer. The program's own copy sits beside the program
// file; the published copy has the same format.

#include <optional>
#include <string>

namespace velmora {

struct VersionDescription {
    // Compared as a whole text, never parsed: any difference means another build.
    std::string currentVersion;
    std::string versionUrl;
    std::string execDlUrl;
    std::string dlUrl;  // may be empty
    std::string execSha256;  // hex digest of the installer; empty when not published

    // Longest accepted values. A longer value would have to be cut, and a cut address
    // names another file and a cut version may hide a difference, so a file with one is
    // refused as a whole.
    static constexpr std::size_t kMaxVersionLength = 64;
    static constexpr std::size_t kMaxUrlLength = 1024;

    // Reads the file; nullopt when it is missing, unreadable or holds an over-long value.
    // Missing keys read as empty.
    static std::optional<VersionDescription> read(const std::string& path);
};

}  // namespace velmora
