// The real windows on a display (the suite runs under xvfb-run): the page bridge on
// WebKitGTK, the main window starting and stopping a server, and the wizard's page.

#include "core/AppPaths.h"
#include "core/Profile.h"
#include "support/TestSupport.h"
#include "ui/Autostart.h"
#include "ui/CHtmlScript.h"
#include "ui/CSignup.h"
#include "ui/CVLDeskTopDlg.h"
#include "ui/DesktopSearchEngine.h"
#include "ui/HtmlWindow.h"
#include "ui/UpdateService.h"
#include "ui/AccountClient.h"
#include "ui/SingleInstance.h"

#include <chrono>
#include <filesystem>
#include <gtk/gtk.h>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <webkit2/webkit2.h>

namespace velmora::testing {
namespace {

// Runs the main loop until done() holds or the time is up.
bool spinUntil(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(30))
{
    // The deadline is fixed once, so time spent in events counts against the timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // A non-blocking iteration, so done() is checked again after each event.
        g_main_context_iteration(nullptr, FALSE);
        // Sleeps 2 ms only when no event is waiting, to avoid a busy spin. A done() that never
        // holds turns this into a timed pause that returns false, which later tests use to let the
        // page paint.
        if (!g_main_context_pending(nullptr))
            g_usleep(2000);
    }
    return true;
}

// Clicks an element the way a user's click arrives: a click event dispatched in the page.
void clickElement(WebKitWebView* view, const std::string& id)
{
    // The id goes inside single quotes in the script, so it must not contain one.
    const std::string script = "document.getElementById('" + id + "').click();";
    // The result is not awaited; the click happens later in the page, and tests wait for its
    // effect with spinUntil.
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void typeInto(WebKitWebView* view, const std::string& id, const std::string& text)
{
    const std::string script = "var e = document.getElementById('" + id + "'); e.value = '" + text
                               + "'; e.dispatchEvent(new Event('input', {bubbles: true}));";
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

std::string screenshotPath(const std::string& name)
{
    const std::string folder = std::string(VELMORA_BINARY_DIR) + "/screenshots";
    // Does nothing if the folder already exists.
    std::filesystem::create_directories(folder);
    return folder + "/" + name;
}

class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        int argc = 0;
        char** argv = nullptr;
        // Returns false instead of aborting when there is no display, and SetUp then skips every
        // test.
        displayed = gtk_init_check(&argc, &argv);
        // Set once for the suite, so pageUri resolves the built pages.
        ui::setPageFolder(std::string(VELMORA_BINARY_DIR) + "/Design/html");
    }
    void SetUp() override
    {
        if (!displayed)
            GTEST_SKIP() << "no display (run under xvfb-run)";
    }
    static bool displayed;
};

bool WindowTest::displayed = false;

TEST_F(WindowTest, BridgeCallsByNameWithValuesAndQueuesCallsBeforeLoad)
{
    TempDir dir;
    writeFile(dir.file("page.htm"),
              "<!DOCTYPE html><html><body><button id='outer'><span id='inner'>x</span></button>"
              "<input id='field' value='start'><input type='checkbox' id='box'>"
              "<select id='choice'><option>a</option><option>b</option></select><span id='text'>t</span>"
              "<script>var got = [];"
              "function record(a) { got.push(a); }"
              "function recorded() { return got.join(','); }"
              "function echo(a, b) { return a + '|' + b; }"
              "function number() { return 42; }"
              "function fails() { throw new Error('it broke'); }</script></body></html>");
    // An offscreen window gives the view a realized widget without showing anything on screen.
    GtkWidget* window = gtk_offscreen_window_new();
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    std::vector<std::string> errors;
    // Page errors are collected here, so the tests can count and inspect them.
    ui::CHtmlScript script(WEBKIT_WEB_VIEW(view), [&](const std::string& text) { errors.push_back(text); });
    std::vector<std::string> clicks;
    script.onClick({"outer", "field"}, [&](const std::string& id) { clicks.push_back(id); });

    // Calls before the page is there wait for it, in order.
    script.call("record", {"first"});
    // Both calls are made before anything is loaded; they are queued and run in order once the
    // page is there.
    script.call("record", {"second"});
    script.load("file://" + dir.file("page.htm"));
    ASSERT_TRUE(spinUntil([&] { return script.loaded(); }));
    std::string result;
    // Given a result pointer, the call waits for the page's answer.
    ASSERT_TRUE(script.call("recorded", {}, &result));
    EXPECT_EQ(result, "first,second");

    // Arguments arrive as values: quotes, line ends and markup are just text.
    const std::string awkward = "it's \"quoted\"\n</script><b>&amp;";
    // Quotes, a line break, closing script markup and non-ASCII text all come back exactly as they
    // were sent.
    ASSERT_TRUE(script.call("echo", {awkward, "€"}, &result));
    EXPECT_EQ(result, awkward + "|€");
    ASSERT_TRUE(script.call("number", {}, &result));
    EXPECT_EQ(result, "") << "a result that is not a string reads as empty";
    EXPECT_TRUE(errors.empty());

    // A missing function and a function that throws both return false, and each adds one error;
    // errors[1] belongs to the throw.
    EXPECT_FALSE(script.call("missing", {}, &result));
    EXPECT_FALSE(script.call("fails", {}, &result));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[1].find("it broke"), std::string::npos) << errors[1];
    EXPECT_EQ(script.lastError().rfind("Applicaion script error:\n", 0), 0u);
    // A failed call nobody waits for is reported when the page answers.
    script.call("missing");
    ASSERT_TRUE(spinUntil([&] { return errors.size() == 3; }));

