#pragma once
// One update check: the program's version description, the published one and, once
// downloaded, the installer. Lives as long as the update dialog, or for one round of the
// daily check.

#include "update/DownloadRequest.h"
#include "update/UpdateSettings.h"
#include "update/VersionDescription.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace velmora {

inline constexpr const char* kVersionFileName = "version.ini";
inline constexpr const char* kPublishedVersionFileName = "new-version.ini";
inline constexpr std::chrono::seconds kPublishedVersionTimeLimit{30};

class UpdateCheck final {
public:
    explicit UpdateCheck(UpdateSettings settings);

    // Reads the program's version.ini. True when it names a VersionURL; without one (or
    // without the file) there is nothing to check.
    [[nodiscard]] bool readLocalVersion();

    // Downloads the published description into the work folder, reads it and deletes the
    // file. True when its CurrentVersion differs from the local one in any way: texts are
    // compared exactly, so an older published version is an update too. A failed download
    // or an unreadable description is no update (a failed download's file is left as it
    // is). The program's start waits for this, so a server that does not answer within
    // kPublishedVersionTimeLimit counts as a failed download, as does setting cancel.
    // Needs readLocalVersion first.
    [[nodiscard]] bool fetchPublishedVersion(const std::atomic<bool>* cancel = nullptr);

    using Progress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> length)>;

    // Downloads the installer (ExecDLURL) and then, when DLURL is not empty, the additional
    // file into the download folder, each under the last segment of its address's path.
    // When the published description carries ExecSHA256, an installer with another digest
    // is deleted and the download fails. False when the versions are equal, when either
    // download fails or when cancel is set. Needs fetchPublishedVersion first.
    [[nodiscard]] bool downloadUpdate(const Progress& progress = {}, const std::atomic<bool>* cancel = nullptr);

    const std::optional<VersionDescription>& localVersion() const { return m_local; }
    const std::optional<VersionDescription>& publishedVersion() const { return m_published; }
    // The downloaded installer; empty until downloadUpdate succeeded.
    const std::string& installerPath() const { return m_installerPath; }
    // Why the last step failed, for people; empty after a success.
    const std::string& failure() const { return m_failure; }

private:
    // One httpGetFile with the settings' certificate and proxy choices; true on success.
    bool download(const std::string& address, const std::string& target, const Progress& progress,
                  const std::atomic<bool>* cancel, std::chrono::seconds timeLimit = std::chrono::seconds(0));

    UpdateSettings m_settings;
    std::optional<VersionDescription> m_local;
    std::optional<VersionDescription> m_published;
    std::string m_installerPath;
    std::string m_failure;
};

// The lowercase hex SHA-256 digest of a file's content; empty when it cannot be read.
std::string sha256OfFile(const std::string& path);

}  // namespace velmora
