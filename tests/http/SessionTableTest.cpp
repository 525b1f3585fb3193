/*
 * Tests SessionTable against a clock the test controls. A session is created under an id with a
 * timeout in seconds, and findSession keeps it alive while it is used within that timeout and
 * removes it once it has been idle longer. claimSession ties a session to an identity, and
 * endSession ends a session only for that identity. A session keeps text values and shared objects
 * apart. New ids are SecureRandom codes, creating a session sweeps expired ones, and the last test
 * runs creation and lookup from several threads.
 */
#include "http/SecureRandom.h"
#include "http/SessionTable.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace velmora {
namespace {

// Gives the test an Object subtype it can store and get back with dynamic_pointer_cast.
struct CachedResult final : SessionTable::Object {
    explicit CachedResult(std::string q) : query(std::move(q)) {}
    std::string query;
};

class SessionTableTest : public ::testing::Test {
protected:
    // Tests move this value forward to pass time without sleeping, and the table reads it through
    // the lambda below.
    std::int64_t m_now = 1'700'000'000;
    SessionTable m_table{[this] { return m_now; }};
};

// Each lookup 50 seconds apart restarts the idle period, so the session outlives 1000 seconds on a
// 60-second timeout. It expires only when idle time exceeds the timeout: after 60 idle seconds it
// is found, after 61 it is not.
TEST_F(SessionTableTest, UseWithinTheTimeoutKeepsASessionAliveIndefinitely)
{
    m_table.createSession("web", 60);
    for (int i = 0; i < 20; ++i) {
        m_now += 50;
        ASSERT_NE(m_table.findSession("web"), nullptr) << "after " << i + 1 << " uses";
    }
    m_now += 60;  // idle exactly the timeout: still alive
    ASSERT_NE(m_table.findSession("web"), nullptr);
    m_now += 61;
    EXPECT_EQ(m_table.findSession("web"), nullptr);
    EXPECT_EQ(m_table.size(), 0u) << "the expired session is removed by the lookup";
}

// With a timeout of 0, the session is found in the same second and is gone one second later.
TEST_F(SessionTableTest, TimeoutZeroLastsOnlyTheSecondOfLastUse)
{
    m_table.createSession("s", 0);
    EXPECT_NE(m_table.findSession("s"), nullptr);
    m_now += 1;
    EXPECT_EQ(m_table.findSession("s"), nullptr);
}

// Creating an existing id again replaces the whole session. The timeout of 100 keeps it alive at
// 50 seconds, where 10 would have expired it, and the old values are gone.
TEST_F(SessionTableTest, RegisteringAnIdAgainReplacesSessionValuesAndTimeout)
{
    auto first = m_table.createSession("s", 10);
    first->setValue("account", "old");
    m_table.createSession("s", 100)->setValue("other", "x");
    m_now += 50;
    const auto found = m_table.findSession("s");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->timeout(), 100);
    EXPECT_EQ(found->value("account"), std::nullopt);
    EXPECT_EQ(m_table.size(), 1u);
    // Whoever still holds the replaced session can keep using it.
    EXPECT_EQ(first->value("account"), "old");
}

// endSession succeeds only for an id that exists, has not expired, and was claimed by the same
// identity. An unclaimed session cannot be ended this way.
TEST_F(SessionTableTest, AnIdentityEndsOnlyItsOwnSessions)
{
    std::shared_ptr<SessionTable::Session> session;
    ASSERT_EQ(m_table.claimSession("mine", 60, "account", session), SessionTable::Claim::Registered);
    ASSERT_EQ(m_table.claimSession("theirs", 60, "share", session), SessionTable::Claim::Registered);
    m_table.createSession("unclaimed", 60);

    EXPECT_FALSE(m_table.endSession("theirs", "account"));
    EXPECT_FALSE(m_table.endSession("unclaimed", "account"));
    EXPECT_FALSE(m_table.endSession("unknown", "account"));
    EXPECT_TRUE(m_table.endSession("mine", "account"));
    EXPECT_EQ(m_table.findSession("mine"), nullptr);
    EXPECT_FALSE(m_table.endSession("mine", "account"));
    EXPECT_NE(m_table.findSession("theirs"), nullptr);
    EXPECT_NE(m_table.findSession("unclaimed"), nullptr);

    // An expired session is gone already, whoever asks.
    m_now += 61;
    // The look at "theirs" removes that expired session, while "unclaimed", expired too, still
    // counts in the size until something sweeps it.
    EXPECT_FALSE(m_table.endSession("theirs", "account"));
    EXPECT_EQ(m_table.size(), 1u);
}