    // Values by element id, by kind.
    script.setValue("field", "typed");
    script.setValue("box", "1");
    // SelectIndex sets the option by its index, so "1" selects "b". The default kind reads the
    // option's text, as checked below.
    script.setValue("choice", "1", ui::HtmlPage::Kind::SelectIndex);
    // The span's content is set as text, so the markup comes back unchanged and is not parsed.
    script.setValue("text", "<i>shown as text</i>");
    EXPECT_EQ(script.value("field"), "typed");
    EXPECT_EQ(script.value("box"), "1");
    EXPECT_EQ(script.value("choice"), "b");
    EXPECT_EQ(script.value("choice", ui::HtmlPage::Kind::SelectIndex), "1");
    EXPECT_EQ(script.value("text"), "<i>shown as text</i>");
    // An unknown id reads as empty.
    EXPECT_EQ(script.value("nothing"), "");

    // A click inside a listened-for element arrives as that element's id.
    clickElement(WEBKIT_WEB_VIEW(view), "inner");
    ASSERT_TRUE(spinUntil([&] { return !clicks.empty(); }));
    EXPECT_EQ(clicks, std::vector<std::string>{"outer"});
    gtk_widget_destroy(window);
}

TEST_F(WindowTest, OpenButtonStartsTheServerAndThePageShowsLogout)
{
    TempDir dir;
    Profile profile;
    profile.profilePath = dir.file("profile.ini");
    profile.account = "me@example.com";
    profile.password = "secret";
    profile.nodeName = "node";
    profile.mappingDirMyStorage = dir.file("MyStorage");
    profile.mappingDirPublicHtml = dir.file("public_html");
    profile.autoLogin = false;
    profile.upnp = false;
    profile.accessLog = false;
    std::filesystem::create_directories(profile.mappingDirMyStorage);
    std::filesystem::create_directories(profile.mappingDirPublicHtml);
    // The dialog reads this saved profile, with auto log-in, UPnP and the access log switched off.
    ASSERT_TRUE(profile.save());

    ui::HtmlWindow window({"VelmoraDesk", 320, 460, true, true});
    ui::AccountClient accounts("");
    ui::NoUpdateService updates;
    const auto search = ui::DesktopSearchEngine::system();
    const ui::Autostart autostart("/usr/local/bin/velmoradesk", dir.file("config"));
    ui::CVLDeskTopDlg::Options options;
    options.localPort = 0;
    options.findLocalAddress = [] { return std::string("127.0.0.1"); };
    ui::CVLDeskTopDlg dialog(window.page(), window, profile, accounts, updates, *search, autostart, options);
    std::vector<std::string> clicks;
    // The page's load and the BtnOpen click are forwarded to the dialog, and the clicks are also
    // recorded so the test can check they came from the page.
    window.page().onLoaded([&] { dialog.pageLoaded(); });
    window.page().onClick({"BtnOpen"}, [&](const std::string& id) {
        clicks.push_back(id);
        dialog.clicked(id);
    });
    dialog.opened();
    window.open(ui::pageUri("VLDeskTop.htm"));
    ASSERT_TRUE(spinUntil([&] { return window.page().loaded(); }));
    EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(window.widget())), std::string("VelmoraDesk"));
    EXPECT_EQ(window.page().value("vl_acoount"), "me@example.com");

    // Asks the page for its button label; it stays empty if the call fails.
    const auto label = [&] {
        std::string text;
        window.page().call("getBtnLabel", {}, &text);
        return text;
    };
    clickElement(window.page().view(), "BtnOpen");
    // The first click starts the server, and the page's label turns to Logout once the dialog
    // reports it is running.
    ASSERT_TRUE(spinUntil([&] { return label() == "Logout"; })) << label();
    EXPECT_EQ(clicks, std::vector<std::string>{"BtnOpen"});
    EXPECT_TRUE(dialog.running());
    EXPECT_EQ(window.page().value("BtnOpen"), "切断");
    // Let the page paint before the picture is taken.
    spinUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_TRUE(window.saveScreenshot(screenshotPath("main-window-running.png")));

    clickElement(window.page().view(), "BtnOpen");
    // The second click stops the server, and the label goes back to Login.
    ASSERT_TRUE(spinUntil([&] { return !dialog.running(); }));
    EXPECT_EQ(label(), "Login");

    // The settings page, filled from the profile.
    clickElement(window.page().view(), "open_settings");
    // A one-second pause so the settings page can fill in and paint.
    spinUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(window.page().value("vl_nodename"), "node");
    EXPECT_TRUE(window.saveScreenshot(screenshotPath("main-window-settings.png")));
}

