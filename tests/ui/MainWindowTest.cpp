/*
 * Exercises the main window logic through fakes: the page, shell and account service record what
 * the window does, FakeSearch stands in for the desktop search engine, and Autostart writes its
 * entry into the test's own config folder. The constructor saves a known profile; each test opens
 * a window, sets page values as a user would, clicks buttons, then checks messages, page calls and
 * the profile loaded back from disk. Tests that start a real server see its state changes only
 * through posted tasks, which they run with shell.runUntil.
 */
#include "core/Profile.h"
#include "support/TestSupport.h"
#include "ui/FakeAccountService.h"
#include "ui/FakeWindow.h"
#include "ui/Autostart.h"
#include "ui/CVLDeskTopDlg.h"
#include "ui/DesktopSearchEngine.h"
#include "ui/UiTexts.h"
#include "ui/UpdateService.h"

#include <algorithm>
#include <filesystem>

namespace velmora::testing {
namespace {

using ui::CVLDeskTopDlg;
using ui::WindowShell;

// registerComponent returns the running count, so the first registration gives 1, which a test
// expects back as the saved gdsId.
class FakeSearch final : public ui::DesktopSearchEngine {
public:
    bool available() override { return present; }
    std::int32_t registerComponent() override { return ++registrations; }
    void unregisterComponent() override { ++unregistrations; }
    bool present = false;
    int registrations = 0;
    int unregistrations = 0;
};

bool contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

class MainWindowTest : public ::testing::Test {
protected:
    // dir is declared before autostart, so it is already built when its file() is used here.
    MainWindowTest() : autostart("/opt/velmoradesk/bin/velmoradesk", dir.file("config"))
    {
        profile.profilePath = dir.file("profile.ini");
        profile.account = "me@example.com";
        profile.password = "secret";
        profile.nodeName = "node";
        profile.location = "JP";
        profile.mappingDirMyStorage = dir.file("MyStorage");
        profile.mappingDirPublicHtml = dir.file("public_html");
        profile.autoLogin = false;
        profile.upnp = false;
        profile.accessLog = false;
        profile.startUp = false;
        std::filesystem::create_directories(profile.mappingDirMyStorage);
        std::filesystem::create_directories(profile.mappingDirPublicHtml);
        // The constructor writes the profile, so savedProfile() returns these values until the
        // window saves something else.
        EXPECT_TRUE(profile.save());
    }

    std::unique_ptr<CVLDeskTopDlg> openWindow(std::string localIp = "192.168.1.20")
    {
        CVLDeskTopDlg::Options options;
        options.localPort = 0;
        options.findLocalAddress = [localIp] { return localIp; };
        auto window = std::make_unique<CVLDeskTopDlg>(page, shell, profile, service, updates, search, autostart,
                                                      options);
        window->opened();
        window->pageLoaded();
        return window;
    }

    Profile savedProfile() const
    {
        Profile saved;
        saved.profilePath = profile.profilePath;
        saved.load();
        return saved;
    }

