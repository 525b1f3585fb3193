/*
 * Exercises two logs. AppLog writes time-stamped lines tagged with each message's mask bit, but
 * only once a mask is set. AccessLogger writes time-stamped lines only between open and close. The
 * helpers linesOf, afterStamp and appMessage split a log file into lines and strip the stamp and
 * tag, so each test compares message text alone. Every test writes into its own TempFolder. The
 * order open, setMask, write matters: a write before setMask or after close leaves no file.
 */
#include "core/AccessLogger.h"
#include "core/AppLog.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdio>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using coretest::readWholeFile;
using coretest::TempFolder;

std::vector<std::string> linesOf(const std::string& path)
{
    // getline splits on '\n', so the final newline of a file adds no empty last line.
    std::vector<std::string> lines;
    std::istringstream in(readWholeFile(path));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The text after the "YYYY/MM/DD hh:mm:ss " time stamp, or nullopt without one.
std::optional<std::string> afterStamp(const std::string& line)
{
    constexpr std::string_view shape = "0000/00/00 00:00:00 ";  // '0' stands for any digit
    if (line.size() < shape.size()) {
        return std::nullopt;
    }
    // The shape is compared character by character: a '0' position accepts any digit, and every
    // other position must match exactly. A one-digit field therefore fails where the separator is
    // expected.
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (shape[i] == '0' ? !digit : line[i] != shape[i]) {
            return std::nullopt;
        }
    }
    return line.substr(shape.size());
}

// The message part of an application-log line with that mask tag, or nullopt when the
// line has another tag or the wrong shape.
std::optional<std::string> appMessage(const std::string& line, const std::string& tag)
{
    const auto rest = afterStamp(line);
    // The prefix is the tag, a space, the bracketed program label and a space. A line written
    // under the other tag does not start with it, so callers can try both tags on one line and
    // keep the single match.
    const std::string prefix = tag + " [VelmoraWin] ";
    if (!rest || !rest->starts_with(prefix)) {
        return std::nullopt;
    }
    return rest->substr(prefix.size());
}

TEST(AppLogTest, MaskChoosesWhichLinesAreWritten)
{
    const struct {
        std::uint32_t mask;
        std::vector<std::string> expected;
    } cases[] = {
        {0, {}},
        {kLogNormal, {"0x000001 CV-Connect start"}},
        {0x100001, {"0x000001 CV-Connect start", "0x100000 CVAccount(me) BrokerURL(relay)"}},
        {kLogRelayDetails, {"0x100000 CVAccount(me) BrokerURL(relay)"}},
    };
    // Mask 0 writes nothing. kLogNormal keeps only the first write and kLogRelayDetails only the
    // second. 0x100001 has both bits, so both lines appear in the order they were written.
    for (const auto& c : cases) {
        TempFolder folder;
        AppLog log;
        log.open(folder.file("vldsktop.log"));
        log.setMask(c.mask);
        log.write(kLogNormal, "CV-Connect start");
        log.write(kLogRelayDetails, "CVAccount(%s) BrokerURL(%s)", "me", "relay");

        std::vector<std::string> written;
        for (const std::string& line : linesOf(folder.file("vldsktop.log"))) {
            for (const char* tag : {"0x000001", "0x100000"}) {
                if (const auto message = appMessage(line, tag)) {
                    written.push_back(std::string(tag) + " " + *message);
                }
            }
        }
        EXPECT_EQ(written, c.expected) << "mask " << c.mask;
        // With mask 0 the file must not even be created, not merely left empty.
        if (c.mask == 0) {
            EXPECT_FALSE(std::filesystem::exists(folder.file("vldsktop.log")));
        }
    }
}

TEST(AppLogTest, NothingIsWrittenBeforeTheMaskIsSetOrAfterClose)
{
    TempFolder folder;
    AppLog log;
    log.open(folder.file("vldsktop.log"));
    // setMask has not been called yet, so this write is dropped and no file appears.
    log.write(kLogNormal, "Prevention of double start.");
    EXPECT_FALSE(std::filesystem::exists(folder.file("vldsktop.log")));

    log.setMask(kLogNormal);
    // close drops later writes even though a mask is set, and it also clears path().
    log.close();
    log.write(kLogNormal, std::string("after close"));
    EXPECT_FALSE(std::filesystem::exists(folder.file("vldsktop.log")));
    EXPECT_EQ(log.path(), "");
}