TEST_F(WindowTest, WizardPageFollowsTheSteps)
{
    TempDir dir;
    Profile profile;
    profile.profilePath = dir.file("profile.ini");
    ui::HtmlWindow window({"VelmoraDesk - サインアップ", 440, 340, false, false});
    ui::AccountClient accounts("");
    // The account client gets an empty address, and this test takes the local set-up path instead
    // of the service.
    ui::CSignup signup(window.page(), window, accounts, profile, [](int) {});
    window.page().onLoaded([&] { signup.pageLoaded(); });
    // Only these ids are forwarded to the wizard.
    window.page().onClick({"BtnSignup", "BtnLocalSetup", "foot_right_img", "foot_left_img", "BtnLaunch2"},
                          [&](const std::string& id) { signup.clicked(id); });
    window.open(ui::pageUri("Signup.htm"));
    ASSERT_TRUE(spinUntil([&] { return window.page().loaded(); }));
    spinUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_TRUE(window.saveScreenshot(screenshotPath("signup-start.png")));

    // Without an account service the page offers the set-up on this machine.
    clickElement(window.page().view(), "BtnLocalSetup");
    ASSERT_TRUE(spinUntil([&] { return signup.step() == ui::CSignup::kLocalSetupStep; }));
    typeInto(window.page().view(), "TextLocalMailAddress", "me@example.com");
    typeInto(window.page().view(), "PasswordLocalPassword", "secret");
    typeInto(window.page().view(), "TextLocalNodeName", "mynode");
    // form_valid is set by the page's own checks, which run on the input events typeInto
    // dispatches.
    ASSERT_TRUE(spinUntil([&] { return window.page().value("form_valid") == "1"; }));
    clickElement(window.page().view(), "foot_right_img");
    ASSERT_TRUE(spinUntil([&] { return signup.step() == 6; }));
    // The finished step shows the node name that was entered.
    ASSERT_TRUE(spinUntil([&] { return window.page().value("span_nodename") == "mynode"; }));
    spinUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_TRUE(window.saveScreenshot(screenshotPath("signup-finished.png")));
    clickElement(window.page().view(), "BtnLaunch2");
    ASSERT_TRUE(spinUntil([&] { return signup.finished(); }));
    EXPECT_EQ(signup.result(), ui::CSignup::kSucceeded);

    // The notice about the mailed key picks its text by the flag written into it.
    ui::HtmlWindow notice({"VelmoraDesk - サインアップキーの送信", 426, 475, false, false});
    // The flag is written as soon as the page loads, and the page then hides its default notice
    // text.
    notice.page().onLoaded([&] { notice.page().setValue("is_dti", "1"); });
    notice.open(ui::pageUri("InfoDlg.htm"));
    ASSERT_TRUE(spinUntil([&] { return notice.page().loaded(); }));
    ASSERT_TRUE(spinUntil([&] {
        std::string hidden;
        // The page's eval function reads the class name of the default text; the wait ends once it
        // contains "hidden".
        notice.page().call("eval", {"document.getElementById('notice_default').className"}, &hidden);
        return hidden.find("hidden") != std::string::npos;
    }));
    spinUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_TRUE(notice.saveScreenshot(screenshotPath("key-notice.png")));
}

