/*
 * Works out where the program keeps its profile, published folders, logs and web-interface files.
 * resolve picks the profile and default root folders from an override or from the XDG variables.
 * It creates the profile folder with owner-only permissions and looks up the executable and
 * web-interface folders once, storing all four in an AppPaths whose accessors only join file names
 * onto them. applyFirstRunDefaults and ensureFolders then fill a Profile's empty folder settings
 * from those defaults and create the folders it names.
 */
#include "core/AppPaths.h"

#include "core/AppLog.h"
#include "core/Profile.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace velmora {

namespace {

namespace fs = std::filesystem;

constexpr const char* kAppFolder = "Velmora/Desktop";

std::string homeFolder()
{
    // Tries an absolute HOME first, then the password database entry for the real user, and as a
    // last resort the current working folder.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return home;
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return fs::current_path().string();
}

// An XDG base folder: the variable when it holds an absolute path (relative ones are
// invalid by the XDG rules), else the fallback under the home folder.
std::string xdgFolder(const char* variable, const char* homeRelativeFallback)
{
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
        return value;
    }
    return homeFolder() + "/" + homeRelativeFallback;
}

// Creates the folder and its missing parents private to the user (the profile holds
// credentials), leaving existing folders as they are.
void makePrivateFolders(const fs::path& folder)
{
    fs::path partial;
    // Walks the path one component at a time, so for /a/b it tries /, /a, then /a/b. Existing
    // folders fail with EEXIST and keep their mode; any other error stops the walk and leaves the
    // rest uncreated.
    for (const fs::path& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return;
        }
    }
}

bool isFolder(const fs::path& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

std::string joinFile(const std::string& folder, const char* name)
{
    // Example: folder /data gives /data/name, /data/ also gives /data/name, and an empty folder
    // gives just the name.
    if (folder.empty() || folder.back() == '/') {
        return folder + name;
    }
    return folder + "/" + name;
}

}  // namespace

AppPaths::AppPaths(std::string profileFolder, std::string defaultRootFolder, std::string programFolder,
                   std::string defaultAuthFolder)
    : m_profileFolder(std::move(profileFolder)),
      m_defaultRootFolder(std::move(defaultRootFolder)),
      m_programFolder(std::move(programFolder)),
      m_defaultAuthFolder(std::move(defaultAuthFolder))
{
}

AppPaths AppPaths::resolve(const std::string& profileDirOverride, const std::string& sourceAuthFolder)
{
    std::string profileFolder;
    std::string rootFolder;
    if (profileDirOverride.empty()) {
        profileFolder = xdgFolder("XDG_CONFIG_HOME", ".config") + "/" + kAppFolder;
        rootFolder = xdgFolder("XDG_DATA_HOME", ".local/share") + "/" + kAppFolder + "/RootDir";
    } else {
        std::error_code error;
        fs::path absolute = fs::absolute(profileDirOverride, error);
        // If making the path absolute fails, the override is normalised as given. Example: prof/
        // run from /home/u becomes /home/u/prof/, and the trailing slash is then dropped to give
        // /home/u/prof; the root / alone is kept.
        profileFolder = (error ? fs::path(profileDirOverride) : absolute).lexically_normal().string();
        if (profileFolder.size() > 1 && profileFolder.back() == '/') {
            profileFolder.pop_back();
        }
        rootFolder = profileFolder + "/RootDir";
    }
    // Runs for both branches, so a missing override folder is created too; the default root folder
    // is not created here.
    makePrivateFolders(profileFolder);
    std::string programFolder = executableFolder();
    std::string authFolder = findAuthFolder(programFolder, sourceAuthFolder);
    return AppPaths(std::move(profileFolder), std::move(rootFolder), std::move(programFolder),
                    std::move(authFolder));
}

std::string AppPaths::profileFile() const
{
    return m_profileFolder + "/profile.ini";
}