TEST(AppLogTest, LongMessagesAreCutAtWholeCharacters)
{
    const std::string x510(510, 'x');
    // The cut falls at 511 units. 510 'x' plus one three-byte character makes 511 units and fits,
    // while a second such character would be the 512th. A four-byte character takes two units, so
    // it is dropped whole. An invalid byte is written as a replacement character.
    const struct {
        std::string message;
        std::string written;
    } cases[] = {
        {std::string(600, 'a'), std::string(511, 'a')},
        {std::string(511, 'a'), std::string(511, 'a')},
        {x510 + "\xE6\x97\xA5\xE6\x9C\xAC", x510 + "\xE6\x97\xA5"},  // characters, not bytes
        {x510 + "\xF0\x9F\x98\x80", x510},                             // a pair does not fit
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
        {"two\r\nlines", "two  lines"},  // one event, one line
    };
    for (const auto& c : cases) {
        TempFolder folder;
        AppLog log;
        log.open(folder.file("vldsktop.log"));
        log.setMask(kLogNormal);
        // Both the format overload and the string overload receive the same message, so each case
        // checks that both paths cut and clean text alike. Passing the text through "%s" keeps any
        // '%' in it out of the format.
        log.write(kLogNormal, "%s", c.message.c_str());
        log.write(kLogNormal, c.message);
        const std::string content = readWholeFile(folder.file("vldsktop.log"));
        ASSERT_FALSE(content.empty());
        // The file must end in '\n', so the last line is complete as well.
        EXPECT_EQ(content.back(), '\n');
        const auto lines = linesOf(folder.file("vldsktop.log"));
        ASSERT_EQ(lines.size(), 2u) << content;
        EXPECT_EQ(appMessage(lines[0], "0x000001"), c.written);
        EXPECT_EQ(appMessage(lines[1], "0x000001"), c.written);
    }
}

TEST(AppLogTest, DeletedFileIsCreatedAgainAndMissingFolderLosesTheLine)
{
    TempFolder folder;
    AppLog log;
    log.open(folder.file("vldsktop.log"));
    log.setMask(kLogNormal);
    log.write(kLogNormal, "first");
    ASSERT_TRUE(std::filesystem::remove(folder.file("vldsktop.log")));
    // After the file is removed, the next write creates a new file holding only this line. The
    // earlier line went with the old file.
    log.write(kLogNormal, "second");
    const auto lines = linesOf(folder.file("vldsktop.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(appMessage(lines[0], "0x000001"), "second");

    // open accepts a path under a folder that does not exist. The following write loses its line
    // instead of failing or creating the folder.
    log.open(folder.file("gone/vldsktop.log"));
    log.write(kLogNormal, "lost");  // must neither fail nor create the folder
    EXPECT_FALSE(std::filesystem::exists(folder.file("gone")));
}

TEST(AppLogTest, ConcurrentWritersNeverInterleave)
{
    TempFolder folder;
    AppLog log;
    log.open(folder.file("vldsktop.log"));
    log.setMask(kLogNormal);
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    {
        // The jthreads join when this vector leaves the block, so all 4 × 200 = 800 lines are
        // written before the file is read.
        std::vector<std::jthread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([&log, t] {
                for (int i = 0; i < kLines; ++i) {
                    // Each line carries 300 copies of a letter chosen by its thread, so a line
                    // mixed from two writers would show a wrong letter or a wrong count.
                    log.write(kLogNormal, "thread %d line %d %s", t, i, std::string(300, 'a' + t).c_str());
                }
            });
        }
    }
    const auto lines = linesOf(folder.file("vldsktop.log"));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    for (const std::string& line : lines) {
        const auto message = appMessage(line, "0x000001");
        ASSERT_TRUE(message.has_value()) << line;
        int thread = -1;
        int index = -1;
        int consumed = 0;
        // %n stores how many characters the two numbers and their spaces used. The rest of the
        // message can then be compared whole against the thread's run of letters.
        ASSERT_EQ(std::sscanf(message->c_str(), "thread %d line %d %n", &thread, &index, &consumed), 2) << line;
        ASSERT_TRUE(thread >= 0 && thread < kThreads) << line;
        EXPECT_EQ(message->substr(static_cast<std::size_t>(consumed)), std::string(300, 'a' + thread)) << line;
    }
}

TEST(AppLogTest, InstanceIsOneObject)
{
    // For each class, instance returns a reference to the same object on every call.
    EXPECT_EQ(&AppLog::instance(), &AppLog::instance());
    EXPECT_EQ(&AccessLogger::instance(), &AccessLogger::instance());
}

TEST(AccessLoggerTest, WritesOnlyWhileOpen)
{
    TempFolder folder;
    AccessLogger log;
    // Before open, write is dropped and isOpen reports false.
    log.write("[Downloaded] %s", "/before/open");
    EXPECT_FALSE(log.isOpen());

    log.open(folder.file("access.log"));
    EXPECT_TRUE(log.isOpen());
    log.write("[Downloaded] %s", "/data/MyStorage/a b.txt");
    log.write(std::string("[Deleted] /data/MyStorage/old"));
    log.close();
    EXPECT_EQ(log.path(), "");
    // After close, path() is empty and this write is dropped, so only the two lines written
    // between open and close remain.
    log.write("[Uploaded] %s", "/after/close");

    const auto lines = linesOf(folder.file("access.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(afterStamp(lines[0]), "[Downloaded] /data/MyStorage/a b.txt");
    EXPECT_EQ(afterStamp(lines[1]), "[Deleted] /data/MyStorage/old");
}

}  // namespace
}  // namespace velmora
