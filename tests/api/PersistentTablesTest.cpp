/*
 * Tests the enciphered record store and the ticket and mapping tables kept in it. EncipheredStore
 * writes records to a sealed file and reads them back, reporting Loaded, Missing or Damaged.
 * TicketTable binds to a store file and rewrites or removes it after each change.
 * loadPersistentTables fills a run's mappings and tickets from stores in the folder that
 * "path_dirmap" names. Each test works in its own TempDir, and a restart is simulated by a new
 * object reading the same file.
 */
#include "api/ApiExchange.h"
#include "api/EncipheredStore.h"
#include "api/MappingStore.h"
#include "api/PersistentTables.h"
#include "api/SystemActions.h"
#include "api/TicketTable.h"
#include "core/AppLog.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace velmora {
namespace {

using Record = EncipheredStore::Record;
using ReadResult = EncipheredStore::ReadResult;

// Checks existence only (F_OK), so a file whose mode bars reading still counts.
bool exists(const std::string& file)
{
    return ::access(file.c_str(), F_OK) == 0;
}

TEST(EncipheredStore, EveryTextSurvivesTheRoundTrip)
{
    testing::TempDir dir;
    const std::string file = dir.file("tickets.db");
    // The records hold every separator the encoding must protect (comma, percent, tab, CR, LF),
    // empty fields, non-ASCII text and a record made of one empty field.
    const std::vector<Record> records = {
        {"a,b", "%2C and %", "tab\there", "cr\rlf\n", ""},
        {"日本語のパス", "QX"},
        {""},
    };
    ASSERT_TRUE(EncipheredStore::write(file, records));
    std::vector<Record> read;
    EXPECT_EQ(EncipheredStore::read(file, read), ReadResult::Loaded);
    EXPECT_EQ(read, records);
    // The store is created with owner read and write only, 0600.
    struct stat status{};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // The contents are not readable as they stand.
    EXPECT_EQ(testing::readFile(file).find("日本語"), std::string::npos);

    // No records remove the file, and a missing file is an empty store.
    ASSERT_TRUE(EncipheredStore::write(file, {}));
    EXPECT_FALSE(exists(file));
    EXPECT_EQ(EncipheredStore::read(file, read), ReadResult::Missing);
    EXPECT_TRUE(read.empty());
    // Writing no records when the file is already gone still succeeds.
    EXPECT_TRUE(EncipheredStore::write(file, {}));
}

TEST(EncipheredStore, DamageIsDetected)
{
    testing::TempDir dir;
    const std::string file = dir.file("mapping.db");
    // Built through the same encode-and-seal steps that write uses, so each case below differs
    // from a sound file only by its listed damage.
    const std::string intact = EncipheredStore::seal(EncipheredStore::encodeRecords({{"1", "0", "photos", "", "/srv"}}));
    std::string flipped = intact;
    flipped[20] = static_cast<char>(flipped[20] ^ 0x01);
    struct Case {
        const char* label;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty file", ""},
        {"plain text", "1,0,photos,,/srv\t"},
        {"cut by a block", intact.substr(0, intact.size() - 8)},
        {"cut inside a block", intact.substr(0, intact.size() - 3)},
        {"a block appended", intact + intact.substr(16, 8)},
        {"a flipped bit", flipped},
        {"marker only", intact.substr(0, 8)},
        {"intact container of malformed records", EncipheredStore::seal("photos%zz\t")},
        {"records without their end", EncipheredStore::seal("1,0,photos,,/srv")},
    };
    for (const auto& c : cases) {
        testing::writeFile(file, c.bytes);
        // Pre-filled so the test also shows that a failed read clears its output instead of
        // leaving stale records.
        std::vector<Record> records = {{"stale"}};
        EXPECT_EQ(EncipheredStore::read(file, records), ReadResult::Damaged) << c.label;
        EXPECT_TRUE(records.empty()) << c.label;
    }
    // The same file with the intact bytes loads, so the failures above come from the bytes alone.
    testing::writeFile(file, intact);
    std::vector<Record> records;
    EXPECT_EQ(EncipheredStore::read(file, records), ReadResult::Loaded);
}

TEST(PersistentTables, TicketsSurviveARestartAndAnEmptyTableRemovesTheFile)
{
    testing::TempDir dir;
    const std::string file = dir.file("tickets.db");
    std::string withPassword;
    std::string dated;
    {
        // A fixed clock of 1700000000; the second ticket's expiry 1700086400 is that time plus
        // 86400 seconds.
        TicketTable run([] { return std::int64_t{1700000000}; });
        // An unbound missing file reads as Missing; the first add then creates it, as the check
        // below shows.
        EXPECT_EQ(run.bindStore(file), ReadResult::Missing);
        // The path, file name and password carry commas, a tab, a percent sign and a CR, which
        // must survive the store's encoding.
        withPassword = run.add({0, false, "", "/node/MyStorage/a,b\t%2C.txt", "a,b\t%2C.txt", "pa,ss\rword"});
        dated = run.add({1700086400, true, "", "/node/MyStorage/photos/", "photos", ""});
        EXPECT_TRUE(exists(file));
    }
    TicketTable restarted;
    EXPECT_EQ(restarted.bindStore(file), ReadResult::Loaded);
    ASSERT_EQ(restarted.size(), 2u);
    const auto first = restarted.find(withPassword);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->path, "/node/MyStorage/a,b\t%2C.txt");
    EXPECT_EQ(first->fileName, "a,b\t%2C.txt");
    EXPECT_EQ(first->password, "pa,ss\rword");
    EXPECT_FALSE(first->hasExpiry);
    const auto second = restarted.find(dated);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->hasExpiry);
    EXPECT_EQ(second->expiry, 1700086400);
    EXPECT_EQ(second->fileName, "photos");

    EXPECT_TRUE(restarted.remove(withPassword));
    EXPECT_TRUE(exists(file));
    EXPECT_TRUE(restarted.remove(dated));
    // Removing the last ticket deletes the file, as writing no records does.
    EXPECT_FALSE(exists(file));
}

