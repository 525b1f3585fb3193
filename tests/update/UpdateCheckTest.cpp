/*
 * Tests UpdateCheck, whose calls go in order. readLocalVersion reads the installed version.ini,
 * fetchPublishedVersion fetches the description from its VersionURL and says whether that names a
 * different version, and downloadUpdate stores the installer and any additional file in the
 * download folder. Each test takes its settings from an UpdateFixture, whose server serves the
 * description at /version.ini. sha256OfFile is also checked on its own, and the download cases use
 * it for their expected digests.
 */
#include "update/UpdateCheck.h"

#include "update/UpdateFixture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace velmora {
namespace {

using testing::UpdateFixture;

TEST(UpdateCheck, NothingToCheckWithoutAVersionUrl)
{
    // One fixture serves every case; its version.ini is removed and rewritten per case.
    UpdateFixture fixture;
    struct Case {
        const char* name;
        std::optional<std::string> content;  // nullopt: no file
    };
    const std::vector<Case> cases = {
        {"no file", std::nullopt},
        {"no VersionURL", "[Version]\nCurrentVersion=2.0.0\n"},
        {"empty VersionURL", "[Version]\nCurrentVersion=2.0.0\n[UpDate]\nVersionURL=\n"},
        {"address too long", "[UpDate]\nVersionURL=https://example.com/" + std::string(1100, 'a') + "\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::filesystem::remove(fixture.dir.file("version.ini"));
        if (test.content)
            testing::writeFile(fixture.dir.file("version.ini"), *test.content);
        UpdateCheck check(fixture.settings());
        EXPECT_FALSE(check.readLocalVersion());
        EXPECT_FALSE(check.fetchPublishedVersion());
    }
    // No case reached the server: a missing, empty or overlong VersionURL stops before any fetch.
    EXPECT_EQ(fixture.server.requests("/version.ini"), 0);
}

// Versions are compared as whole texts for equality: any other text is an update, even one
// that looks older.
TEST(UpdateCheck, AnyDifferentPublishedVersionIsAnUpdate)
{
    // Even an empty published text differs from 2.0.0 and is kept as the published version.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"2.0.0", false}, {"1.9.0", true}, {"2.0.0b", true}, {"2.0", true}, {"", true},
    };
    for (const auto& [published, isUpdate] : cases) {
        SCOPED_TRACE(published);
        UpdateFixture fixture;
        fixture.publish(published);
        UpdateCheck check(fixture.settings());
        ASSERT_TRUE(check.readLocalVersion());
        EXPECT_EQ(check.fetchPublishedVersion(), isUpdate);
        ASSERT_TRUE(check.publishedVersion());
        EXPECT_EQ(check.publishedVersion()->currentVersion, published);
        // Fetching keeps the description in memory only; nothing is written to
        // profile/new-version.ini.
        EXPECT_FALSE(std::filesystem::exists(fixture.dir.file("profile/new-version.ini")));
    }
}

TEST(UpdateCheck, FailedFetchIsNoUpdate)
{
    UpdateFixture fixture;  // nothing published: 404
    UpdateCheck check(fixture.settings());
    ASSERT_TRUE(check.readLocalVersion());
    EXPECT_FALSE(check.fetchPublishedVersion());
    EXPECT_FALSE(check.publishedVersion());
    // Exactly one request was made and answered 404; the fetch reports no update and keeps no
    // published version.
    EXPECT_EQ(fixture.server.requests("/version.ini"), 1);
}

struct DownloadCase {
    const char* name;
    std::string extraPath;  // "" leaves DLURL empty
    std::string sha256;
    bool succeeds;
};

TEST(UpdateCheck, DownloadsTheInstallerAndTheAdditionalFile)
{
    const std::string installer = "#!/bin/sh\necho installing\n";
    testing::TempDir scratch;
    testing::writeFile(scratch.file("installer"), installer);
    const std::string installerDigest = sha256OfFile(scratch.file("installer"));
    // The installer's digest in capitals, for the case that expects the comparison to ignore
    // letter case.
    std::string upperDigest = installerDigest;
    for (auto& character : upperDigest)
        character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));

    const std::vector<DownloadCase> cases = {
        {"installer only", "", "", true},
        {"with an additional file", "/dl/data.bin", "", true},
        {"matching digest in capitals", "", upperDigest, true},
        {"digest mismatch", "", std::string(64, '0'), false},
        {"additional file missing", "/dl/absent.bin", "", false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        UpdateFixture fixture;
        // An empty extraPath leaves DLURL empty; an empty sha256 leaves ExecSHA256 empty.
        fixture.publish("2.1.0", "/dl/setup.sh", test.extraPath, test.sha256);
        fixture.server.set("/dl/setup.sh", {.body = installer});
        fixture.server.set("/dl/data.bin", {.body = "extra"});
        UpdateCheck check(fixture.settings());
        ASSERT_TRUE(check.readLocalVersion());
        ASSERT_TRUE(check.fetchPublishedVersion());

        EXPECT_EQ(check.downloadUpdate(), test.succeeds) << check.failure();
        // Downloads land in the fixture's tmp folder under the last segment of each address.
        const std::string landed = fixture.dir.file("tmp/setup.sh");
        if (test.succeeds) {
            EXPECT_EQ(check.installerPath(), landed);
            EXPECT_EQ(testing::readFile(landed), installer);
        } else {
            EXPECT_TRUE(check.installerPath().empty());
            EXPECT_FALSE(check.failure().empty());
        }
        // Only the cases that set a digest and fail check that the installer was removed.
        if (!test.sha256.empty() && !test.succeeds) {
            EXPECT_FALSE(std::filesystem::exists(landed)) << "a mismatching installer is discarded";
        }
        if (test.extraPath == "/dl/data.bin") {
            EXPECT_EQ(testing::readFile(fixture.dir.file("tmp/data.bin")), "extra");
        }
        if (test.extraPath.empty()) {
            // With DLURL empty, neither additional address is requested.
            EXPECT_EQ(fixture.server.requests("/dl/data.bin") + fixture.server.requests("/dl/absent.bin"), 0);
        }
    }
}

TEST(UpdateCheck, EqualVersionsDownloadNothing)
{
    UpdateFixture fixture;
    fixture.publish("2.0.0");
    fixture.server.set("/dl/setup.sh", {.body = "installer"});
    UpdateCheck check(fixture.settings());
    ASSERT_TRUE(check.readLocalVersion());
    ASSERT_FALSE(check.fetchPublishedVersion());
    EXPECT_FALSE(check.downloadUpdate());
    // Equal versions make fetch report no update, and downloadUpdate then returns false without
    // requesting the installer.
    EXPECT_EQ(fixture.server.requests("/dl/setup.sh"), 0);
}

TEST(UpdateCheck, DigestOfAKnownText)
{
    testing::TempDir dir;
    testing::writeFile(dir.file("abc"), "abc");
    EXPECT_EQ(sha256OfFile(dir.file("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A missing file gives an empty string rather than a digest.
    EXPECT_EQ(sha256OfFile(dir.file("absent")), "");
}

}  // namespace
}  // namespace velmora
