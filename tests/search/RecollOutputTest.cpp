/*
 * Checks RecollOutput::parse on captured recollq answers read from fixture files and on inline
 * text, and checks parseHeadLine on single lines. parse gives no value when the text has no
 * result-count line; otherwise it gives a list of records with url, MIME type, snippets, text and
 * named fields. field gives empty text when a record has no value under that name. The @ROOT@
 * marker in the fixtures stays as it is here and is compared literally.
 */
#include "search/RecollOutput.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Reads a fixture from the source tree through the VELMORA_SOURCE_DIR macro, so the result does
// not depend on the working directory.
std::string fixture(const std::string& name)
{
    return testing::readFile(std::string(VELMORA_SOURCE_DIR) + "/tests/search/fixtures/" + name);
}

TEST(RecollOutput, FileAnswerKeepsDecodedUrlsArchiveMembersAndSplitFields)
{
    const auto records = RecollOutput::parse(fixture("files.out"));
    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->size(), 5u);

    // The head line's url is percent-encoded, so "%" and non-ASCII names come back exactly.
    EXPECT_EQ((*records)[0].url, "file://@ROOT@/files/100% \xC3\xBCn\xC3\xAF" "code.txt");
    EXPECT_EQ((*records)[0].mimeType, "text/plain");
    EXPECT_EQ((*records)[0].snippets, std::vector<std::string>{"zebra percent"});
    // The field keeps its text exactly as written, leading zero included; parse does not turn it
    // into a number.
    EXPECT_EQ((*records)[0].field("fmtime"), "01797124536");
    EXPECT_EQ((*records)[0].field("title"), "");
    EXPECT_EQ((*records)[0].text, "");

    // A member of an archive names the archive with its inner path.
    EXPECT_EQ((*records)[2].url, "file://@ROOT@/files/archive.zip");
    // The inner path of the member is kept in the ipath field, apart from the url.
    EXPECT_EQ((*records)[2].field("ipath"), "inner.txt");

    // A name with a line break splits its field lines; the parts stay one value.
    EXPECT_EQ((*records)[3].field("rcludi"), "@ROOT@/files/line\nbreak.txt|");
    EXPECT_EQ((*records)[3].field("fbytes"), "34");

    EXPECT_EQ((*records)[4].url, "file://@ROOT@/files/sub/b c.txt");
    EXPECT_EQ((*records)[4].snippets, std::vector<std::string>{"zebra \xC3\xA9 caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"});
}

TEST(RecollOutput, MailAnswerCarriesHeadersAndTheWholeText)
{
    const auto records = RecollOutput::parse(fixture("mail.out"));
    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->size(), 2u);
    const auto& first = (*records)[0];
    EXPECT_EQ(first.mimeType, "message/rfc822");
    // The message id keeps its angle brackets at this level; turning it into an id is left to the
    // search layer.
    EXPECT_EQ(first.field("msgid"), "<msg1@example.com>");
    EXPECT_EQ(first.field("replyto"), "replies@example.com");
    EXPECT_EQ(first.field("author"), "Alice Sender <alice@example.com>");
    // A snippet can start in the middle of a header line, as here with the tail of the Date value.
    EXPECT_EQ(first.snippets, std::vector<std::string>{"10:20:00 +0000 Giraffe report The giraffe stands tall in the"});
    EXPECT_EQ(first.text, "From: Alice Sender <alice@example.com>\n"
                          "To: Bob <bob@example.com>\n"
                          "Date: Tue, 14 Nov 2023 10:20:00 +0000\n"
                          "Subject: Giraffe report\n"
                          "\n"
                          "The giraffe stands tall in the field.\n"
                          "\n"
                          "[Attachment text/plain: notes.txt]");
    const auto& second = (*records)[1];
    EXPECT_EQ(second.field("msgid"), "");
    EXPECT_EQ(second.field("replyto"), "");
    EXPECT_EQ(second.field("title"), "Deuxi\xC3\xA8me girafe giraffe");
    EXPECT_EQ(second.text.substr(second.text.rfind('\n') + 1),
              "Another giraffe note, without reply-to or message id: caf\xC3\xA9.");
}

TEST(RecollOutput, AnswersWithoutResultLineAreRefusalsAndOddBytesAreRepaired)
{
    // What recollq prints when it cannot open the index is no answer at all.
    EXPECT_FALSE(RecollOutput::parse("").has_value());
    EXPECT_FALSE(RecollOutput::parse("Cant open database in /x/xapiandb reason: Couldn't stat\n").has_value());

    // A result-count line of zero is a valid answer with no records. This is unlike the refusals
    // above, so callers can tell an empty result from a missing index.
    const auto none = RecollOutput::parse("Recoll query: Query(nothing)\n0 results\n");
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());

    // Invalid UTF-8 in a field becomes U+FFFD; a last line without its end still counts.
    const auto odd = RecollOutput::parse("1 results\ntext/plain\t[file:///a/b.txt]\t[b]\t3\tbytes\t\n"
                                         "title = bad \xFF byte\nfilename = b.txt");
    ASSERT_TRUE(odd.has_value());
    ASSERT_EQ(odd->size(), 1u);
    // The lone 0xFF byte is no valid UTF-8, so it becomes the three bytes EF BF BD of U+FFFD and
    // the rest of the title is kept.
    EXPECT_EQ((*odd)[0].field("title"), "bad \xEF\xBF\xBD byte");
    // filename is the last line and has no line end, yet it is still read as a field.
    EXPECT_EQ((*odd)[0].field("filename"), "b.txt");
}

TEST(RecollOutput, HeadLines)
{
    struct Case {
        const char* line;
        bool head;
        const char* url;
    };
    // A head line needs a MIME type, a bracketed percent-encoded url, a bracketed name, a numeric
    // size, the word bytes and a closing tab. The rejected lines each break one part: text before
    // the type, a non-numeric size, no closing tab, a bad percent escape, or a bare word. The
    // second line shows that a bracket-closed extra field does not end the url early.
    const Case cases[] = {
        {"text/plain\t[file:///a/b%20c.txt]\t[b c.txt]\t25\tbytes\t", true, "file:///a/b c.txt"},
        // A title may hold anything, even what ends the url.
        {"text/html\t[file:///a.html]\t[x]\t[y]\t7\tbytes\t", true, "file:///a.html"},
        {"message/rfc822\t[file:///m/cur/1:2,S]\t[]\t0\tbytes\t", true, "file:///m/cur/1:2,S"},
        {"title = text/plain\t[file:///a]\t[b]\t1\tbytes\t", false, ""},
        {"text/plain\t[file:///a]\t[b]\tmany\tbytes\t", false, ""},
        {"text/plain\t[file:///a]\t[b]\t1\tbytes", false, ""},
        {"text/plain\t[file:///a%zz]\t[b]\t1\tbytes\t", false, ""},
        {"SNIPPETS", false, ""},
    };
    for (const Case& c : cases) {
        std::string type;
        std::string url;
        // The url is compared only for accepted lines.
        EXPECT_EQ(RecollOutput::parseHeadLine(c.line, type, url), c.head) << c.line;
        if (c.head) {
            EXPECT_EQ(url, c.url) << c.line;
        }
    }
}

}  // namespace
}  // namespace velmora
