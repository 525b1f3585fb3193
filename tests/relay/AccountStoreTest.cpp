/*
 * Checks the relay account file: create builds an account with its own salt and a pbkdf2-sha256
 * hash at the given iteration count, addToFile writes it while keeping the lines already there,
 * and load or parse read a file back into a store that finds accounts and node names. verify
 * checks a password against a found account. Adding and parsing both refuse a node name held by
 * another account, and parse reports malformed lines with the file name and line number.
 */
#include "relay/server/AccountStore.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace velmora::relay {
namespace {

using velmora::testing::TempDir;
using velmora::testing::readFile;
using velmora::testing::writeFile;

// Few iterations keep the test quick; the count travels in each line.
constexpr std::uint32_t kIterations = 1000;

TEST(AccountStoreTest, AddedAccountsLoadBackAndCheckTheirPasswords)
{
    TempDir dir;
    const std::string path = dir.file("accounts");
    writeFile(path, "# relay accounts\n");
    std::string error;
    ASSERT_TRUE(AccountStore::addToFile(path, *AccountStore::create("alice@example.com", "alice", "s3cret", kIterations), error)) << error;
    ASSERT_TRUE(AccountStore::addToFile(path, *AccountStore::create("bob", "bob-pc", "hunter2", kIterations), error)) << error;
    // A second add for the same account replaces its line: a new password and node.
    ASSERT_TRUE(AccountStore::addToFile(path, *AccountStore::create("bob", "bob-laptop", "changed", kIterations), error)) << error;

    struct stat info{};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The file holds password hashes, so only its owner may read or write it.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    EXPECT_TRUE(readFile(path).starts_with("# relay accounts\n"));

    const AccountsLoad load = AccountStore::load(path);
    ASSERT_TRUE(load.store) << load.error;
    EXPECT_EQ(load.store->size(), 2U);
    const Account* alice = load.store->find("alice@example.com");
    ASSERT_NE(alice, nullptr);
    EXPECT_EQ(alice->node, "alice");
    EXPECT_TRUE(AccountStore::verify(alice, "s3cret"));
    // The comparison is exact: a trailing space or an empty password fails.
    EXPECT_FALSE(AccountStore::verify(alice, "s3cret "));
    EXPECT_FALSE(AccountStore::verify(alice, ""));
    const Account* bob = load.store->find("bob");
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->node, "bob-laptop");
    EXPECT_TRUE(AccountStore::verify(bob, "changed"));
    EXPECT_FALSE(AccountStore::verify(bob, "hunter2"));
    EXPECT_FALSE(AccountStore::verify(nullptr, "anything"));
    EXPECT_TRUE(load.store->hasNode("bob-laptop"));
    // Replacing bob's line freed "bob-pc": only the node on an account's current line counts.
    EXPECT_FALSE(load.store->hasNode("bob-pc"));

    // The same password hashes differently for another account: the salt is per account.
    const Account again = *AccountStore::create("carol", "carol", "s3cret", kIterations);
    EXPECT_NE(again.hash, alice->hash);
}

TEST(AccountStoreTest, ANodeNameBelongsToOneAccount)
{
    TempDir dir;
    const std::string path = dir.file("accounts");
    std::string error;
    ASSERT_TRUE(AccountStore::addToFile(path, *AccountStore::create("alice", "home", "a", kIterations), error));
    // The same node name under another account is refused, and the error names the account that
    // holds it.
    EXPECT_FALSE(AccountStore::addToFile(path, *AccountStore::create("mallory", "home", "m", kIterations), error));
    EXPECT_NE(error.find("already belongs to account \"alice\""), std::string::npos) << error;

    const std::string line = readFile(path);
    const std::string mallory = line.substr(0, line.size() - 1);
    const AccountsLoad load = AccountStore::parse(line + "mallory" + mallory.substr(5) + "\n", "accounts");
    EXPECT_FALSE(load.store);
    EXPECT_NE(load.error.find("accounts:2: node \"home\" already belongs"), std::string::npos) << load.error;
}

TEST(AccountStoreTest, MalformedLinesAreRefusedWithTheirLineNumber)
{
    // Each case pairs one bad line with a word its error must contain: too few fields, another
    // hash scheme, an iteration count of 10, a two-byte hash, a salt that is not hexadecimal, and
    // a node name with a '/'.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"alice home\n", "expected"},
        {"alice home md5:1000:00112233445566:00\n", "pbkdf2-sha256"},
        {"alice home pbkdf2-sha256:10:0011223344556677:" + std::string(64, '0') + "\n", "iteration"},
        {"alice home pbkdf2-sha256:1000:0011223344556677:00ff\n", "hash"},
        {"alice home pbkdf2-sha256:1000:zz11223344556677:" + std::string(64, '0') + "\n", "salt"},
        {"alice ho/me pbkdf2-sha256:1000:0011223344556677:" + std::string(64, '0') + "\n", "invalid node name"},
    };
    for (const auto& [text, why] : cases) {
        const AccountsLoad load = AccountStore::parse("# comment\n\n" + text, "f");
        EXPECT_FALSE(load.store) << text;
        EXPECT_TRUE(load.error.starts_with("f:3: ")) << load.error;
        EXPECT_NE(load.error.find(why), std::string::npos) << load.error;
    }
}

}  // namespace
}  // namespace velmora::relay