std::string AppPaths::defaultMyStorageFolder() const
{
    return m_defaultRootFolder + "/MyStorage";
}

std::string AppPaths::defaultPublicHtmlFolder() const
{
    return m_defaultRootFolder + "/public_html";
}

std::string AppPaths::versionFile() const
{
    return joinFile(m_programFolder, "version.ini");
}

std::string AppPaths::mappingDbFile() const
{
    return m_profileFolder + "/mapping.db";
}

std::string AppPaths::ticketsDbFile() const
{
    return m_profileFolder + "/tickets.db";
}

std::string AppPaths::pluginFolder() const
{
    return m_profileFolder + "/plugins";
}

std::string AppPaths::appLogFile(const std::string& myStorageFolder)
{
    return joinFile(myStorageFolder, "vldsktop.log");
}

std::string AppPaths::accessLogFile(const std::string& myStorageFolder)
{
    return joinFile(myStorageFolder, "access.log");
}

std::string AppPaths::executableFolder()
{
    std::error_code error;
    // Reads the symlink target of the running executable. Any error yields an empty folder, which
    // makes findAuthFolder fall back to sourceAuthFolder.
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : executable.parent_path().string();
}

std::string AppPaths::findAuthFolder(const std::string& executableFolder, const std::string& sourceAuthFolder)
{
    if (executableFolder.empty()) {
        return sourceAuthFolder;
    }
    const fs::path base(executableFolder);
    const fs::path installed = (base / ".." / "share" / "velmoradesk" / "auth").lexically_normal();
    // The installed layout is checked before the build-tree one, so the installed folder wins when
    // both exist.
    for (const fs::path& candidate : {installed, (base / "web" / "auth").lexically_normal()}) {
        if (isFolder(candidate)) {
            return candidate.string();
        }
    }
    if (!sourceAuthFolder.empty() && isFolder(sourceAuthFolder)) {
        return sourceAuthFolder;
    }
    // Nothing exists: the installed location is returned anyway, without being created.
    return installed.string();
}

bool applyFirstRunDefaults(Profile& profile, const AppPaths& paths)
{
    // Only empty settings are filled: a folder chosen with `set` before the first start
    // is the user's choice and must survive it. The private and public folders default to
    // the root folder in effect, so a root chosen beforehand holds them too.
    AppLog& log = AppLog::instance();
    bool changed = false;
    // The root is filled first because the two folders below are derived from profile.rootPath,
    // whether it was just defaulted or set earlier.
    if (profile.rootPath.empty()) {
        profile.rootPath = paths.defaultRootFolder();
        log.write(kLogNormal, "Set RootDirPath is %s.", profile.rootPath.c_str());
        changed = true;
    }
    if (profile.mappingDirMyStorage.empty()) {
        profile.mappingDirMyStorage = joinFile(profile.rootPath, "MyStorage");
        log.write(kLogNormal, "Set MappingDirMyStorage is %s.", profile.mappingDirMyStorage.c_str());
        changed = true;
    }
    if (profile.mappingDirPublicHtml.empty()) {
        profile.mappingDirPublicHtml = joinFile(profile.rootPath, "public_html");
        log.write(kLogNormal, "Set MappingDirPublicHtml is %s.", profile.mappingDirPublicHtml.c_str());
        changed = true;
    }
    if (profile.authPath.empty()) {
        profile.authPath = paths.defaultAuthFolder();
        log.write(kLogNormal, "Set AuthDirPath is %s.", profile.authPath.c_str());
        changed = true;
    }
    return changed;
}

void ensureFolders(const Profile& profile)
{
    // Unlike the profile folder, these are created with default permissions, and an empty setting
    // is skipped rather than passed to create_directories.
    for (const std::string* folder : {&profile.rootPath, &profile.mappingDirMyStorage, &profile.mappingDirPublicHtml}) {
        if (!folder->empty()) {
            std::error_code ignored;
            fs::create_directories(*folder, ignored);
        }
    }
}

}  // namespace velmora
