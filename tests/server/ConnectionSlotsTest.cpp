// The slot table alone, over socket pairs: which connection makes room, and that busy ones never do.
#include "server/ConnectionSlots.h"
#include "server/TSocket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <thread>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

// One connection: the server's socket and the peer's end, which sees what the table does to it.
struct Connection {
    std::unique_ptr<TSocket> socket;
    int peer = -1;
    std::unique_ptr<ConnectionSlots::Slot> slot;

    Connection()
    {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        socket = std::make_unique<TSocket>(ends[0], 0);
        peer = ends[1];
    }
    ~Connection()
    {
        slot.reset();
        ::close(peer);
    }
    // True when the server's side was shut down: the peer reads the end of the stream.
    bool shutDown() const
    {
        char byte;
        return ::recv(peer, &byte, 1, MSG_DONTWAIT) == 0;
    }
};

ConnectionSlots::Outcome admit(ConnectionSlots& slots, Connection& connection)
{
    ConnectionSlots::Admission admission = slots.admit(*connection.socket);
    connection.slot = std::move(admission.slot);
    EXPECT_EQ(connection.slot == nullptr, admission.outcome == ConnectionSlots::Outcome::Refused);
    return admission.outcome;
}

TEST(ConnectionSlotsTest, FullTableShutsDownTheConnectionIdleLongest)
{
    ConnectionSlots slots(3);
    std::array<Connection, 5> connections;
    for (int index = 0; index < 3; ++index) {
        EXPECT_EQ(admit(slots, connections[index]), ConnectionSlots::Outcome::Free);
        std::this_thread::sleep_for(2ms);
    }
    // The first connection served a request since: the second has now been idle longest.
    connections[0].slot->requestStarted();
    connections[0].slot->requestFinished();

    EXPECT_EQ(admit(slots, connections[3]), ConnectionSlots::Outcome::MadeRoom);
    EXPECT_TRUE(connections[1].shutDown());
    EXPECT_FALSE(connections[0].shutDown());
    EXPECT_FALSE(connections[2].shutDown());
    EXPECT_EQ(slots.taken(), 3u);

    EXPECT_EQ(admit(slots, connections[4]), ConnectionSlots::Outcome::MadeRoom);
    EXPECT_TRUE(connections[2].shutDown());
    EXPECT_FALSE(connections[0].shutDown());

    // A shut-down connection that ends late gives back nothing it no longer holds.
    connections[1].slot.reset();
    EXPECT_EQ(slots.taken(), 3u);
    connections[0].slot.reset();
    EXPECT_EQ(slots.taken(), 2u);
}

TEST(ConnectionSlotsTest, RequestsInProgressAreNeverCutShort)
{
    ConnectionSlots slots(2);
    std::array<Connection, 4> connections;
    for (int index = 0; index < 2; ++index) {
        ASSERT_EQ(admit(slots, connections[index]), ConnectionSlots::Outcome::Free);
        connections[index].slot->requestStarted();
    }
    EXPECT_EQ(slots.busy(), 2u);
    EXPECT_EQ(admit(slots, connections[2]), ConnectionSlots::Outcome::Refused);
    EXPECT_FALSE(connections[0].shutDown());
    EXPECT_FALSE(connections[1].shutDown());

    // Once an answer is sent the connection is idle again, and the first to go.
    connections[1].slot->requestFinished();
    EXPECT_EQ(admit(slots, connections[3]), ConnectionSlots::Outcome::MadeRoom);
    EXPECT_TRUE(connections[1].shutDown());
    EXPECT_FALSE(connections[0].shutDown());
    EXPECT_EQ(slots.busy(), 1u);

    // A busy connection that ends frees its slot.
    connections[0].slot.reset();
    EXPECT_EQ(slots.busy(), 0u);
    EXPECT_EQ(slots.taken(), 1u);
    EXPECT_EQ(admit(slots, connections[2]), ConnectionSlots::Outcome::Free);
}

// A connection whose next request has arrived but not yet been read waits for a worker: it
// is not idle, however long ago its last request ended.
TEST(ConnectionSlotsTest, ConnectionsWithARequestWaitingAreNotEvicted)
{
    ConnectionSlots slots(2);
    std::array<Connection, 4> connections;
    for (int index = 0; index < 2; ++index) {
        ASSERT_EQ(admit(slots, connections[index]), ConnectionSlots::Outcome::Free);
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(::send(connections[0].peer, "GET", 3, 0), 3);
    EXPECT_EQ(admit(slots, connections[2]), ConnectionSlots::Outcome::MadeRoom);
    EXPECT_TRUE(connections[1].shutDown());
    EXPECT_FALSE(connections[0].shutDown());

    ASSERT_EQ(::send(connections[2].peer, "GET", 3, 0), 3);
    EXPECT_EQ(admit(slots, connections[3]), ConnectionSlots::Outcome::Refused);
    EXPECT_FALSE(connections[0].shutDown());
    EXPECT_FALSE(connections[2].shutDown());
}

// Between two requests of a busy client a connection is idle only for a moment: it is not
// shut down for a newcomer, which is refused instead.
TEST(ConnectionSlotsTest, ConnectionsIdleOnlyForAMomentAreNotEvicted)
{
    ConnectionSlots slots(1, 50ms);
    std::array<Connection, 3> connections;
    ASSERT_EQ(admit(slots, connections[0]), ConnectionSlots::Outcome::Free);
    EXPECT_EQ(admit(slots, connections[1]), ConnectionSlots::Outcome::Refused);
    EXPECT_FALSE(connections[0].shutDown());

    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(admit(slots, connections[2]), ConnectionSlots::Outcome::MadeRoom);
    EXPECT_TRUE(connections[0].shutDown());
}

}  // namespace
}  // namespace velmora::testing