// The session created under an empty id is still usable by its caller, but it is never stored.
TEST_F(SessionTableTest, EmptyIdIsNeverRegisteredNorFound)
{
    m_table.createSession("", 300)->setValue("account", "a");
    EXPECT_EQ(m_table.size(), 0u);
    EXPECT_EQ(m_table.findSession(""), nullptr);
    EXPECT_EQ(m_table.findSession("x"), nullptr);
}

// A text value and an object under the same name do not see each other. Replacing an object leaves
// earlier holders with the instance they fetched.
TEST_F(SessionTableTest, TextAndObjectValuesAreKeptApart)
{
    auto session = m_table.createSession("s", 300);
    session->setValue("account", "me");
    session->setObject("sresult", std::make_shared<CachedResult>("q1"));
    EXPECT_EQ(session->value("account"), "me");
    EXPECT_EQ(session->value("sresult"), std::nullopt);
    EXPECT_EQ(session->object("account"), nullptr);

    const auto held = std::dynamic_pointer_cast<const CachedResult>(session->object("sresult"));
    ASSERT_NE(held, nullptr);
    session->setObject("sresult", std::make_shared<CachedResult>("q2"));
    EXPECT_EQ(held->query, "q1") << "a reader keeps the object it fetched";
    EXPECT_EQ(std::dynamic_pointer_cast<const CachedResult>(session->object("sresult"))->query, "q2");
}

// findSession returns the very pointer that was created, not a copy.
TEST_F(SessionTableTest, NewIdsAreUnguessableCodesThatCanBeFound)
{
    const auto a = m_table.createSessionWithNewId(300);
    const auto b = m_table.createSessionWithNewId(300);
    EXPECT_NE(a->id(), b->id());
    for (const auto& session : {a, b}) {
        EXPECT_EQ(session->id().size(), SessionTable::kNewIdLength);
        EXPECT_EQ(session->id().find_first_not_of(SecureRandom::kCodeAlphabet), std::string::npos);
        EXPECT_EQ(m_table.findSession(session->id()), session);
    }
}

// The 50 sessions with a 10-second timeout are idle for 120 seconds, so creating "new" sweeps them
// all and leaves only "kept" and "new".
TEST_F(SessionTableTest, RegisteringSweepsSessionsNobodyAsksForAgain)
{
    for (int i = 0; i < 50; ++i)
        m_table.createSession("gone" + std::to_string(i), 10);
    m_table.createSession("kept", 1000);
    m_now += 120;
    m_table.createSession("new", 10);
    EXPECT_EQ(m_table.size(), 2u);
    EXPECT_NE(m_table.findSession("kept"), nullptr);
}

// Uses the real clock, and the 60-second timeout outlasts the run. Because 3 and 8 share no
// factor, each id s0 to s7 is created by some iteration, which gives the final size of 8. Only
// createSession writes "account", always equal to the id.
TEST(SessionTableConcurrency, ParallelRegistrationsLookupsAndValues)
{
    SessionTable table;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&table, t] {
            for (int i = 0; i < 2000; ++i) {
                const std::string id = "s" + std::to_string(i % 8);
                if ((i + t) % 3 == 0)
                    table.createSession(id, 60)->setValue("account", id);
                else if (auto session = table.findSession(id))
                    session->setValue("n", std::to_string(i));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(table.size(), 8u);
    EXPECT_EQ(table.findSession("s3")->value("account"), "s3");
}

}  // namespace
}  // namespace velmora
