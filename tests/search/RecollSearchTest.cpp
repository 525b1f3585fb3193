/*
 * Checks RecollSearch from parsed answers to real engine runs. collect turns RecollOutput records
 * into ResultList items for the Files or Mail category, and queryArguments builds the recollq
 * command line. RegisterSearchComponent and UnregisterSearchComponent manage numbered
 * configuration folders under a profile folder, and RunDesktopQuery runs the engine and maps the
 * outcome to DesktopSearch codes. The fixture answers name files under an @ROOT@ marker, which
 * fixture replaces with a temporary folder that Tree fills with real files. Tests that need an
 * installed recollq skip themselves when it cannot be started.
 */
#include "search/RecollSearch.h"

#include "search/ChildProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Swaps each @ROOT@ for root; 6 is the length of the marker.
std::string fixture(const std::string& name, const std::string& root)
{
    std::string text = testing::readFile(std::string(VELMORA_SOURCE_DIR) + "/tests/search/fixtures/" + name);
    for (auto at = text.find("@ROOT@"); at != std::string::npos; at = text.find("@ROOT@", at))
        text.replace(at, 6, root);
    return text;
}

// Returns true whenever recollq can be started, whatever its exit status. run is called only to
// wait for and reap the probe, with ten seconds as the limit.
bool haveRecoll()
{
    ChildProcess probe;
    if (probe.start({"recollq", "-h"}) != 0)
        return false;
    std::string out;
    std::string err;
    probe.run(out, err, std::chrono::seconds(10));
    return true;
}

// A private folder and a Maildir with the files the captured answers name.
struct Tree {
    // Declaration order matters: files and mail are built from dir, so dir must come first to be
    // constructed before them.
    testing::TempDir dir;
    std::string files = dir.file("files");
    std::string mail = dir.file("mail");

    // Writes the files that the fixture answers name under files, so collect finds them present.
    // The mail subfolders start out empty.
    Tree()
    {
        fs::create_directories(files + "/sub");
        fs::create_directories(mail + "/Inbox/cur");
        fs::create_directories(mail + "/Inbox/new");
        testing::writeFile(files + "/a.txt", "the quick brown zebra\n");
        testing::writeFile(files + "/sub/b c.txt", "zebra \xC3\xA9 caf\xC3\xA9\n");
        testing::writeFile(files + "/100% \xC3\xBCn\xC3\xAF" "code.txt", "zebra percent\n");
        testing::writeFile(files + "/archive.zip", "PK");
    }
};

// Gives the item paths in list order, so whole results can be compared in one expectation.
std::vector<std::string> paths(const ResultList& list)
{
    std::vector<std::string> out;
    for (const ResultItem& item : list.items)
        out.push_back(item.path);
    return out;
}

TEST(RecollSearch, FileItemsAreTheFilesThatStillExistEachOnce)
{
    Tree tree;
    // Gone since it was indexed.
    fs::remove(tree.files + "/a.txt");
    const auto records = RecollOutput::parse(fixture("files.out", tree.dir.path()));
    ASSERT_TRUE(records.has_value());
    ResultList list;
    // Only three of the five records remain. a.txt was just removed, and the name with a line
    // break was never written to the tree. The survivors keep the order of the records.
    RecollSearch::collect(*records, SearchCategory::Files, tree.mail, list);
    EXPECT_EQ(paths(list), (std::vector<std::string>{tree.files + "/100% \xC3\xBCn\xC3\xAF" "code.txt",
                                                     tree.files + "/archive.zip", tree.files + "/sub/b c.txt"}));
    EXPECT_EQ(list.total(), 3u);
    const ResultItem& spaced = list.items[2];
    EXPECT_EQ(spaced.name, "b c.txt");
    EXPECT_EQ(spaced.snippet, "zebra \xC3\xA9 caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC");
    // The item time is compared with formatTime applied to the same number of seconds, not with
    // fixed text.
    EXPECT_EQ(spaced.timestamp, RecollSearch::formatTime(1797124536));
    EXPECT_TRUE(spaced.mailId.empty());

    // Mail found by a files query (the mail folder is indexed too) is no file hit.
    const auto mail = RecollOutput::parse(fixture("mail.out", tree.dir.path()));
    ResultList none;
    // The mail folder argument is empty here, yet the mail records are still left out, so the
    // Files category excludes them by the records themselves.
    RecollSearch::collect(*mail, SearchCategory::Files, "", none);
    EXPECT_EQ(none.total(), 0u);
}

