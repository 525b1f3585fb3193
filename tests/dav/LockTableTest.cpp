#include "dav/LockTable.h"

#include <gtest/gtest.h>

#include <cctype>

namespace velmora {
namespace {

struct FakeClock {
    std::int64_t now = 1000;
    LockTable::Clock clock()
    {
        return [this] { return now; };
    }
};

LockTable::Request lockOf(const std::string& path, LockScope scope, LockDepth depth, std::int64_t timeout = 600)
{
    LockTable::Request request;
    request.path = path;
    request.href = "/node/MyStorage" + path;
    request.scope = scope;
    request.depth = depth;
    request.timeoutSeconds = timeout;
    return request;
}

constexpr auto X = LockScope::Exclusive;
constexpr auto S = LockScope::Shared;
constexpr auto D0 = LockDepth::Zero;
constexpr auto Inf = LockDepth::Infinity;

TEST(LockTable, GrantsOrRefusesByScopeAndOverlap)
{
    struct Case {
        const char* held;
        LockScope heldScope;
        LockDepth heldDepth;
        const char* wanted;
        LockScope wantedScope;
        LockDepth wantedDepth;
        bool granted;
    };
    const Case cases[] = {
        {"/s/a.txt", X, D0, "/s/a.txt", S, D0, false},
        {"/s/a.txt", S, D0, "/s/a.txt", X, D0, false},
        {"/s/a.txt", S, D0, "/s/a.txt", S, D0, true},
        {"/s/a.txt", X, D0, "/s/b.txt", X, D0, true},
        // "/s/a.txt" must not be mistaken for a folder holding "/s/a.txt2".
        {"/s/a.txt", X, Inf, "/s/a.txt2", X, D0, true},
        {"/s/dir", X, Inf, "/s/dir/deep/f", S, D0, false},
        {"/s/dir", X, D0, "/s/dir/f", X, D0, true},
        {"/s/dir/f", S, D0, "/s/dir", X, Inf, false},
        {"/s/dir/f", S, D0, "/s/dir", S, Inf, true},
        {"/s/dir/f", X, D0, "/s/dir", X, D0, true},
        {"/s/dir", X, Inf, "/s/dir/", X, D0, false},
    };
    for (const Case& c : cases) {
        LockTable table;
        ASSERT_TRUE(table.acquire(lockOf(c.held, c.heldScope, c.heldDepth)));
        EXPECT_EQ(table.acquire(lockOf(c.wanted, c.wantedScope, c.wantedDepth)).has_value(), c.granted)
            << c.held << " then " << c.wanted;
    }
}

TEST(LockTable, TokensAreDistinctVersion4Uuids)
{
    LockTable table;
    const auto first = table.acquire(lockOf("/s/a", S, D0));
    const auto second = table.acquire(lockOf("/s/a", S, D0));
    ASSERT_TRUE(first && second);
    // "opaquelocktoken:" then xxxxxxxx-xxxx-4xxx-Yxxx-xxxxxxxxxxxx, lower-case hex, Y one of 8, 9, a, b.
    const std::string prefix = "opaquelocktoken:";
    ASSERT_TRUE(first->token.starts_with(prefix));
    const std::string uuid = first->token.substr(prefix.size());
    ASSERT_EQ(uuid.size(), 36u) << uuid;
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(uuid[i], '-') << uuid;
        else
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(uuid[i])) && !std::isupper(uuid[i])) << uuid;
    }
    EXPECT_EQ(uuid[14], '4') << uuid;
    EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
    EXPECT_NE(first->token, second->token);
}

TEST(LockTable, LocksExpireUnlessRefreshed)
{
    FakeClock time;
    LockTable table(time.clock());
    const auto kept = table.acquire(lockOf("/s/kept", X, D0, 60));
    const auto dropped = table.acquire(lockOf("/s/dropped", X, D0, 60));
    ASSERT_TRUE(kept && dropped);

    time.now += 50;
    const auto refreshed = table.refresh("/s/kept", kept->token, 60);
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(refreshed->secondsLeft, 60);
    EXPECT_EQ(table.locksCovering("/s/dropped").front().secondsLeft, 10);

    time.now += 10;
    EXPECT_TRUE(table.locksCovering("/s/dropped").empty());
    EXPECT_TRUE(table.acquire(lockOf("/s/dropped", X, D0)));
    EXPECT_FALSE(table.refresh("/s/dropped", dropped->token, 60));
    EXPECT_EQ(table.locksCovering("/s/kept").size(), 1u);
}