TEST_F(WindowTest, SecondStartOnlyRaisesTheFirstCopy)
{
    TempDir dir;
    TempDir runtime;
    const std::string profileDir = dir.file("profile");
    // Auto log-in and start-up are off, so the first copy starts no server.
    prepareProfile(profileDir, {"GeneralInfo.AutoLogin=0", "AppInfo.StartUp=0"});
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    // The probe is built from the same profile folder and runtime directory, which gives it the
    // first copy's socket path; it never acquires the lock itself.
    const ui::SingleInstance probe(AppPaths::resolve(profileDir).profileFolder(), runtime.path());

    const pid_t first = ::fork();
    if (first == 0) {
        ::execl(VELMORADESK_BINARY, VELMORADESK_BINARY, "--profile-dir", profileDir.c_str(), nullptr);
        ::_exit(127);
    }
    // The socket appears once the first copy holds the lock and is listening.
    ASSERT_TRUE(spinUntil([&] { return std::filesystem::exists(probe.socketPath()); }));
    // The first copy fills in its default folders once it has the lock.
    ASSERT_TRUE(spinUntil([&] { return readFile(profileDir + "/profile.ini").find("RootPath=/") != std::string::npos; }));
    const std::string profileBefore = readFile(profileDir + "/profile.ini");

    // The second start only raises the first copy and exits with 0, leaving the profile file byte
    // for byte unchanged.
    const CommandResult second = runVelmoradesk({"--profile-dir", profileDir});
    EXPECT_EQ(second.exitStatus, 0) << second.err;
    EXPECT_EQ(readFile(profileDir + "/profile.ini"), profileBefore);
    int status = 0;
    // WNOHANG returns 0 while the first copy is still alive.
    EXPECT_EQ(::waitpid(first, &status, WNOHANG), 0) << "the first copy goes on";

    // A termination signal is the quit request; with no server running it closes at once.
    ::kill(first, SIGTERM);
    // SIGTERM makes the first copy exit with 0 and remove its socket.
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(std::filesystem::exists(probe.socketPath()));
}

}  // namespace
}  // namespace velmora::testing