TEST(RecollSearch, MailItemsCarryTheirFieldsAndAnIdEvenWithoutMessageId)
{
    Tree tree;
    const auto records = RecollOutput::parse(fixture("mail.out", tree.dir.path()));
    ASSERT_TRUE(records.has_value());
    ResultList list;
    RecollSearch::collect(*records, SearchCategory::Mail, tree.mail, list);
    ASSERT_EQ(list.total(), 2u);
    const ResultItem& first = list.items[0];
    // The angle brackets that the raw msgid field keeps are removed for mailId.
    EXPECT_EQ(first.mailId, "msg1@example.com");
    EXPECT_EQ(first.subject, "Giraffe report");
    EXPECT_EQ(first.from, "Alice Sender <alice@example.com>");
    EXPECT_EQ(first.to, "Bob <bob@example.com>");
    EXPECT_EQ(first.replyTo, "replies@example.com");
    // The folder name is Inbox for this message, and Inbox as well for the second one, which lies
    // in Inbox/new.
    EXPECT_EQ(first.folderName, "Inbox");
    EXPECT_EQ(first.received, RecollSearch::formatTime(1699957200));
    EXPECT_NE(first.textContent.find("The giraffe stands tall in the field."), std::string::npos);
    // Mail items leave path empty; they are identified by mailId instead.
    EXPECT_TRUE(first.path.empty());

    const ResultItem& second = list.items[1];
    // Without a message id, mailId is the message's file path followed by a bar, in the same form
    // as the rcludi field.
    EXPECT_EQ(second.mailId, tree.mail + "/Inbox/new/1700000001.M2P2.host|");
    EXPECT_EQ(second.replyTo, "");
    EXPECT_EQ(second.from, "\xC3\x89lod\xC3\xAD" "e <elodie@example.com>");
    EXPECT_EQ(second.folderName, "Inbox");
}

TEST(RecollSearch, ListsStopAtOneHundredAndOneItems)
{
    Tree tree;
    std::string output = "150 results\n";
    for (int i = 0; i < 150; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        testing::writeFile(tree.files + "/" + name, "x");
        output += "text/plain\t[file://" + tree.files + "/" + name + "]\t[" + name + "]\t1\tbytes\t\n";
    }
    ResultList list;
    RecollSearch::collect(*RecollOutput::parse(output), SearchCategory::Files, "", list);
    // 101 of the 150 records are kept, in answer order, so the last item is f100.
    EXPECT_EQ(list.total(), 101u);
    EXPECT_EQ(list.items.back().name, "f100.txt");
}

TEST(RecollSearch, QueryTextIsOneArgumentAndNeverAnOption)
{
    // The hostile text arrives whole in one argument, so no shell splits it. In the Files query it
    // is preceded by a space, so its leading dash does not start the argument, and a term
    // excluding mail is appended.
    const auto files = RecollSearch::queryArguments("/p/search/3", SearchCategory::Files, "-x; rm -rf / 'a b'");
    EXPECT_EQ(files.front(), "recollq");
    EXPECT_EQ(files[2], "/p/search/3");
    EXPECT_EQ(files.back(), " -x; rm -rf / 'a b' -mime:message/rfc822");
    const auto mail = RecollSearch::queryArguments("/p/search/3", SearchCategory::Mail, "giraffe OR zebra");
    EXPECT_EQ(mail.back(), "giraffe OR zebra mime:message/rfc822");
    EXPECT_NE(std::find(mail.begin(), mail.end(), "-d"), mail.end());
    // Only the Mail query adds -d.
    EXPECT_EQ(std::find(files.begin(), files.end(), "-d"), files.end());
}

TEST(RecollSearch, RegistrationsAreNumberedFoldersOfTheirOwn)
{
    testing::TempDir profile;
    // The quotes inside the first folder name check the escaping in recoll.conf; each registration
    // call fills in its cookie.
    const RecollSearch::Settings settings{profile.path(), "/data/My \"Storage\"", "/home/me/Maildir"};
    std::int32_t first = 0;
    std::int32_t second = 0;
    ASSERT_EQ(RecollSearch::RegisterSearchComponent(settings, first), 0);
    ASSERT_EQ(RecollSearch::RegisterSearchComponent(settings, second), 0);
    // Numbers start at 1, and a freed number is reused, as the third registration shows.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    const std::string folder = RecollSearch::configurationFolder(profile.path(), first);
    const std::string conf = testing::readFile(folder + "/recoll.conf");
    // Each folder is written double-quoted, with inner quotes and backslashes escaped by a
    // backslash.
    EXPECT_NE(conf.find("topdirs = \"/data/My \\\"Storage\\\"\" \"/home/me/Maildir\"\n"), std::string::npos) << conf;
    EXPECT_NE(testing::readFile(folder + "/fields").find("message-id = msgid"), std::string::npos);

    EXPECT_EQ(RecollSearch::UnregisterSearchComponent(profile.path(), first), 0);
    EXPECT_FALSE(fs::exists(folder));
    // Removing a number a second time, or removing cookie 0, reports ENOENT.
    EXPECT_EQ(RecollSearch::UnregisterSearchComponent(profile.path(), first), ENOENT);
    EXPECT_EQ(RecollSearch::UnregisterSearchComponent(profile.path(), 0), ENOENT);
    // A freed number is taken again.
    std::int32_t third = 0;
    ASSERT_EQ(RecollSearch::RegisterSearchComponent(settings, third), 0);
    EXPECT_EQ(third, 1);

    // A folder that cannot be named in the configuration is no registration.
    std::int32_t refused = 7;
    // A line break in a folder name cannot be written into the configuration. Registration then
    // fails and the out value is reset to 0 rather than left at 7.
    EXPECT_NE(RecollSearch::RegisterSearchComponent({profile.path(), "/a\nb", ""}, refused), 0);
    EXPECT_EQ(refused, 0);
}

