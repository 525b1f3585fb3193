/*
 * Builds the program's update settings from its paths and downloads into the system temporary
 * folder, or into /tmp when that folder cannot be found.
 */
#include "update/UpdateSettings.h"

#include "core/AppPaths.h"

#include <filesystem>

namespace velmora {

UpdateSettings UpdateSettings::forProgram(const AppPaths& paths)
{
    UpdateSettings settings;
    settings.versionFile = paths.versionFile();
    settings.workFolder = paths.profileFolder();
    std::error_code error;
    const auto temporary = std::filesystem::temp_directory_path(error);
    settings.downloadFolder = error ? std::string("/tmp") : temporary.string();
    return settings;
}

}  // namespace velmora
