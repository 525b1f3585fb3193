/*
 * Tests UpdaterDialog and DailyUpdateChecker against the fixture's server. The dialog gets
 * settings, a view and a launcher. FakeView answers the yes/no question, records titles, texts,
 * progress and posted messages, and in runModal runs the posted handlers on the calling thread
 * until endDialog. FakeLauncher records installer paths instead of starting them, and runDialog
 * wires these together with a zero installer delay. The DailyUpdateChecker tests shrink both
 * intervals to 20 ms and count balloons and server requests.
 */
#include "update/UpdaterDialog.h"

#include "update/DailyUpdateChecker.h"
#include "update/ProcessInstallerLauncher.h"
#include "update/UpdateFixture.h"
#include "update/UpdateTexts.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::UpdateFixture;

// A view that runs posted handlers on the thread in runModal, like a window's loop, and
// records what the dialog showed.
class FakeView final : public UpdaterView {
public:
    // Returned by askYesNo for every question.
    bool answer = true;
    bool closeOnFirstProgress = false;  // the user closes the dialog during the download

    std::string title;
    std::string statusText;
    std::vector<std::string> questions;
    std::vector<int> messages;
    int modalRuns = 0;
    std::uint64_t lastPosition = 0;
    std::optional<std::uint64_t> lastRange;

    void setTitle(const std::string& text) override { title = text; }
    void setStatusText(const std::string& text) override { statusText = text; }
    bool askYesNo(const std::string& question) override
    {
        questions.push_back(question);
        return answer;
    }
    // Takes the lock because runModal waits on this state; the notify lets a closeOnFirstProgress
    // view stop waiting.
    void showProgress(std::uint64_t position, std::optional<std::uint64_t> range) override
    {
        std::lock_guard lock(m_mutex);
        lastPosition = position;
        lastRange = range;
        m_progressSeen = true;
        m_wake.notify_all();
    }
    // Once the view has closed, posts are dropped and not recorded. Otherwise the message number
    // is logged and the handler queued.
    void postMessage(int message, std::function<void()> handler) override
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        messages.push_back(message);
        m_queue.push_back(std::move(handler));
        m_wake.notify_all();
    }
    // Waits for a queued handler, for endDialog, or, with closeOnFirstProgress, for progress.
    // Handlers run with the lock released, so they can call postMessage or endDialog without
    // deadlock. Closing on progress happens only while the queue is empty, so pending handlers run
    // first.
    int runModal() override
    {
        ++modalRuns;
        std::unique_lock lock(m_mutex);
        while (!m_ended) {
            m_wake.wait(lock, [&] { return !m_queue.empty() || m_ended || (closeOnFirstProgress && m_progressSeen); });
            if (closeOnFirstProgress && m_progressSeen && m_queue.empty()) {
                m_closed = true;
                return kUpdaterGoOn;
            }
            while (!m_queue.empty()) {
                auto handler = std::move(m_queue.front());
                m_queue.pop_front();
                lock.unlock();
                handler();
                lock.lock();
            }
        }
        m_closed = true;
        return m_code;
    }
    // Sends no notify; runModal sees the flag when its handler loop returns to the check.
    void endDialog(int code) override
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_code = code;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_progressSeen = false;
    bool m_ended = false;
    bool m_closed = false;
    int m_code = 0;
};

class FakeLauncher final : public InstallerLauncher {
public:
    bool succeeds = true;
    std::vector<std::string> started;
    // Records each path and returns the preset result without running anything.
    bool start(const std::string& installerPath) override
    {
        started.push_back(installerPath);
        return succeeds;
    }
};

// Holds the view and launcher so they outlive the dialog and can be inspected after run.
struct DialogRun {
    int code = 0;
    FakeView view;
    FakeLauncher launcher;
};

void runDialog(const UpdateFixture& fixture, DialogRun& run)
{
    UpdaterDialog dialog(fixture.settings(), run.view, run.launcher);
    // Sets the installer delay to zero so no test waits on it.
    dialog.setInstallerDelay(0ms);
    run.code = dialog.run();
}