// A run's parameters as the server builds them: the built-in mappings and the mapping
// store in the profile folder.
void buildRun(ServerParams& params, const std::string& profileFolder)
{
    // The mapping store sits in the profile folder; ticketStoreFile derives tickets.db beside it,
    // checked at the end of the next test.
    params.setParam("path_dirmap", profileFolder + "/mapping.db");
    params.fullMappings().addMapping("/", 0, "", "/srv/root");
    params.fullMappings().addMapping(".auth", 1, "", "/srv/auth");
    params.fullMappings().addMapping("MyStorage", 0, "", "/srv/root/MyStorage");
    params.publicMappings().addMapping("public_html", 1, "", "/srv/root/public_html");
}

TEST(PersistentTables, MappingsAddedThroughTheApiComeBackAndBuiltInsWin)
{
    testing::TempDir dir;
    {
        testing::ApiExchange run;
        buildRun(*run.params, dir.path());
        auto tickets = std::make_shared<TicketTable>();
        // Loaded before the actions are registered, so the tables are bound to their stores and
        // every change made through the API is written.
        loadPersistentTables(*run.params, *tickets);
        registerSystemActions(*run.api->registry, tickets);
        // "gone" is deleted again, "shared" (pubattr=1) belongs to the public table, "_secret"
        // must not come back, and "Music" collides with an entry the restarted run adds first.
        for (const char* query : {"name=photos&displayname=Photos&path=/srv/photos", "name=gone&path=/srv/gone",
                                  "name=shared&path=/srv/shared&pubattr=1", "name=_secret&path=/srv/secret",
                                  "name=Music&path=/srv/music"})
            run.getAsAccount(std::string("/node/do?action=sys.mapping.add&") + query);
        run.getAsAccount("/node/do?action=sys.mapping.del&name=gone");
        run.getAsAccount("/node/do?action=sys.ticket.add&path=/node/photos/a.jpg");
    }

    ServerParams restarted;
    buildRun(restarted, dir.path());
    // A later run whose own entries took a stored name keeps its own.
    restarted.fullMappings().addMapping("Music", 0, "", "/media/music");
    TicketTable tickets;
    loadPersistentTables(restarted, tickets);

    const auto photos = restarted.fullMappings().find("photos");
    ASSERT_TRUE(photos);
    EXPECT_EQ(photos->displayname, "Photos");
    EXPECT_EQ(photos->folder, "/srv/photos");
    EXPECT_EQ(restarted.publicMappings().find("shared")->pubattr, 1);
    EXPECT_FALSE(restarted.fullMappings().find("shared"));
    EXPECT_FALSE(restarted.fullMappings().find("gone"));
    EXPECT_FALSE(restarted.fullMappings().find("_secret"));
    EXPECT_EQ(restarted.fullMappings().find("Music")->folder, "/media/music");
    EXPECT_EQ(restarted.fullMappings().find("MyStorage")->folder, "/srv/root/MyStorage");
    // Five entries: the three built-ins ("/", ".auth", "MyStorage"), "photos", and "Music" once,
    // as the run's own entry.
    EXPECT_EQ(restarted.fullMappings().entries().size(), 5u);
    EXPECT_EQ(tickets.size(), 1u);
    // The store sits beside profile.ini; the tickets beside it.
    EXPECT_EQ(ticketStoreFile(restarted), dir.file("tickets.db"));
}

TEST(PersistentTables, DamagedStoresAreLoggedAndReadAsEmpty)
{
    testing::TempDir dir;
    testing::writeFile(dir.file("mapping.db"), "not a store at all");
    // Twenty-four zero bytes, damaged like the plain text in mapping.db; the log is opened at
    // kLogNormal to catch both "is damaged" lines.
    testing::writeFile(dir.file("tickets.db"), std::string(24, '\0'));
    AppLog& log = AppLog::instance();
    log.open(dir.file("app.log"));
    log.setMask(kLogNormal);

    ServerParams params;
    buildRun(params, dir.path());
    TicketTable tickets;
    loadPersistentTables(params, tickets);
    log.close();

    // Only the three built-in full mappings remain; nothing is read from the damaged store.
    EXPECT_EQ(params.fullMappings().entries().size(), 3u);
    EXPECT_EQ(tickets.size(), 0u);
    const std::string logged = testing::readFile(dir.file("app.log"));
    EXPECT_NE(logged.find(dir.file("mapping.db") + " is damaged"), std::string::npos) << logged;
    EXPECT_NE(logged.find(dir.file("tickets.db") + " is damaged"), std::string::npos) << logged;

    // The next change writes a sound store in place of the damaged one.
    const std::string code = tickets.add({0, false, "", "/node/MyStorage/a.txt", "a.txt", ""});
    TicketTable restarted;
    EXPECT_EQ(restarted.bindStore(dir.file("tickets.db")), ReadResult::Loaded);
    EXPECT_TRUE(restarted.find(code));
}

}  // namespace
}  // namespace velmora
