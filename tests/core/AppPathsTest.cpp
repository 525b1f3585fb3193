/*
 * Checks how AppPaths derives the profile, data, plugin, auth and log locations from XDG
 * variables, from HOME, or from an explicit profile folder, and how first-start defaults fill and
 * save a Profile. ScopedEnv sets an environment variable for one test and restores it in its
 * destructor, so tests do not leak environment into each other. TempFolder gives each test its own
 * scratch tree. The tests also check that resolve creates only the profile folder, with owner-only
 * permissions.
 */
#include "core/AppPaths.h"

#include "core/AppLog.h"
#include "core/IniFile.h"
#include "core/Profile.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using coretest::TempFolder;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name)
    {
        // The old value is recorded before any change so that the destructor can put it back; when
        // the variable was unset, m_old stays empty and the destructor unsets it again.
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // The pointer itself is kept, not a copy, so the name must outlive the object; every call here
    // passes a string literal.
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(AppPathsTest, FollowsXdgFoldersAndCreatesTheProfileFolderPrivately)
{
    TempFolder home;
    ScopedEnv config("XDG_CONFIG_HOME", home.file("config"));
    ScopedEnv data("XDG_DATA_HOME", home.file("data"));

    // An empty argument means there is no override, so the XDG variables decide the folders.
    const AppPaths paths = AppPaths::resolve("");
    EXPECT_EQ(paths.profileFolder(), home.file("config/Velmora/Desktop"));
    EXPECT_EQ(paths.profileFile(), home.file("config/Velmora/Desktop/profile.ini"));
    EXPECT_EQ(paths.defaultRootFolder(), home.file("data/Velmora/Desktop/RootDir"));
    EXPECT_EQ(paths.defaultMyStorageFolder(), home.file("data/Velmora/Desktop/RootDir/MyStorage"));
    EXPECT_EQ(paths.defaultPublicHtmlFolder(), home.file("data/Velmora/Desktop/RootDir/public_html"));
    EXPECT_EQ(paths.pluginFolder(), home.file("config/Velmora/Desktop/plugins"));
    EXPECT_EQ(paths.mappingDbFile(), home.file("config/Velmora/Desktop/mapping.db"));

    struct stat info {};
    ASSERT_EQ(::stat(paths.profileFolder().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // Only the permission bits are compared, which must be exactly 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_FALSE(fs::exists(paths.profileFile())) << "the profile itself is written by save";
    EXPECT_FALSE(fs::exists(paths.defaultRootFolder())) << "folders are made by their users";
}

// A relative XDG_CONFIG_HOME is ignored just like an unset XDG_DATA_HOME, and both fall back to
// HOME/.config and HOME/.local/share.
TEST(AppPathsTest, RelativeOrMissingXdgFoldersFallBackToHome)
{
    TempFolder home;
    ScopedEnv homeVariable("HOME", home.path());
    ScopedEnv config("XDG_CONFIG_HOME", std::string("relative/config"));
    ScopedEnv data("XDG_DATA_HOME", std::nullopt);

    const AppPaths paths = AppPaths::resolve("");
    EXPECT_EQ(paths.profileFolder(), home.file(".config/Velmora/Desktop"));
    EXPECT_EQ(paths.defaultRootFolder(), home.file(".local/share/Velmora/Desktop/RootDir"));
    EXPECT_TRUE(fs::is_directory(paths.profileFolder()));
}

TEST(AppPathsTest, ProfileDirOverrideHoldsTheWholeInstance)
{
    TempFolder base;
    // With an override the trailing slash is dropped, and every file sits directly under the given
    // folder instead of under Velmora/Desktop.
    const AppPaths paths = AppPaths::resolve(base.file("instance/"));
    EXPECT_EQ(paths.profileFolder(), base.file("instance"));
    EXPECT_EQ(paths.profileFile(), base.file("instance/profile.ini"));
    EXPECT_EQ(paths.defaultRootFolder(), base.file("instance/RootDir"));
    EXPECT_TRUE(fs::is_directory(base.file("instance")));

    const fs::path previous = fs::current_path();
    // The working directory is moved to base so "rel/./dir" resolves against it, and it is
    // restored right after resolve so later tests see the original one; the result must be
    // absolute, with "." removed.
    fs::current_path(base.path());
    const AppPaths relative = AppPaths::resolve("rel/./dir");
    fs::current_path(previous);
    EXPECT_EQ(relative.profileFolder(), base.file("rel/dir")) << "stored paths must not depend on the cwd";
}

TEST(AppPathsTest, FirstStartFillsTheFoldersAndSavesEveryKey)
{
    TempFolder base;
    const AppPaths paths = AppPaths::resolve(base.path());
    Profile profile;
    profile.profilePath = paths.profileFile();
    // The profile file does not exist yet, and load must still succeed.
    ASSERT_TRUE(profile.load());

    ASSERT_TRUE(applyFirstRunDefaults(profile, paths));
    EXPECT_EQ(profile.rootPath, base.file("RootDir"));
    EXPECT_EQ(profile.mappingDirMyStorage, base.file("RootDir/MyStorage"));
    EXPECT_EQ(profile.mappingDirPublicHtml, base.file("RootDir/public_html"));
    EXPECT_EQ(profile.authPath, paths.defaultAuthFolder());
    ASSERT_TRUE(profile.save());

    IniFile file;
    ASSERT_TRUE(file.load(paths.profileFile()));
    // Key names have the form "section.key" and are split at the first dot, so every key the
    // profile knows must appear in the saved file.
    for (const std::string& name : Profile::keyNames()) {
        const std::size_t dot = name.find('.');
        EXPECT_TRUE(file.get(name.substr(0, dot), name.substr(dot + 1)).has_value()) << name;
    }

    // ensureFolders creates the root, MyStorage and public_html folders that first start only
    // named.
    ensureFolders(profile);
    for (const std::string* folder : {&profile.rootPath, &profile.mappingDirMyStorage, &profile.mappingDirPublicHtml}) {
        EXPECT_TRUE(fs::is_directory(*folder)) << *folder;
    }

    // A second start keeps what the profile holds.
    Profile again;
    again.profilePath = paths.profileFile();
    ASSERT_TRUE(again.load());
    again.mappingDirMyStorage = "/elsewhere";
    // With every folder already set, nothing is filled, false is returned, and the edited value
    // survives.
    EXPECT_FALSE(applyFirstRunDefaults(again, paths));
    EXPECT_EQ(again.mappingDirMyStorage, "/elsewhere");
}

TEST(AppPathsTest, FirstStartFillsOnlyTheEmptyFoldersAndNamesEach)
{
    TempFolder base;
    const AppPaths paths = AppPaths::resolve(base.path());
    Profile profile;
    // One folder is preset so the test can check that it is kept and not logged.
    profile.mappingDirMyStorage = "/srv/files";

    // The lines are issued whether or not a log is open; an open one shows them.
    AppLog& log = AppLog::instance();
    log.open(base.file("first-run.log"));
    // The normal mask lets the "Set ... is ..." lines reach the file.
    log.setMask(kLogNormal);
    const bool changed = applyFirstRunDefaults(profile, paths);
    log.close();

    ASSERT_TRUE(changed);
    EXPECT_EQ(profile.mappingDirMyStorage, "/srv/files");
    EXPECT_EQ(profile.rootPath, base.file("RootDir"));
    EXPECT_EQ(profile.mappingDirPublicHtml, base.file("RootDir/public_html"));
    EXPECT_EQ(profile.authPath, paths.defaultAuthFolder());
    const std::string lines = coretest::readWholeFile(base.file("first-run.log"));
    EXPECT_NE(lines.find("Set RootDirPath is " + base.file("RootDir") + "."), std::string::npos) << lines;
    EXPECT_NE(lines.find("Set MappingDirPublicHtml is " + base.file("RootDir/public_html") + "."), std::string::npos);
    EXPECT_NE(lines.find("Set AuthDirPath is " + paths.defaultAuthFolder() + "."), std::string::npos);
    EXPECT_EQ(lines.find("MappingDirMyStorage"), std::string::npos) << "a kept folder is not announced";
}

TEST(AppPathsTest, AuthFolderPrefersInstalledThenBuildTreeThenSource)
{
    TempFolder tree;
    const std::string bin = tree.file("prefix/bin");
    // The installed place is share/velmoradesk/auth beside the bin folder's parent.
    const std::string installed = tree.file("prefix/share/velmoradesk/auth");
    const std::string besideBinary = tree.file("prefix/bin/web/auth");
    const std::string source = tree.file("source/web/auth");
    fs::create_directories(bin);

    // Folders are created one by one, from the least to the most preferred, so each step shows the
    // new one taking over; with none present the installed path is still returned.
    EXPECT_EQ(AppPaths::findAuthFolder(bin, source), installed) << "nothing exists: the installed place";
    fs::create_directories(source);
    EXPECT_EQ(AppPaths::findAuthFolder(bin, source), source);
    fs::create_directories(besideBinary);
    EXPECT_EQ(AppPaths::findAuthFolder(bin, source), besideBinary);
    fs::create_directories(installed);
    EXPECT_EQ(AppPaths::findAuthFolder(bin, source), installed);
    // With no binary folder, only the source folder is left to choose.
    EXPECT_EQ(AppPaths::findAuthFolder("", source), source);
}

TEST(AppPathsTest, ProgramAndLogLocations)
{
    const std::string folder = AppPaths::executableFolder();
    ASSERT_FALSE(folder.empty());
    // The folder is compared against the parent of the /proc/self/exe target, so this check needs
    // a Linux /proc.
    EXPECT_TRUE(fs::equivalent(fs::path(folder), fs::canonical("/proc/self/exe").parent_path()));

    // The log file is joined with a single slash, whether or not the folder ends in one.
    EXPECT_EQ(AppPaths::appLogFile("/data/MyStorage"), "/data/MyStorage/vldsktop.log");
    EXPECT_EQ(AppPaths::appLogFile("/data/MyStorage/"), "/data/MyStorage/vldsktop.log");
    EXPECT_EQ(AppPaths::accessLogFile("/data/MyStorage"), "/data/MyStorage/access.log");

    // Built directly from its four folders, the version file lies in the third one.
    const AppPaths paths("/p", "/p/RootDir", "/opt/velmora/bin", "/opt/velmora/auth");
    EXPECT_EQ(paths.versionFile(), "/opt/velmora/bin/version.ini");
}

}  // namespace
}  // namespace velmora
