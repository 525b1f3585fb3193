/*
 * Checks that RingCheck::answeringRelay gives the relay id from X-Velmora-Relay only when the
 * probe answer is a complete head with status 204. Header names match in any case and blanks
 * around the value are dropped, while a 503 page, a missing or merely similar header, a cut-short
 * head or no input all give the empty string.
 */
#include "relay/server/RingCheck.h"

#include <gtest/gtest.h>

namespace velmora::relay {
namespace {

TEST(RingCheckTest, ReadsTheAnsweringRelayOnlyFromAProbeAnswer)
{
    struct Case {
        const char* name;
        std::string answer;
        std::string relay;
    };
    const Case cases[] = {
        {"as the relay writes it", "HTTP/1.1 204 No Content\r\nX-Velmora-Relay: 0123abcd\r\nConnection: close\r\n\r\n",
         "0123abcd"},
        // The load balancer may write header names in lower case.
        {"lower-case name, blanks", "HTTP/1.1 204 No Content\r\nconnection: close\r\nx-velmora-relay:  ff00 \r\n\r\n",
         "ff00"},
        {"the relay's error page", "HTTP/1.1 503 Service Unavailable\r\nX-Velmora-Relay: 0123abcd\r\n\r\n", ""},
        {"no id", "HTTP/1.1 204 No Content\r\nX-Velmora-Relay-Other: 1\r\n\r\n", ""},
        {"head cut short", "HTTP/1.1 204 No Content\r\nX-Velmora-Relay: 0123", ""},
        {"nothing", "", ""},
    };
    // The case name is printed with any mismatch.
    for (const Case& c : cases)
        EXPECT_EQ(RingCheck::answeringRelay(c.answer), c.relay) << c.name;
}

}  // namespace
}  // namespace velmora::relay
