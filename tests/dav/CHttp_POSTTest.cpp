/*
 * Tests POST to a storage folder: multipart uploads that store each file part in the folder, and
 * url-encoded forms that delete named entries. UploadExchange feeds raw request bytes in the given
 * pieces. It then reports the handler's status, the bytes sent back and the folder's entries. The
 * tests check that parsing does not depend on how reads split the body, that names are cut to one
 * component, that broken or unauthenticated uploads leave existing files as they were, and how the
 * boundary is read from Content-Type.
 */
#include "dav/DavTestSupport.h"

#include "core/AccessLogger.h"
#include "http/UploadProgressTable.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace velmora {
namespace {

using davtest::UploadExchange;
using testing::readFile;
using testing::writeFile;

const std::string kAuthorization = testing::Exchange::accountAuthorization();
const std::string kBoundary = "----FormBoundary7MA4YWxkTrZu0gW";

// The CR LF after the content belongs to the next delimiter, so the stored file must not include
// it.
std::string filePart(const std::string& fileName, const std::string& content)
{
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
}

// The closing delimiter ends with "--", which ends the multipart body.
std::string closing()
{
    return "--" + kBoundary + "--\r\n";
}

// Credentials must be empty or whole header lines ending in CR LF, because the CR LF appended
// after them closes the header block.
std::string postHead(const std::string& target, const std::string& contentType, std::size_t length,
                     const std::string& credentials = kAuthorization)
{
    return "POST " + target + " HTTP/1.1\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n" + credentials + "\r\n";
}

std::string uploadHead(std::size_t length)
{
    return postHead("/node/MyStorage/", "multipart/form-data; boundary=" + kBoundary, length);
}

// Contents that look like delimiters or end in CR LF, with a zero byte: only the CR LF
// that belongs to the delimiter may be cut off.
const std::string kFirstContent = "one\r\n--" + kBoundary.substr(0, 10) + "\r\n" + std::string(1, '\0') + "x\r\n";
const std::string kSecondContent = "two\r\n\r\n";

// The body is split at every byte into two reads, and is then sent one byte per read. Before each
// run the progress entry is set to 50, so a 100 afterwards must come from that run. Both files are
// removed after each run so the next one starts from an empty folder.
TEST(CHttp_POST, TwoFilesAreStoredWhereverTheReadsSplitTheBody)
{
    UploadExchange exchange;
    const std::string body = filePart("first.bin", kFirstContent) + filePart("second.txt", kSecondContent) + closing();
    const std::string head = uploadHead(body.size());
    // The progress key is the stored path of the upload's first file with ".progb" appended.
    const std::string progressKey = exchange.file("first.bin") + ".progb";

    std::vector<std::deque<std::string>> deliveries;
    for (std::size_t split = 1; split < body.size(); ++split)
        deliveries.push_back({head, body.substr(0, split), body.substr(split)});
    std::deque<std::string> byteByByte{head};
    for (char byte : body)
        byteByByte.emplace_back(1, byte);
    deliveries.push_back(byteByByte);

    for (std::size_t index = 0; index < deliveries.size(); ++index) {
        UploadProgressTable::instance().setUploadProgress(progressKey, 50);
        const std::string sent = exchange.run(deliveries[index]);
        ASSERT_EQ(exchange.handlerStatus(), 200) << "delivery " << index;
        ASSERT_EQ(readFile(exchange.file("first.bin")), kFirstContent) << "delivery " << index;
        ASSERT_EQ(readFile(exchange.file("second.txt")), kSecondContent) << "delivery " << index;
        ASSERT_EQ(exchange.entries(), (std::vector<std::string>{"first.bin", "second.txt"})) << "delivery " << index;
        // The upload reported its end under its first file's key.
        ASSERT_EQ(UploadProgressTable::instance().getUploadProgress(progressKey), 100) << "delivery " << index;
        // A successful upload is answered with the folder's listing.
        ASSERT_NE(sent.find("listing"), std::string::npos);
        std::filesystem::remove(exchange.file("first.bin"));
        std::filesystem::remove(exchange.file("second.txt"));
    }
}

// Both '/' and '\\' split components, and only the last component is kept. A last component of
// "..", "." or one of the reserved names gets 403 and stores nothing.
TEST(CHttp_POST, FileNamesAreReducedToOneComponentInsideTheFolder)
{
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\Users\\me\\Documents\\report.txt", "report.txt"},
        {"../escape.txt", "escape.txt"},
        {"photos/2024/..\\..\\up.txt", "up.txt"},
        {"..", ""},
        {"a/b/..", ""},
        {"folder\\.", ""},
        // Desktop bookkeeping files are never stored, and the property store's file is not
        // a client's to write.
        {"C:\\x\\.DS_Store", ""},
        {"._dav-properties", ""},
    };
    for (const auto& [sent, stored] : cases) {
        UploadExchange exchange;
        const std::string body = filePart(sent, "content") + closing();
        exchange.run({uploadHead(body.size()) + body});
        if (stored.empty()) {
            EXPECT_EQ(exchange.handlerStatus(), 403) << sent;
            EXPECT_TRUE(exchange.entries().empty()) << sent;
        } else {
            EXPECT_EQ(exchange.handlerStatus(), 200) << sent;
            EXPECT_EQ(exchange.entries(), std::vector<std::string>{stored}) << sent;
        }
        // Nothing beside the mapped folders.
        for (const auto& [folder, count] : {std::pair{exchange.temp.path(), 2}, std::pair{exchange.rootDir, 2}})
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()),
                      count)
                << sent;
    }
}

