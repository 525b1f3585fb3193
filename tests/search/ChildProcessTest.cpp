/*
 * Exercises ChildProcess against real shell and sleep commands. start returns 0 or an errno value,
 * and run gathers standard output and standard error until the child exits or a time limit passes.
 * readErrorLine hands standard error over one line at a time, and stop ends the child or, with
 * Group::Own, its whole process group. Each test calls start before any other member, and most
 * then check that running is false or that the process id is gone.
 */
#include "search/ChildProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <thread>

namespace velmora {
namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, RunCollectsBothStreamsAndTheExitStatus)
{
    ChildProcess child;
    ASSERT_EQ(child.start({"sh", "-c", "printf 'out\\n'; printf err >&2; exit 3"}), 0);
    std::string out;
    std::string err;
    // run returns the child's own exit status, here 3, together with the text it collected from
    // each stream.
    EXPECT_EQ(child.run(out, err, 10s), 3);
    EXPECT_EQ(out, "out\n");
    EXPECT_EQ(err, "err");
    EXPECT_FALSE(child.running());
}

TEST(ChildProcess, MissingProgramIsENOENT)
{
    ChildProcess child;
    EXPECT_EQ(child.start({"velmora-no-such-program"}), ENOENT);
    EXPECT_FALSE(child.running());
}

TEST(ChildProcess, AChildThatTakesTooLongIsKilled)
{
    ChildProcess child;
    ASSERT_EQ(child.start({"sleep", "30"}), 0);
    const pid_t pid = child.pid();
    std::string out;
    std::string err;
    // When the 200 ms limit passes before the child exits, run returns -1, and running is false
    // afterwards.
    EXPECT_EQ(child.run(out, err, 200ms), -1);
    EXPECT_FALSE(child.running());
    // Reaped: the id names no process of ours any more.
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST(ChildProcess, ErrorLinesArriveInOrderAndTheLastNeedsNoLineEnd)
{
    ChildProcess child;
    ASSERT_EQ(child.start({"sh", "-c", "printf 'one\\ntwo\\nthree' >&2"}), 0);
    std::vector<std::string> lines;
    std::string line;
    // errorEnded can turn true while lines are still buffered, so the zero-wait loop below drains
    // them. The bound of 100 tries at 100 ms each keeps the wait near ten seconds.
    for (int i = 0; i < 100 && !child.errorEnded(); ++i)
        if (child.readErrorLine(line, 100ms))
            lines.push_back(line);
    while (child.readErrorLine(line, 0ms))
        lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(child.stop(1s), 0);
}

TEST(ChildProcess, StoppingAGroupEndsWhatTheChildStarted)
{
    ChildProcess child;
    // The shell ignores TERM and its own child sleeps on: both must still end.
    ASSERT_EQ(child.start({"sh", "-c", "trap '' TERM; sleep 30 & wait; wait"}, ChildProcess::Group::Own), 0);
    const pid_t group = child.pid();
    std::this_thread::sleep_for(100ms);
    // The shell outlasts the 300 ms grace period because it ignores TERM, so stop returns -1, as
    // in run's timeout case.
    EXPECT_EQ(child.stop(300ms), -1);
    // The killed group's members are gone once the kernel has delivered the signal.
    for (int i = 0; i < 100 && ::kill(-group, 0) == 0; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(::kill(-group, 0), 0);
}

}  // namespace
}  // namespace velmora
