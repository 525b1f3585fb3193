/*
 * Checks IniFile's reader and writer: parse a text, query it with get, change it with set and
 * render it with text, then round-trip through load, writeValue and readValue on disk. Each test
 * builds its own IniFile or temporary folder, so no state is shared between tests. The case tables
 * pair a section and key with the value get must give, or nullopt where the key must read as
 * absent.
 */
#include "core/IniFile.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace velmora {
namespace {

using coretest::readWholeFile;
using coretest::TempFolder;
using coretest::writeWholeFile;

TEST(IniFileTest, ReadsLikeThePrivateProfileReader)
{
    IniFile ini;
    // The input mixes CRLF and LF endings, a three-byte prefix, comments, malformed lines, a
    // repeated key and a repeated section. A key before any section, a line without '=' and a ';'
    // line are not readable. A header keeps only the trimmed name inside its brackets, so '[
    // Second ] trailing text' opens Second. An unclosed '[Unterminated' still opens a section of
    // that name.
    ini.parse(
        "\xEF\xBB\xBF"
        "orphan=before any section\r\n"
        "[First]\r\n"
        "  Name =  spaced value \t\r\n"
        "Empty=\n"
        "; hidden=comment\n"
        "not a key line\n"
        "Url=http://host/?a=b\n"
        "Name=second of the same name\n"
        "[ Second ] trailing text\n"
        "Key=2\n"
        "[first]\n"
        "Late=in a repeated section\n"
        "[Unterminated\n"
        "k=v");
    // Name appears twice in First, and 'spaced value' shows that the first occurrence wins, with
    // its surrounding blanks and tab trimmed.
    const struct {
        const char* section;
        const char* key;
        std::optional<std::string> expected;
    } cases[] = {
        {"First", "Name", "spaced value"},
        {"FIRST", "name", "spaced value"},  // names match without regard to case
        {"First", "Empty", ""},             // present but empty is not absent
        {"First", "Url", "http://host/?a=b"},
        {"First", "hidden", std::nullopt},
        {"First", "; hidden", std::nullopt},
        {"First", "Missing", std::nullopt},
        {"Second", "Key", "2"},
        {"First", "Late", std::nullopt},  // only the first section of a name counts
        {"Unterminated", "k", "v"},
        {"", "orphan", std::nullopt},
        {"Nowhere", "Key", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ini.get(c.section, c.key), c.expected) << c.section << "." << c.key;
    }
}

TEST(IniFileTest, SetKeepsEveryOtherLineAndAppendsWhereTheSectionEnds)
{
    IniFile ini;
    // The ';' after 'KEY = old' is kept as part of the value, so set has to replace the whole
    // value while leaving comments, blank lines and other keys where they are.
    ini.parse(
        "; settings\n"
        "[A]\n"
        "KEY = old  ; not a comment\n"
        "other=1\n"
        "\n"
        "; about B\n"
        "[B]\n"
        "; nothing here yet\n");
    EXPECT_EQ(ini.get("A", "KEY"), "old  ; not a comment");  // no comments after a value
    EXPECT_TRUE(ini.set("a", "key", "new"));    // in place, keeping the file's spelling
    EXPECT_TRUE(ini.set("A", "Added", "x"));    // after the last key of A
    EXPECT_TRUE(ini.set("B", "First", "y"));    // section without keys: after its header
    EXPECT_TRUE(ini.set("C", "Fresh", "z"));    // new section at the end
    // A line break would split one entry into two lines, so CR and LF each become a space, giving
    // 'two  lines' with two spaces.
    EXPECT_TRUE(ini.set("C", "Broken", "two\r\nlines"));
    // First lands right after the [B] header and before B's comment. A new section is separated
    // from the earlier text by one empty line.
    EXPECT_EQ(ini.text(),
              "; settings\n"
              "[A]\n"
              "KEY=new\n"
              "other=1\n"
              "Added=x\n"
              "\n"
              "; about B\n"
              "[B]\n"
              "First=y\n"
              "; nothing here yet\n"
              "\n"
              "[C]\n"
              "Fresh=z\n"
              "Broken=two  lines\n");
    EXPECT_EQ(ini.get("A", "key"), "new");
    EXPECT_EQ(ini.get("C", "broken"), "two  lines");
}

TEST(IniFileTest, SetRefusesNamesThatCannotBeReadBack)
{
    IniFile ini;
    // Each name holds something the parser would trim, end a header at, split a key at, or read as
    // a comment or a line break, so it could not be read back under the same name. Every one is
    // refused, and nothing is added to the text.
    const struct {
        const char* section;
        const char* key;
    } cases[] = {
        {"", "k"}, {"S", ""}, {" S", "k"}, {"S", "k "}, {"S]", "k"},
        {"S", "a=b"}, {"S", "[k"}, {"S", ";k"}, {"S\n", "k"}, {"S", "k\r"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ini.set(c.section, c.key, "v")) << c.section << "." << c.key;
    }
    EXPECT_EQ(ini.text(), "");
}

TEST(IniFileTest, LoadTellsMissingFromUnreadable)
{
    TempFolder folder;
    IniFile ini;
    ini.parse("[S]\nk=v\n");
    // A missing file counts as a successful load of an empty document, so the earlier [S] content
    // is dropped rather than kept.
    EXPECT_TRUE(ini.load(folder.file("missing.ini")));
    EXPECT_EQ(ini.text(), "");

    ini.parse("[S]\nk=v\n");
    EXPECT_FALSE(ini.load(folder.path()));  // a folder cannot be read as a file
    // A failed load also discards what was parsed before it.
    EXPECT_EQ(ini.get("S", "k"), std::nullopt);
}

TEST(IniFileTest, SaveReplacesAtomicallyAndKeepsPermissions)
{
    TempFolder folder;
    const std::string path = folder.file("settings.ini");

    // writeValue creates the file when it is absent, and the new file's mode must be exactly 0600.
    ASSERT_TRUE(IniFile::writeValue(path, "S", "k", "v1"));
    struct stat created {};
    ASSERT_EQ(::stat(path.c_str(), &created), 0);
    EXPECT_EQ(created.st_mode & 0777, 0600u) << "a new file is private to the user";

    // Setting 0640 and rewriting the file with CRLF endings lets the next write show three things:
    // the existing mode carries over to the replacement, lines are rewritten with LF only, and
    // section and key match without regard to case.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    writeWholeFile(path, "# kept\r\n[S]\r\nk=v1\r\n");
    ASSERT_TRUE(IniFile::writeValue(path, "s", "K", "v2"));
    EXPECT_EQ(readWholeFile(path), "# kept\n[S]\nk=v2\n");
    EXPECT_EQ(IniFile::readValue(path, "S", "k"), "v2");
    struct stat replaced {};
    ASSERT_EQ(::stat(path.c_str(), &replaced), 0);
    EXPECT_EQ(replaced.st_mode & 0777, 0640u);

    // Only the file itself is left: no temporary file stays behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u);

    // writeValue fails when the parent folder does not exist. readValue on an absent file gives
    // nullopt, not an empty string.
    EXPECT_FALSE(IniFile::writeValue(folder.file("no/such/folder.ini"), "S", "k", "v"));
    EXPECT_EQ(IniFile::readValue(folder.file("absent.ini"), "S", "k"), std::nullopt);
}

}  // namespace
}  // namespace velmora
