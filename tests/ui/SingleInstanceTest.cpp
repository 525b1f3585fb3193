/*
 * Tests the single-instance lock, which is keyed by profile folder and lives in a runtime
 * directory. A second copy for the same profile cannot acquire the lock and instead asks the first
 * copy, through its listening socket, to raise itself, while a different profile gets a lock of
 * its own.
 */
#include "support/TestSupport.h"
#include "ui/SingleInstance.h"

#include <thread>

namespace velmora::testing {
namespace {

TEST(SingleInstance, SecondCopyRaisesTheFirstAndAnotherProfileRunsBeside)
{
    TempDir runtime;
    ui::SingleInstance first("/home/me/.config/Velmora/Desktop", runtime.path());
    ASSERT_TRUE(first.acquire());
    ASSERT_GE(first.listenSocket(), 0);

    ui::SingleInstance second("/home/me/.config/Velmora/Desktop", runtime.path());
    EXPECT_FALSE(second.acquire());
    bool raised = false;
    // The first copy answers on another thread, polling takeRequest up to 200 times at 10 ms
    // intervals, while this thread runs raiseFirst.
    std::thread answer([&] {
        for (int tries = 0; tries < 200 && !raised; ++tries) {
            raised = first.takeRequest();
            if (!raised)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    EXPECT_TRUE(second.raiseFirst());
    answer.join();
    EXPECT_TRUE(raised);

    ui::SingleInstance other("/tmp/another-profile", runtime.path());
    EXPECT_TRUE(other.acquire());
}

TEST(SingleInstance, LockIsFreeOnceTheFirstCopyHasEnded)
{
    TempDir runtime;
    {
        ui::SingleInstance first("profile", runtime.path());
        ASSERT_TRUE(first.acquire());
    }
    ui::SingleInstance next("profile", runtime.path());
    EXPECT_FALSE(next.raiseFirst()) << "nobody listens any more";
    EXPECT_TRUE(next.acquire());
}

}  // namespace
}  // namespace velmora::testing