// The comment part has no filename, so the upload stops there with 500. The file stored before it
// stays, and later.txt is never reached.
TEST(CHttp_POST, PartWithoutFileNameEndsTheUploadKeepingEarlierFiles)
{
    UploadExchange exchange;
    const std::string body = filePart("kept.txt", "kept") + "--" + kBoundary +
                             "\r\nContent-Disposition: form-data; name=\"comment\"\r\n\r\nhello\r\n" +
                             filePart("later.txt", "later") + closing();
    exchange.run({uploadHead(body.size()) + body});
    EXPECT_EQ(exchange.handlerStatus(), 500);
    EXPECT_EQ(exchange.entries(), std::vector<std::string>{"kept.txt"});
}

// The body breaks off inside the second file's content. The first file is complete, and the old
// second file keeps its content because the partial one never replaces it.
TEST(CHttp_POST, InterruptedBodyLeavesNoPartialFile)
{
    UploadExchange exchange;
    writeFile(exchange.file("second.txt"), "OLD");
    const std::string body = filePart("first.txt", "complete") + filePart("second.txt", "this one breaks off") + closing();
    const std::size_t cut = body.find("breaks");
    const std::string sent = exchange.run({uploadHead(body.size()) + body.substr(0, cut)});
    EXPECT_EQ(exchange.handlerStatus(), 400);
    EXPECT_EQ(readFile(exchange.file("first.txt")), "complete");
    EXPECT_EQ(readFile(exchange.file("second.txt")), "OLD");
    EXPECT_EQ(exchange.entries(), (std::vector<std::string>{"first.txt", "second.txt"}));
}

// Without the Authorization line the upload gets 401 and nothing is stored.
TEST(CHttp_POST, UploadWithoutCredentialsStoresNothing)
{
    UploadExchange exchange;
    const std::string body = filePart("a.txt", "a") + closing();
    exchange.run({postHead("/node/MyStorage/", "multipart/form-data; boundary=" + kBoundary, body.size(), "") + body});
    EXPECT_EQ(exchange.handlerStatus(), 401);
    EXPECT_TRUE(exchange.entries().empty());
}

