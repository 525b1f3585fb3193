/*
 * Checks the per-address wait after failed attempts: it starts at zero and doubles with each
 * failure up to a cap. It also checks that other addresses are unaffected and that the record is
 * dropped after a long quiet spell or on success. Every call takes its time explicitly, so the
 * test never sleeps.
 */
#include "relay/server/FailureDelay.h"

#include <gtest/gtest.h>

namespace velmora::relay {
namespace {

using namespace std::chrono_literals;

TEST(FailureDelayTest, EachFailureDoublesTheWaitUpToItsCapAndIsForgottenLater)
{
    FailureDelay delay;
    const auto start = FailureDelay::Clock::now();
    EXPECT_EQ(delay.delayFor("192.0.2.1", start), 0ms);
    // The first failure gives 250ms and each later one doubles it, so five failures give 250·2^4 =
    // 4000ms. The seventh reaches 16000ms and the eighth stays there, which shows the cap.
    const std::vector<std::chrono::milliseconds> expected = {250ms, 500ms, 1000ms, 2000ms, 4000ms,
                                                             8000ms, 16000ms, 16000ms};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        delay.failed("192.0.2.1", start);
        EXPECT_EQ(delay.delayFor("192.0.2.1", start), expected[i]) << "after " << i + 1 << " failures";
    }
    // These push the failure count far past the seven doublings that reach the cap.
    for (int i = 0; i < 100; ++i) {
        delay.failed("192.0.2.1", start);  // no overflow however many
    }
    EXPECT_EQ(delay.delayFor("192.0.2.1", start), 16000ms);
    // Other addresses are not slowed; a quarter of an hour without failures forgets.
    EXPECT_EQ(delay.delayFor("192.0.2.2", start), 0ms);
    // Sixteen minutes after the last failure the record is gone, so the next failure starts over
    // at the first step.
    EXPECT_EQ(delay.delayFor("192.0.2.1", start + 16min), 0ms);
    delay.failed("192.0.2.1", start + 16min);
    EXPECT_EQ(delay.delayFor("192.0.2.1", start + 16min), 250ms);
    // A success forgets at once.
    delay.succeeded("192.0.2.1");
    EXPECT_EQ(delay.delayFor("192.0.2.1", start + 16min), 0ms);
}

}  // namespace
}  // namespace velmora::relay