TEST(UpdaterDialog, WithoutAnUpdateEndsWithOneAndAsksNothing)
{
    // Neither case enters the modal loop or asks a question.
    for (const bool samePublished : {true, false}) {
        SCOPED_TRACE(samePublished ? "same version" : "nothing published");
        UpdateFixture fixture;
        if (samePublished)
            fixture.publish("2.0.0");
        DialogRun run;
        runDialog(fixture, run);
        EXPECT_EQ(run.code, kUpdaterGoOn);
        EXPECT_EQ(run.view.title, kUpdaterTitle);
        EXPECT_TRUE(run.view.questions.empty());
        EXPECT_EQ(run.view.modalRuns, 0);
    }
}

TEST(UpdaterDialog, NoStartsTheProgramWithoutDownloading)
{
    UpdateFixture fixture;
    fixture.publish("1.0.0");
    DialogRun run;
    run.view.answer = false;
    runDialog(fixture, run);
    EXPECT_EQ(run.code, kUpdaterGoOn);
    // The single question is kUpdateQuestion; answering no returns kUpdaterGoOn without requesting
    // the installer.
    EXPECT_EQ(run.view.questions, std::vector<std::string>{kUpdateQuestion});
    EXPECT_EQ(fixture.server.requests("/dl/setup.sh"), 0);
    EXPECT_TRUE(run.launcher.started.empty());
}

TEST(UpdaterDialog, YesDownloadsWithProgressAndStartsTheInstaller)
{
    UpdateFixture fixture;
    fixture.publish("2.1.0", "/dl/setup.sh", "/dl/data.bin");
    const std::string installer(50000, 'i');
    fixture.server.set("/dl/setup.sh", {.body = installer});
    fixture.server.set("/dl/data.bin", {.body = "data"});
    DialogRun run;
    runDialog(fixture, run);

    EXPECT_EQ(run.code, kUpdaterInstallerStarted);
    // The status text is still the checking text after the download.
    EXPECT_EQ(run.view.statusText, kUpdateCheckingText);
    // One post, the download-finished message. Its handler has to end the dialog, since this
    // runModal returns only after endDialog here.
    EXPECT_EQ(run.view.messages, std::vector<int>{kDownloadFinishedMessage});
    EXPECT_EQ(run.launcher.started, std::vector<std::string>{fixture.dir.file("tmp/setup.sh")});
    EXPECT_EQ(testing::readFile(fixture.dir.file("tmp/data.bin")), "data");
    // The last report is the additional file's, the last download.
    EXPECT_EQ(run.view.lastPosition, 4u);
    EXPECT_EQ(run.view.lastRange, std::optional<std::uint64_t>(4));
}