TEST(CHttp_POST, BodiesOfOtherClientsAreUnderstood)
{
    // A quoted boundary, a preamble, blanks after a delimiter, a part head in other letter
    // case, an epilogue, and the whole body sent chunked.
    UploadExchange exchange;
    const std::string body = "This is the preamble.\r\n--" + kBoundary + "  \r\ncontent-disposition: form-data; name=f; FILENAME='x.txt'\r\n\r\nxx\r\n" +
                             closing() + "epilogue";
    std::string chunked;
    // Each chunk has at most 7 bytes, and its size is written in hex, so 8 chars hold "7\r\n" with
    // room to spare. The last piece may be shorter, and a zero-size chunk ends the body.
    for (std::size_t at = 0; at < body.size(); at += 7) {
        const std::string piece = body.substr(at, 7);
        char size[8];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        chunked += size + piece + "\r\n";
    }
    chunked += "0\r\n\r\n";
    const std::string sent = exchange.run({"POST /node/MyStorage/ HTTP/1.1\r\nConnection: keep-alive\r\n"
                                           "Content-Type: multipart/form-data; boundary=\"" + kBoundary + "\"\r\n" +
                                           "Transfer-Encoding: chunked\r\n" + kAuthorization + "\r\n" + chunked +
                                           "GET /node/MyStorage/ HTTP/1.1\r\n\r\n"});
    EXPECT_EQ(exchange.handlerStatus(), 200);
    EXPECT_EQ(readFile(exchange.file("x.txt")), "xx");
    // Both the upload and the request after it were answered on the kept connection.
    EXPECT_NE(sent.find("listing"), sent.rfind("listing")) << sent;
}

// Only eid fields are read. '+' decodes to a space and %26 to '&', so the second eid names "b
// c&d.txt". Names that lead outside the folder, "..", and the subfolder are left alone. The log
// must hold exactly one line for each of the two files deleted.
TEST(CHttp_POST, FormDeleteRemovesNamedFilesOnlyInsideTheFolder)
{
    UploadExchange exchange;
    testing::TempDir logFolder;
    writeFile(exchange.file("a.txt"), "a");
    writeFile(exchange.file("b c&d.txt"), "b");
    writeFile(exchange.file("stay.txt"), "s");
    writeFile(exchange.temp.file("outside.txt"), "o");
    std::filesystem::create_directory(exchange.file("sub"));

    const std::string form = "eid=a.txt&eid=b+c%26d.txt&eid=..%2Foutside.txt&eid=..&eid=sub&other=stay.txt";
    AccessLogger::instance().open(logFolder.file("access.log"));
    exchange.run({postHead("/node/MyStorage/", "application/x-www-form-urlencoded", form.size()) + form});
    AccessLogger::instance().close();

    EXPECT_EQ(exchange.handlerStatus(), 200);
    EXPECT_EQ(exchange.entries(), (std::vector<std::string>{"stay.txt", "sub"}));
    EXPECT_TRUE(std::filesystem::exists(exchange.temp.file("outside.txt")));
    const std::string log = readFile(logFolder.file("access.log"));
    EXPECT_NE(log.find("[Deleted] " + exchange.file("a.txt")), std::string::npos) << log;
    EXPECT_NE(log.find("[Deleted] " + exchange.file("b c&d.txt")), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

// The parameter name matches in any case, surrounding quotes are removed, and later parameters are
// ignored. Without a boundary parameter the result is empty.
TEST(CHttp_POST, BoundaryParameterIsReadAsClientsWriteIt)
{
    const std::pair<std::string, std::string> cases[] = {
        {"multipart/form-data; boundary=abc", "abc"},
        {"multipart/form-data; boundary=\"a b:c\"", "a b:c"},
        {"multipart/form-data; Boundary=abc; charset=utf-8", "abc"},
        {"multipart/form-data", ""},
    };
    for (const auto& [contentType, boundary] : cases)
        EXPECT_EQ(multipartBoundary(contentType), boundary) << contentType;
}

}  // namespace
}  // namespace velmora
