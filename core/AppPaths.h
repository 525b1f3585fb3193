#pragma once
// The folders the program works in. Settings and everything the program writes live in
// the per-user profile folder; the published root folder defaults to the per-user data
// folder; the program folder (the executable's) is only read.

#include <string>

namespace velmora {

struct Profile;

class AppPaths final {
public:
    AppPaths(std::string profileFolder, std::string defaultRootFolder, std::string programFolder,
             std::string defaultAuthFolder);

    // Resolves every location for this user and creates the profile folder when missing
    // (failures are ignored; the profile then simply cannot be saved).
    // - profileDirOverride empty: the profile folder is $XDG_CONFIG_HOME/Velmora/Desktop
    //   (~/.config/... when unset or not absolute) and the default root folder
    //   $XDG_DATA_HOME/Velmora/Desktop/RootDir (~/.local/share/...).
    // - otherwise the profile folder is that folder (made absolute) and the default
    //   root folder is RootDir inside it, so one folder holds a whole instance.
    // sourceAuthFolder is the last candidate for the web-interface folder (see
    // findAuthFolder); the build passes its source tree's web/auth.
    static AppPaths resolve(const std::string& profileDirOverride, const std::string& sourceAuthFolder = {});

    const std::string& profileFolder() const { return m_profileFolder; }
    std::string profileFile() const;  // profile.ini in the profile folder

    // First-run defaults: the root folder with MyStorage and public_html inside.
    const std::string& defaultRootFolder() const { return m_defaultRootFolder; }
    std::string defaultMyStorageFolder() const;
    std::string defaultPublicHtmlFolder() const;
    const std::string& defaultAuthFolder() const { return m_defaultAuthFolder; }

    // The executable's folder; version.ini lives there.
    const std::string& programFolder() const { return m_programFolder; }
    std::string versionFile() const;

    // Data the program writes, kept under the profile folder because an installed
    // program folder is not writable.
    std::string mappingDbFile() const;
    std::string ticketsDbFile() const;
    std::string pluginFolder() const;

    // The two logs sit in the private folder; a "/" is put between only when the folder
    // does not already end with one.
    static std::string appLogFile(const std::string& myStorageFolder);
    static std::string accessLogFile(const std::string& myStorageFolder);

    // The folder of /proc/self/exe; empty when it cannot be read.
    static std::string executableFolder();

    // The web-interface folder: the first existing folder of
    //   executableFolder/../share/velmoradesk/auth   (installed: <prefix>/bin/velmoradesk)
    //   executableFolder/web/auth                    (build tree: web files beside the binary)
    //   sourceAuthFolder                             (when not empty)
    // and the installed location when none exists yet (it is not created). Without an
    // executable folder only sourceAuthFolder remains.
    static std::string findAuthFolder(const std::string& executableFolder, const std::string& sourceAuthFolder = {});

private:
    std::string m_profileFolder;
    std::string m_defaultRootFolder;
    std::string m_programFolder;
    std::string m_defaultAuthFolder;
};

// Fills every empty folder setting of the profile (root, private, public, web interface)
// with its default and leaves the others as they are; the private and public folders
// default to MyStorage and public_html inside the profile's root folder. On the first
// start all four are empty. Issues a "Set ... is ..." line for each folder it sets (the
// application log is not open yet, so the lines are not stored). True when it changed the
// profile, which the caller then saves at once.
bool applyFirstRunDefaults(Profile& profile, const AppPaths& paths);

// Creates the root, private and public folders of the profile when missing. Failures are
// ignored: the parts that use a folder report what they cannot do with it.
void ensureFolders(const Profile& profile);

}  // namespace velmora