// PATH set for the life of the object.
class ScopedPath {
public:
    // Keeps the old PATH, or empty text when it was unset, and restores it on destruction, so an
    // unset PATH comes back as an empty one.
    explicit ScopedPath(const std::string& path)
        : m_old(std::getenv("PATH") ? std::getenv("PATH") : "")
    {
        ::setenv("PATH", path.c_str(), 1);
    }
    ~ScopedPath() { ::setenv("PATH", m_old.c_str(), 1); }

private:
    std::string m_old;
};

TEST(RecollSearch, EngineMissingIs101AndUnusableConfigurationIs102)
{
    testing::TempDir profile;
    RecollSearch search({profile.path(), profile.file("files"), ""});
    ResultList list;
    {
        // PATH names only the empty profile folder, so recollq cannot be found whether or not it
        // is installed.
        const ScopedPath empty(profile.path());
        // kEngineMissing is checked before the cookie is looked at, since cookie 1 was never
        // registered here.
        EXPECT_EQ(search.RunDesktopQuery(SearchCategory::Files, "zebra", list, 1), DesktopSearch::kEngineMissing);
    }
    if (!haveRecoll())
        GTEST_SKIP() << "recollq is not installed";
    // Cookie 0 is no registration; an unindexed registration has no index.
    EXPECT_EQ(search.RunDesktopQuery(SearchCategory::Files, "zebra", list, 0), DesktopSearch::kEngineRefused);
    std::int32_t cookie = 0;
    ASSERT_EQ(RecollSearch::RegisterSearchComponent({profile.path(), profile.file("files"), ""}, cookie), 0);
    EXPECT_EQ(search.RunDesktopQuery(SearchCategory::Files, "zebra", list, cookie), DesktopSearch::kEngineRefused);
    // A refused query leaves the list empty.
    EXPECT_EQ(list.total(), 0u);
    // An empty query finds nothing without asking the engine.
    EXPECT_EQ(search.RunDesktopQuery(SearchCategory::Files, "  ", list, 0), DesktopSearch::kQueryOk);
}

TEST(RecollSearch, RealIndexFindsFilesAndMailAndDropsDeletedFiles)
{
    if (!haveRecoll())
        GTEST_SKIP() << "recollq is not installed";
    Tree tree;
    testing::writeFile(tree.mail + "/Inbox/cur/1700000000.M1P1.host:2,S",
                       "From: Alice <alice@example.com>\nTo: Bob <bob@example.com>\nSubject: Zebra sighting\n"
                       "Date: Tue, 14 Nov 2023 10:20:00 +0000\nMessage-ID: <z1@example.com>\n\n"
                       "A zebra crossed the road.\n");
    const RecollSearch::Settings settings{tree.dir.file("profile"), tree.files, tree.mail};
    std::int32_t cookie = 0;
    ASSERT_EQ(RecollSearch::RegisterSearchComponent(settings, cookie), 0);
    ChildProcess indexer;
    // recollindex builds the index from the registered configuration folder; the 120-second limit
    // allows for a slow first run.
    ASSERT_EQ(indexer.start({"recollindex", "-c", RecollSearch::configurationFolder(settings.profileFolder, cookie)}),
              0);
    std::string out;
    std::string err;
    ASSERT_EQ(indexer.run(out, err, std::chrono::seconds(120)), 0) << err;

    RecollSearch search(settings);
    // a.txt is deleted after indexing, so the index still lists it and the query has to drop it
    // itself.
    fs::remove(tree.files + "/a.txt");
    ResultList files;
    ASSERT_EQ(search.RunDesktopQuery(SearchCategory::Files, "zebra", files, cookie), DesktopSearch::kQueryOk);
    // The list keeps the query text it answered.
    EXPECT_EQ(files.query, "zebra");
    std::vector<std::string> found = paths(files);
    // Sorted because the engine's ranking decides the order of the hits.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{tree.files + "/100% \xC3\xBCn\xC3\xAF" "code.txt",
                                               tree.files + "/sub/b c.txt"}));

    ResultList mail;
    ASSERT_EQ(search.RunDesktopQuery(SearchCategory::Mail, "zebra", mail, cookie), DesktopSearch::kQueryOk);
    ASSERT_EQ(mail.total(), 1u);
    // The id comes from the Message-ID header without its angle brackets, as with the fixture
    // answers.
    EXPECT_EQ(mail.items[0].mailId, "z1@example.com");
    EXPECT_EQ(mail.items[0].subject, "Zebra sighting");
    EXPECT_EQ(mail.items[0].folderName, "Inbox");
    EXPECT_NE(mail.items[0].snippet.find("zebra"), std::string::npos);
}

}  // namespace
}  // namespace velmora