    TempDir dir;
    Profile profile;
    FakePage page;
    FakeShell shell;
    FakeAccountService service;
    ui::NoUpdateService updates;
    FakeSearch search;
    ui::Autostart autostart;
};

TEST_F(MainWindowTest, LoadedPageShowsTheProfileAndTheAccount)
{
    // Profile fields are set before openWindow so the loaded page shows them; a count of 30 is
    // expected to appear as select index 1.
    profile.publicAccess = true;
    profile.dsResItemCount = 30;
    auto window = openWindow();
    EXPECT_EQ(window->localAddress(), "192.168.1.20:8080");
    EXPECT_EQ(page.values["vl_acoount"], "me@example.com");
    EXPECT_EQ(page.values["public_access"], "1");
    EXPECT_EQ(page.values["gdsrespitemnum#index"], "1");
    // The dependent fields are brought up to date after the values are in.
    const auto names = page.callNames();
    const std::vector<std::string> expected = {"puclic_access_clicked", "use_ShareDisk_clicked", "setMyStoragePath",
                                               "setPublicHtmlPath", "setInfo"};
    // The exact list also fixes the order: the dependent-field updates come first, setInfo last.
    EXPECT_EQ(names, expected);
    EXPECT_EQ(page.callsOf("setInfo").front(),
              (std::vector<std::string>{"192.168.1.20:8080", "me@example.com", "node"}));
}

TEST_F(MainWindowTest, AddressPairShowsUpnpOnlyForAnotherFirstAddress)
{
    struct Case {
        std::string text;
        std::string shown;
        bool upnpLine;
    };
    // A first address equal to the local one is shown unchanged; any other gets "(UPnP)" after it
    // and the balloon adds the kUpnpUsable line.
    const Case cases[] = {
        {"192.168.1.20/198.51.100.7", "192.168.1.20/198.51.100.7", false},
        {"203.0.113.5/198.51.100.7", "203.0.113.5(UPnP)/198.51.100.7", true},
    };
    auto window = openWindow();
    for (const Case& c : cases) {
        // Calls and balloons are cleared each round so the counts cover only this serverState
        // call.
        page.calls.clear();
        shell.balloons.clear();
        window->serverState(1, c.text);
        ASSERT_EQ(page.callsOf("setIPAddress").size(), 1u) << c.text;
        EXPECT_EQ(page.callsOf("setIPAddress").front().front(), c.shown);
        ASSERT_EQ(shell.balloons.size(), 1u);
        // FakeShell joins title and text with "|", hence the expected form.
        const std::string expected = std::string("VelmoraDesk|") + ui::text::kConnected + c.shown
                                     + (c.upnpLine ? ui::text::kUpnpUsable : "");
        EXPECT_EQ(shell.balloons.front(), expected);
    }
}

TEST_F(MainWindowTest, LogoutLabelHidesToTheTrayOnlyWithAutoTasktray)
{
    for (const bool autoTasktray : {false, true}) {
        // A new window is opened for each value, after the profile field is set.
        profile.autoTasktray = autoTasktray;
        shell.visible = true;
        auto window = openWindow();
        window->serverState(0, "Logout");
        EXPECT_EQ(shell.visible, !autoTasktray);
        EXPECT_EQ(page.callsOf("setBtnLabel").back(), std::vector<std::string>{"Logout"});
    }
}

TEST_F(MainWindowTest, ShareCredentialsMustBePrintableAsciiWhenTheShareIsOn)
{
    struct Case {
        std::string id;
        std::string password;
        bool refused;
    };
    // Refused: non-ASCII id, empty password, empty id, a tab in the id; a blank and punctuation
    // such as "~", "@" and "!" are accepted.
    const Case cases[] = {
        {"ユーザー", "pass", true},
        {"user", "", true},
        {"", "pass", true},
        {"user\t", "pass", true},
        {"user name~", "p@ss!", false},
    };
    for (const Case& c : cases) {
        auto window = openWindow();
        page.values["public_access"] = "1";
        page.values["use_ShareDisk"] = "1";
        page.values["access_id"] = c.id;
        page.values["access_password"] = c.password;
        shell.messages.clear();
        window->clicked("BtnSet");
        if (c.refused) {
            EXPECT_EQ(shell.messages, std::vector<std::string>{ui::text::kShareIdInvalid}) << c.id;
            // The constructor saved publicAccess as false, so false here means nothing was
            // written.
            EXPECT_FALSE(savedProfile().publicAccess) << "nothing is saved for " << c.id;
        } else {
            EXPECT_EQ(shell.messages, std::vector<std::string>{ui::text::kSaved});
            EXPECT_EQ(savedProfile().shareId, c.id);
            EXPECT_TRUE(window->restartPending());
        }
    }
}

TEST_F(MainWindowTest, SaveSendsAccountChangesFirstAndKeepsRefusedOnes)
{
    auto window = openWindow();
    // The password change is refused and the node name change accepted, so the save goes on with
    // only part of the account changes.
    service.answers["chpass"] = "err-301";
    service.answers["chnode"] = "ok";
    page.values["vl_password"] = "new-secret";
    page.values["vl_nodename"] = "renamed";
    page.values["auto_login"] = "1";
    window->clicked("BtnSet");

    // The password change is sent before the node name, both with the saved password "secret" and
    // the client tag "win".
    ASSERT_EQ(service.sent.size(), 2u);
    EXPECT_EQ(service.sent[0].second, (std::vector<std::string>{"me@example.com", "secret", "new-secret", "win"}));
    EXPECT_EQ(service.sent[1].second, (std::vector<std::string>{"me@example.com", "secret", "renamed", "win"}));
    // The refusal shows its own message, then the rest is saved and kSaved follows.
    EXPECT_EQ(shell.messages, (std::vector<std::string>{ui::text::kPasswordChangeFailed, ui::text::kSaved}));
    EXPECT_EQ(page.values["vl_password"], "secret") << "the refused value is put back";
    const Profile saved = savedProfile();
    EXPECT_EQ(saved.password, "secret");
    EXPECT_EQ(saved.nodeName, "renamed");
    EXPECT_TRUE(saved.autoLogin);
    EXPECT_TRUE(window->restartPending());
}

TEST_F(MainWindowTest, ConfiguredServiceThatDoesNotAnswerKeepsTheOldValue)
{
    auto window = openWindow();
    page.values["locat_Menu"] = "US";
    window->clicked("BtnSet");
    // No answer is set for "chloc", so the service returns ""; rfind at 0 checks only that the
    // message begins with kLocationChangeFailed, and the field goes back to "JP".
    EXPECT_EQ(shell.messages.front().rfind(ui::text::kLocationChangeFailed, 0), 0u);
    EXPECT_EQ(page.values["locat_Menu"], "JP");

    // Without a service the change is this machine's alone.
    service.isConfigured = false;
    page.values["locat_Menu"] = "US";
    window->clicked("BtnSet");
    // With isConfigured false the service is not asked and the new location is saved as is.
    EXPECT_EQ(savedProfile().location, "US");
}

TEST_F(MainWindowTest, ChangesThatNeedNoRestartDoNotAskForOne)
{
    auto window = openWindow();
    page.values["auto_tasktray"] = "1";
    window->clicked("BtnSet");
    EXPECT_TRUE(savedProfile().autoTasktray);
    // Hiding to the tray is saved without asking for a restart.
    EXPECT_FALSE(window->restartPending());

    shell.messages.clear();
    window->clicked("BtnSet");
    EXPECT_TRUE(shell.messages.empty()) << "saving without a change says nothing";
}

TEST_F(MainWindowTest, DesktopSearchWithoutTheEngineStaysOff)
{
    auto window = openWindow();
    // With present false the engine is missing: one message, the box is set back to "0",
    // gdscheck_clicked updates the dependent fields, and nothing is saved.
    page.values["use_googledsktops"] = "1";
    window->clicked("BtnSet");
    EXPECT_EQ(shell.messages, std::vector<std::string>{ui::text::kNoSearchEngine});
    EXPECT_EQ(page.values["use_googledsktops"], "0");
    EXPECT_FALSE(page.callsOf("gdscheck_clicked").empty());
    EXPECT_FALSE(savedProfile().useDesktopSearch);

    search.present = true;
    page.values["use_googledsktops"] = "1";
    page.values["gdsrespitemnum#index"] = "2";
    window->clicked("BtnSet");
    const Profile saved = savedProfile();
    EXPECT_TRUE(saved.useDesktopSearch);
    EXPECT_EQ(saved.gdsId, 1);
    // gdsId 1 is FakeSearch's first registration, and select index 2 is saved as a count of 60.
    EXPECT_EQ(saved.dsResItemCount, 60);
}

TEST_F(MainWindowTest, BackAsksOnlyWhenSomethingChanged)
{
    auto window = openWindow();
    // With nothing changed there is no question and the page goes back once.
    window->clicked("BtnBack");
    EXPECT_TRUE(shell.messages.empty());
    EXPECT_EQ(page.callsOf("backPage").size(), 1u);

    struct Case {
        WindowShell::Answer answer;
        bool leaves;
        std::string nodeShown;
        std::string nodeSaved;
    };
    // No leaves without saving and shows "node" again; Cancel stays, keeping "other" on screen and
    // "node" on disk; Yes saves the new name, which chnode accepts, and leaves.
    const Case cases[] = {
        {WindowShell::Answer::No, true, "node", "node"},
        {WindowShell::Answer::Cancel, false, "other", "node"},
        {WindowShell::Answer::Yes, true, "other", "other"},
    };
    service.answers["chnode"] = "ok";
    for (const Case& c : cases) {
        page.calls.clear();
        shell.messages.clear();
        shell.answers = {c.answer};
        // The field is set to "other" again each round, since No puts the old value back.
        page.values["vl_nodename"] = "other";
        window->clicked("BtnBack");
        EXPECT_EQ(shell.messages.front(), ui::text::kSaveChanges);
        EXPECT_EQ(page.callsOf("backPage").size(), c.leaves ? 1u : 0u);
        EXPECT_EQ(page.values["vl_nodename"], c.nodeShown);
        EXPECT_EQ(savedProfile().nodeName, c.nodeSaved);
    }
}

TEST_F(MainWindowTest, BackWithChangesThatFailValidationStays)
{
    auto window = openWindow();
    page.values["public_access"] = "1";
    page.values["use_ShareDisk"] = "1";
    page.values["access_id"] = "ユーザー";
    shell.answers = {WindowShell::Answer::Yes};
    window->clicked("BtnBack");
    // Yes starts a save, but the invalid share id stops it: the window stays and nothing is
    // written.
    EXPECT_EQ(shell.messages, (std::vector<std::string>{ui::text::kSaveChanges, ui::text::kShareIdInvalid}));
    EXPECT_TRUE(page.callsOf("backPage").empty());
    EXPECT_FALSE(savedProfile().publicAccess);
}

TEST_F(MainWindowTest, ChosenFolderIsStoredOnlyBySaving)
{
    auto window = openWindow();
    shell.chosenFolder = dir.file("elsewhere");
    window->clicked("BtnDirSelectMyStorage");
    EXPECT_EQ(shell.folderTitles.front(), ui::text::kChooseMyStorage);
    // The chosen folder is shown on the page at once, but the profile file keeps the old path
    // until BtnSet.
    EXPECT_EQ(page.callsOf("setMyStoragePath").back(), std::vector<std::string>{dir.file("elsewhere")});
    EXPECT_EQ(savedProfile().mappingDirMyStorage, dir.file("MyStorage"));
    window->clicked("BtnSet");
    EXPECT_EQ(savedProfile().mappingDirMyStorage, dir.file("elsewhere"));
    EXPECT_TRUE(window->restartPending());

    // A cancelled choice goes back to the setting.
    shell.chosenFolder.reset();
    window->clicked("BtnDirSelectPublichtml");
    // With no folder chosen, publicHtmlPath gives the saved setting back.
    EXPECT_EQ(window->publicHtmlPath(), dir.file("public_html"));
}

TEST_F(MainWindowTest, StartupOptionWritesAndRemovesTheAutostartEntry)
{
    auto window = openWindow();
    page.values["is_startup"] = "1";
    window->clicked("BtnSet");
    ASSERT_TRUE(autostart.installed());
    // The entry runs the program given to Autostart, with its path in quotes.
    EXPECT_NE(readFile(autostart.entryPath()).find("Exec=\"/opt/velmoradesk/bin/velmoradesk\""), std::string::npos);

    // Leaving the settings page without saving does not touch the entry.
    page.values["is_startup"] = "0";
    shell.answers = {WindowShell::Answer::Cancel};
    window->clicked("BtnBack");
    EXPECT_TRUE(autostart.installed());

    // Closing the window brings the entry in line with the saved setting.
    profile.startUp = false;
    window.reset();
    EXPECT_FALSE(autostart.installed());
    EXPECT_TRUE(shell.trayRemoved);
}

TEST_F(MainWindowTest, OpenButtonStartsAndStopsARealServer)
{
    auto window = openWindow("127.0.0.1");
    // Gives the text of the last setBtnLabel call, or "" when there was none yet.
    const auto lastLabel = [this] {
        const auto labels = page.callsOf("setBtnLabel");
        return labels.empty() ? std::string() : labels.back().front();
    };
    window->clicked("BtnOpen");
    EXPECT_TRUE(window->starting());
    window->clicked("BtnOpen");  // a second click while starting is ignored
    // The server's state comes through posted tasks, so they are run until the label reads
    // "Logout"; on timeout the last label is printed.
    ASSERT_TRUE(shell.runUntil([&] { return lastLabel() == "Logout"; })) << lastLabel();
    EXPECT_FALSE(window->starting());
    EXPECT_TRUE(window->running());

    window->clicked("BtnOpen");
    // A click while running stops the server; the label goes back to "Login" and the window stays
    // open.
    ASSERT_TRUE(shell.runUntil([&] { return !window->running(); }));
    EXPECT_EQ(lastLabel(), "Login");
    EXPECT_FALSE(shell.closed);
}

TEST_F(MainWindowTest, RestartPendingRestartsTheServerAfterItStops)
{
    auto window = openWindow("127.0.0.1");
    window->clicked("BtnOpen");
    ASSERT_TRUE(shell.runUntil([&] {
        const auto labels = page.callsOf("setBtnLabel");
        return !labels.empty() && labels.back().front() == "Logout";
    }));
    page.values["is_upnp"] = "1";  // needs a restart; the run's local port is random, so nothing is mapped
    window->clicked("BtnSet");
    // BtnSet with the changed UPnP setting leaves a restart pending while the server runs.
    ASSERT_TRUE(window->restartPending());
    page.calls.clear();
    window->clicked("BtnReStart");
    // BtnReStart first switches the page to "front_page_top".
    EXPECT_EQ(page.callsOf("changePage").front(), std::vector<std::string>{"front_page_top"});
    ASSERT_TRUE(shell.runUntil([&] {
        const auto labels = page.callsOf("setBtnLabel");
        // A restart sets at least three labels: it stops, showing "Login", then starts again and
        // ends on "Logout".
        return labels.size() >= 3 && labels.back().front() == "Logout";
    }));
    EXPECT_FALSE(window->restartPending());
    const auto labels = page.callsOf("setBtnLabel");
    EXPECT_TRUE(contains({labels[0][0], labels[1][0]}, "Login"));
}

TEST_F(MainWindowTest, QuitFromTrayAsksWhileRunningAndClosesOnceStopped)
{
    {
        auto window = openWindow();
        // With nothing running, quitting asks no question.
        window->quitFromTray();
        EXPECT_TRUE(shell.messages.empty());
        EXPECT_TRUE(shell.closed) << "nothing runs: the window closes at once";
    }
    shell.closed = false;
    auto window = openWindow("127.0.0.1");
    window->clicked("BtnOpen");
    ASSERT_TRUE(shell.runUntil([&] { return window->running() && !window->starting(); }));
    // No keeps the server running and the window open.
    shell.answers = {WindowShell::Answer::No};
    window->quitFromTray();
    EXPECT_EQ(shell.messages.back(), ui::text::kQuitQuestion);
    EXPECT_FALSE(window->closing());

    shell.answers = {WindowShell::Answer::Yes};
    // Yes hides the window and removes the tray icon at once, but the shell closes only once the
    // server's stop arrives through a posted task.
    window->quitFromTray();
    EXPECT_TRUE(window->closing());
    EXPECT_FALSE(shell.visible);
    EXPECT_TRUE(shell.trayRemoved);
    EXPECT_FALSE(shell.closed);
    ASSERT_TRUE(shell.runUntil([&] { return shell.closed; }));
    EXPECT_FALSE(window->running());
}

}  // namespace
}  // namespace velmora::testing