TEST(LockTable, RefreshAndReleaseNeedALockCoveringThePath)
{
    LockTable table;
    const auto folder = table.acquire(lockOf("/s/dir", X, Inf));
    const auto file = table.acquire(lockOf("/s/other", X, D0));
    ASSERT_TRUE(folder && file);
    EXPECT_TRUE(table.refresh("/s/dir/inner/f", folder->token, 60));
    EXPECT_FALSE(table.refresh("/s/dir", file->token, 60));
    EXPECT_FALSE(table.release("/s/dir", file->token));
    EXPECT_FALSE(table.release("/s/dir", "opaquelocktoken:unknown"));
    EXPECT_TRUE(table.release("/s/dir/f", folder->token));
    EXPECT_EQ(table.size(), 1u);
}

TEST(LockTable, WritesNeedATokenOfACoveringLock)
{
    LockTable table;
    const auto folder = table.acquire(lockOf("/s/dir", S, Inf));
    const auto second = table.acquire(lockOf("/s/dir", S, D0));
    const auto inner = table.acquire(lockOf("/s/free/locked", X, D0));
    ASSERT_TRUE(folder && second && inner);
    using Reach = LockTable::Reach;

    EXPECT_TRUE(table.blockingLock("/s/dir/f", {}, Reach::Resource));
    EXPECT_FALSE(table.blockingLock("/s/dir/f", {folder->token}, Reach::Resource));
    // Either holder of a shared lock may write.
    EXPECT_FALSE(table.blockingLock("/s/dir", {second->token}, Reach::Resource));
    EXPECT_FALSE(table.blockingLock("/s/dir/", {"opaquelocktoken:x", folder->token}, Reach::Resource));
    EXPECT_FALSE(table.blockingLock("/s/elsewhere", {}, Reach::Resource));

    // Removing a folder touches the locks held inside it.
    EXPECT_FALSE(table.blockingLock("/s/free", {}, Reach::Resource));
    const auto blocking = table.blockingLock("/s/free", {}, Reach::Tree);
    ASSERT_TRUE(blocking);
    EXPECT_EQ(blocking->token, inner->token);
    EXPECT_FALSE(table.blockingLock("/s/free", {inner->token}, Reach::Tree));
}

TEST(LockTable, ReleaseTreeDropsTheLocksOfARemovedResource)
{
    LockTable table;
    ASSERT_TRUE(table.acquire(lockOf("/s/dir", X, D0)));
    ASSERT_TRUE(table.acquire(lockOf("/s/dir/f", X, D0)));
    ASSERT_TRUE(table.acquire(lockOf("/s/dir2", X, D0)));
    table.releaseTree("/s/dir/");
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table.locksCovering("/s/dir2").size(), 1u);
}

TEST(LockTable, TimeoutHeaderIsBounded)
{
    const std::pair<const char*, std::int64_t> cases[] = {
        {"Second-30", 30},
        {"second-30", 30},
        {"Infinite", LockTable::kMaxTimeoutSeconds},
        {"Infinite, Second-4100000000", LockTable::kMaxTimeoutSeconds},
        {"Second-4100000000", LockTable::kMaxTimeoutSeconds},
        {"Second-0", 1},
        {"Second-abc, Second-90", 90},
        {"Minute-5", LockTable::kDefaultTimeoutSeconds},
        {"", LockTable::kDefaultTimeoutSeconds},
    };
    for (const auto& [header, seconds] : cases) {
        const std::string value = header;
        EXPECT_EQ(LockTable::timeoutFor(&value), seconds) << header;
    }
    EXPECT_EQ(LockTable::timeoutFor(nullptr), LockTable::kDefaultTimeoutSeconds);
}

}  // namespace
}  // namespace velmora
