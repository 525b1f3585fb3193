/*
 * Runs the velmoradesk program's update-check command as a separate process and checks its exit
 * status, standard output and standard error. The version cases use an UpdateFixture for the
 * installed version.ini and the server, passing the profile folder, version file and CA file as
 * arguments.
 */
#include "support/TestSupport.h"
#include "update/UpdateFixture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace velmora {
namespace {

using testing::UpdateFixture;

TEST(UpdateCheckCommand, ReportsWhatTheCheckFinds)
{
    struct Case {
        const char* name;
        std::optional<std::string> published;  // nullopt: nothing published
        int exitStatus;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"same version", "2.0.0", 0, "installed: 2.0.0\npublished: 2.0.0\nupdate: no\n"},
        {"older version", "1.5", 0, "installed: 2.0.0\npublished: 1.5\nupdate: yes\ninstaller: "},
        {"nothing published", std::nullopt, 1, "installed: 2.0.0\nnot fetched: "},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        UpdateFixture fixture;
        if (test.published)
            fixture.publish(*test.published);
        const auto result = testing::runVelmoradesk(
            {"update-check", "--profile-dir", fixture.dir.file("profile"), "--version-file",
             fixture.dir.file("version.ini"), "--ca-file", testing::TestCa::instance().caCertificate});
        EXPECT_EQ(result.exitStatus, test.exitStatus) << result.err;
        // Only the start of the output is compared, because the installer: and not fetched: lines
        // go on with text that depends on the run.
        EXPECT_EQ(result.out.substr(0, test.out.size()), test.out);
        // No case leaves new-version.ini in the profile folder.
        EXPECT_FALSE(std::filesystem::exists(fixture.dir.file("profile/new-version.ini")));
    }
}

// The build puts a version.ini beside the program; it names no update server, so the
// program never checks until a packager fills it in.
TEST(UpdateCheckCommand, ProgramsOwnVersionFileNamesNoServer)
{
    testing::TempDir profile;
    // Without --version-file, the command reads the version.ini beside the program.
    const auto result = testing::runVelmoradesk({"update-check", "--profile-dir", profile.path()});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    const std::string besideProgram =
        (std::filesystem::path(VELMORADESK_BINARY).parent_path() / "version.ini").string();
    EXPECT_EQ(result.out, "no check: no VersionURL in " + besideProgram + "\n");
}

TEST(UpdateCheckCommand, RefusesUnknownArguments)
{
    const auto result = testing::runVelmoradesk({"update-check", "--bogus"});
    // An unknown argument ends with status 2 and names the argument on standard error.
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_NE(result.err.find("unknown argument --bogus"), std::string::npos);
}

}  // namespace
}  // namespace velmora