TEST(UpdaterDialog, FailedDownloadOrInstallerEndsWithOne)
{
    struct Case {
        const char* name;
        bool installerPublished;
        std::string sha256;
        bool launcherSucceeds;
        bool launcherCalled;
    };
    // Each case has the download or the launcher fail; only a started installer changes the result
    // code.
    const std::vector<Case> cases = {
        {"installer not found", false, "", true, false},
        {"digest mismatch", true, std::string(64, 'f'), true, false},
        {"installer does not start", true, "", false, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        UpdateFixture fixture;
        fixture.publish("2.1.0", "/dl/setup.sh", "", test.sha256);
        if (test.installerPublished)
            fixture.server.set("/dl/setup.sh", {.body = "installer"});
        DialogRun run;
        run.launcher.succeeds = test.launcherSucceeds;
        runDialog(fixture, run);
        EXPECT_EQ(run.code, kUpdaterGoOn);
        // Every case still posts exactly one download-finished message; the failure shows in the
        // code and the launcher calls.
        EXPECT_EQ(run.view.messages, std::vector<int>{kDownloadFinishedMessage});
        EXPECT_EQ(run.launcher.started.size(), test.launcherCalled ? 1u : 0u);
    }
}

TEST(UpdaterDialog, ClosingDuringTheDownloadCancelsIt)
{
    UpdateFixture fixture;
    fixture.publish("2.1.0");
    // 4 MiB at 5 ms per 8 KiB makes 512 pieces, over 2.5 s, so the first progress report comes
    // long before the end.
    fixture.server.set("/dl/setup.sh", {.body = std::string(4 * 1024 * 1024, 'i'), .pause = 5ms});
    DialogRun run;
    run.view.closeOnFirstProgress = true;
    runDialog(fixture, run);
    EXPECT_EQ(run.code, kUpdaterGoOn);
    EXPECT_TRUE(run.launcher.started.empty());
    // A download that went on to the end would have landed here.
    EXPECT_FALSE(std::filesystem::exists(fixture.dir.file("tmp/setup.sh")));
}

// The real launcher: the installer runs as a process of its own.
TEST(UpdaterDialog, StartsTheDownloadedInstaller)
{
    UpdateFixture fixture;
    const std::string marker = fixture.dir.file("installer-ran");
    fixture.publish("2.1.0");
    // The installer is a shell script that writes ran into the marker file.
    fixture.server.set("/dl/setup.sh", {.body = "#!/bin/sh\necho ran > '" + marker + "'\n"});
    FakeView view;
    ProcessInstallerLauncher launcher;
    UpdaterDialog dialog(fixture.settings(), view, launcher);
    dialog.setInstallerDelay(0ms);
    EXPECT_EQ(dialog.run(), kUpdaterInstallerStarted);
    // Waits up to 100 times 50 ms, 5 s in all, for the separately started installer to write its
    // marker.
    for (int waited = 0; waited < 100 && !std::filesystem::exists(marker); ++waited)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(testing::readFile(marker), "ran\n");
}

// The check interval stands for the day and the reminder interval for the hour.
TEST(DailyUpdateChecker, StopsCheckingOnceFoundAndThenRemindsRegularly)
{
    UpdateFixture fixture;
    fixture.publish("2.1.0");
    std::mutex mutex;
    std::vector<std::string> balloons;
    {
        // Balloons may arrive from the checker's own thread, hence the mutex around the list.
        DailyUpdateChecker checker(fixture.settings(), [&](const std::string& text) {
            std::lock_guard lock(mutex);
            balloons.push_back(text);
        }, {.check = 20ms, .reminder = 20ms});
        // Polls every 20 ms for up to 250 rounds, 5 s in all, until three balloons have appeared.
        for (int waited = 0; waited < 250; ++waited) {
            {
                std::lock_guard lock(mutex);
                if (balloons.size() >= 3)
                    break;
            }
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(checker.updateFound());
    }
    // The checker is destroyed by now, so the list no longer changes.
    ASSERT_GE(balloons.size(), 3u);
    EXPECT_EQ(balloons.front(), kUpdateFoundBalloon);
    // A single fetch: checking stops once an update is found, and reminders never download the
    // installer.
    EXPECT_EQ(fixture.server.requests("/version.ini"), 1);
    EXPECT_EQ(fixture.server.requests("/dl/setup.sh"), 0);
}

TEST(DailyUpdateChecker, KeepsCheckingWithoutAnUpdateAndStopsWhenDestroyed)
{
    UpdateFixture fixture;
    fixture.publish("2.0.0");
    int balloons = 0;
    {
        DailyUpdateChecker checker(fixture.settings(), [&](const std::string&) { ++balloons; },
                                   {.check = 20ms, .reminder = 20ms});
        // Waits up to 5 s for at least two fetches, which show that checking continues without an
        // update.
        for (int waited = 0; waited < 250 && fixture.server.requests("/version.ini") < 2; ++waited)
            std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(checker.updateFound());
    }
    EXPECT_GE(fixture.server.requests("/version.ini"), 2);
    // Equal versions never raise a balloon.
    EXPECT_EQ(balloons, 0);
    // With the real day-long interval the destructor still returns (or the test hangs).
    { DailyUpdateChecker idle(fixture.settings(), [](const std::string&) {}); }
}

}  // namespace
}  // namespace velmora
