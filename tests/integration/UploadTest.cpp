// Uploads through curl and raw sockets against the real server.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <thread>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

// Fills size bytes from a Mersenne Twister seeded with seed, keeping the low eight bits of each
// draw, so the same seed always gives the same content and a test can rebuild the bytes it expects
// to find on disk.
std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

// Each test gets a fresh temporary folder and its own server process: SetUp prepares the profile
// in that folder before the server starts there, and m_storage is the folder on disk behind the
// /node/MyStorage URLs, where tests put files and check them directly.
class UploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        prepareProfile(m_dir.path());
        m_server = std::make_unique<ServerProcess>(m_dir.path());
        m_storage = m_dir.path() + "/RootDir/MyStorage";
    }
    // Builds a loopback URL on whatever port the running server reports; path is appended as
    // given, so "/" names the storage folder itself.
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_server->port()) + "/node/MyStorage" + path;
    }
    // Credentials in the user:password form that curl's -u option takes; auth() gives the same
    // pair as a whole header line, CRLF included, for requests written by hand.
    static std::string account() { return std::string(ServerProcess::kAccount) + ":" + ServerProcess::kPassword; }
    std::string auth() const
    {
        return "Authorization: " + basicCredentials(ServerProcess::kAccount, ServerProcess::kPassword) + "\r\n";
    }

    TempDir m_dir;
    std::unique_ptr<ServerProcess> m_server;
    std::string m_storage;
};

// The first file ends in a CRLF and a dashed line that looks like a delimiter but is not the real
// boundary, and the second part's filename is replaced with non-ASCII text and a space, so both
// the multipart parser and the name handling are exercised.
TEST_F(UploadTest, MultipartFormWithTwoFilesArrivesByteForByte)
{
    const std::string first = randomBytes(300000, 1) + "\r\n--not-a-boundary\r\n";
    const std::string second = randomBytes(1234, 2);
    writeFile(m_dir.file("first.bin"), first);
    writeFile(m_dir.file("second.bin"), second);
    const CurlResult result = runCurl({"-u", account(), "-F", "a=@" + m_dir.file("first.bin"),
                                       "-F", "b=@" + m_dir.file("second.bin") + ";filename=日本 語.bin", url("/")});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.httpStatus, 200);  // the answer is what a GET of the folder gives
    EXPECT_EQ(readFile(m_storage + "/first.bin"), first);
    EXPECT_EQ(readFile(m_storage + "/日本 語.bin"), second);
    // The progress of the upload reads 100 once it is done.
    EXPECT_EQ(runCurl({"-u", account(), url("/first.bin.progb")}).body, "100");
}

TEST_F(UploadTest, LargeAndChunkedPutsAndTheirTimes)
{
    // 50 << 20 is 52,428,800 bytes; the comparisons use EXPECT_TRUE on == so that a mismatch does
    // not print both 50 MiB strings.
    const std::string big = randomBytes(50 << 20, 3);
    writeFile(m_dir.file("big.bin"), big);
    const CurlResult put = runCurl({"-u", account(), "-T", m_dir.file("big.bin"), url("/big.bin")});
    EXPECT_EQ(put.httpStatus, 201);
    EXPECT_TRUE(readFile(m_storage + "/big.bin") == big);

    const std::string small = randomBytes(100000, 4);
    writeFile(m_dir.file("small.bin"), small);
    // The chunked PUT also sends X-OC-Mtime, and the stat below checks that the stored file's
    // modification time became exactly that value.
    const CurlResult chunked = runCurl({"-u", account(), "-H", "Transfer-Encoding: chunked", "-H", "X-OC-Mtime: 1500000000",
                                        "-T", m_dir.file("small.bin"), url("/small.bin")});
    EXPECT_EQ(chunked.httpStatus, 201);
    EXPECT_TRUE(readFile(m_storage + "/small.bin") == small);
    struct stat status{};
    ASSERT_EQ(::stat((m_storage + "/small.bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_mtime, 1500000000);

    // Replacing keeps the name and answers 200.
    EXPECT_EQ(runCurl({"-u", account(), "-T", m_dir.file("small.bin"), url("/big.bin")}).httpStatus, 200);
    EXPECT_TRUE(readFile(m_storage + "/big.bin") == small);
}

TEST_F(UploadTest, PutCutOffHalfWayLeavesTheOldFileIntact)
{
    writeFile(m_storage + "/keep.txt", "OLD");
    {
        RawClient client(m_server->port());
        // The head promises 100000 bytes but only 50000 follow; the short sleep gives the server
        // time to start on the body before the client object is destroyed at the end of the block
        // and its connection closes.
        client.send("PUT /node/MyStorage/keep.txt HTTP/1.1\r\nContent-Length: 100000\r\n" + auth() + "\r\n"
                    + std::string(50000, 'x'));
        std::this_thread::sleep_for(100ms);
    }  // the client goes away half way
    // Waits for the server to notice the dropped connection, then checks that the old content is
    // still there and that no leftover entry with "upload" in its name remains in the folder.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(readFile(m_storage + "/keep.txt"), "OLD");
    for (const auto& entry : std::filesystem::directory_iterator(m_storage))
        EXPECT_EQ(entry.path().filename().string().find("upload"), std::string::npos) << entry.path();
}

TEST_F(UploadTest, BoundaryLandingAcrossTwoReadsIsFound)
{
    const std::string boundary = "----velmoraBoundary7MA4YWxkTrZu0gW";
    const std::string content = randomBytes(20000, 5);
    const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"split.bin\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
    RawClient client(m_server->port());
    const std::string head = "POST /node/MyStorage/ HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=" + boundary
                             + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + auth() + "\r\n";
    // Send the body in two pieces that cut the closing delimiter in half.
    const std::size_t cut = body.size() - boundary.size() / 2 - 4;
    // The boundary is 34 characters, so cut leaves 17 + 4 = 21 bytes for the second send: the last
    // 17 characters of the closing boundary and its trailing "--\r\n". The first send therefore
    // ends in the middle of the delimiter, and the 150 ms pause makes it likely the server sees
    // the two halves in separate reads.
    client.send(head + body.substr(0, cut));
    std::this_thread::sleep_for(150ms);
    client.send(body.substr(cut));
    const ParsedResponse answer = parseResponse(client.readResponse());
    // Characters 9 to 11 of the status line are the code, right after "HTTP/1.1 ".
    EXPECT_EQ(answer.statusLine.substr(9, 3), "200");
    EXPECT_TRUE(readFile(m_storage + "/split.bin") == content);
}

TEST_F(UploadTest, FormDeleteStaysInsideTheFolder)
{
    writeFile(m_storage + "/one.txt", "1");
    writeFile(m_storage + "/two.txt", "2");
    writeFile(m_dir.path() + "/RootDir/outside.txt", "keep");
    // Each eid field names an entry to delete from the posted folder; the third climbs out with
    // .., and the checks expect the two inside files gone and the file outside untouched.
    const CurlResult result = runCurl({"-u", account(), "--data", "eid=one.txt&eid=two.txt&eid=../outside.txt", url("/")});
    EXPECT_EQ(result.httpStatus, 200);
    EXPECT_FALSE(std::filesystem::exists(m_storage + "/one.txt"));
    EXPECT_FALSE(std::filesystem::exists(m_storage + "/two.txt"));
    EXPECT_EQ(readFile(m_dir.path() + "/RootDir/outside.txt"), "keep");
}

}  // namespace
}  // namespace velmora::testing
