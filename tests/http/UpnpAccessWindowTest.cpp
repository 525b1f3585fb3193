/*
 * Tests UpnpAccessWindow. touch opens a window of 900 seconds, and isOpen checks a given time
 * against it. Once a check falls past the end, the window stays closed until the next touch.
 * isLocalNetworkPeer sorts IPv4 addresses, given in network byte order, into local and not local.
 */
#include "http/UpnpAccessWindow.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(UpnpAccessWindowTest, ATouchOpensTheWindowFor900SecondsAndOnceClosedItStaysClosed)
{
    UpnpAccessWindow window;
    EXPECT_FALSE(window.isOpen(1'000'000));  // never touched
    window.touch(1'000'000);
    EXPECT_TRUE(window.isOpen(1'000'000 + 900));
    // A time before the last touch is treated as open.
    EXPECT_TRUE(window.isOpen(1'000'000 - 5));  // a time in the future counts as open
    EXPECT_FALSE(window.isOpen(1'000'000 + 901));
    // The time is within 900 seconds of the touch, but the check just before it already closed the
    // window.
    EXPECT_FALSE(window.isOpen(1'000'000 + 10));  // the late look closed it for good
    window.touch(1'000'000 + 10);
    EXPECT_TRUE(window.isOpen(1'000'000 + 20));
}

TEST(UpnpAccessWindowTest, OnlyLoopbackPrivateAndLinkLocalAddressesAreTheLocalNetwork)
{
    const struct {
        const char* address;
        bool local;
    } cases[] = {
        {"127.0.0.1", true},       {"127.255.0.9", true},     {"10.1.2.3", true},
        {"172.16.0.1", true},      {"172.31.255.254", true},  {"192.168.77.10", true},
        {"169.254.3.4", true},     {"172.15.255.255", false}, {"172.32.0.1", false},
        {"192.169.0.1", false},    {"11.0.0.1", false},       {"100.64.0.1", false},
        {"100.128.77.2", false},   {"203.0.113.7", false},    {"0.0.0.0", false},
    };
    // The cases sit just inside and just outside the edges of the loopback, private and link-local
    // ranges. Other reserved ranges and the all-zero address count as not local.
    for (const auto& entry : cases) {
        in_addr address{};
        // inet_pton writes s_addr in network byte order, which is the form isLocalNetworkPeer
        // takes.
        ASSERT_EQ(::inet_pton(AF_INET, entry.address, &address), 1);
        EXPECT_EQ(UpnpAccessWindow::isLocalNetworkPeer(address.s_addr), entry.local) << entry.address;
    }
}

}  // namespace
}  // namespace velmora
