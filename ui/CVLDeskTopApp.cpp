/*
 * Starts the desktop program on the GTK main thread. It checks for a display, allows one copy per
 * profile, loads the profile and log, runs the sign-up wizard when no account is stored, and runs
 * the startup update check; each of these steps can end the run with a status. It then builds the
 * main window, tray icon and CVLDeskTopDlg, wires page loads and clicks to the dialog, and feeds
 * raise requests from a second copy and SIGTERM/SIGINT into the main loop until the window's run
 * returns. runDesktop reads the profile folder option, sets up the plug-in loader and update
 * service, and hands over to run.
 */
#include "ui/CVLDeskTopApp.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Profile.h"
#include "ui/AccountClient.h"
#include "ui/Autostart.h"
#include "ui/CInfoDlg.h"
#include "ui/CSignup.h"
#include "ui/CVLDeskTopDlg.h"
#include "ui/DesktopSearchEngine.h"
#include "ui/HtmlWindow.h"
#include "ui/SingleInstance.h"
#include "ui/TrayIcon.h"
#include "ui/UiTexts.h"
#include "plugins/PluginLoader.h"
#include "ui/ProgramUpdateService.h"
#include "ui/UpdateService.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <iostream>

namespace velmora::ui {

namespace {

// Only these ids are listened for; a click on any other element never reaches
// CVLDeskTopDlg::clicked.
const std::vector<std::string> kMainWindowButtons = {
    "BtnOpen", "BtnSet", "BtnBack", "BtnReStart", "BtnMyStorage", "BtnPublicHtml", "BtnFileManager", "icon_q",
    "BtnDirSelectMyStorage", "BtnDirSelectPublichtml"};
const std::vector<std::string> kSignupButtons = {"BtnSignup",      "BtnReConfig", "BtnLocalSetup", "foot_right_img",
                                                 "foot_left_img", "BtnLaunch",   "BtnLaunch2"};

// Runs the sign-up wizard; true when it ended with an account.
bool runSignup(Profile& profile, AccountService& service)
{
    HtmlWindow window({text::kSignupTitle, 440, 340, false, false});
    // The info dialog is given the wizard's window as its owner.
    CSignup signup(window.page(), window, service, profile,
                   [&window](int isDti) { CInfoDlg::show(window.widget(), isDti); });
    window.page().onLoaded([&] { signup.pageLoaded(); });
    window.page().onClick(kSignupButtons, [&](const std::string& id) { signup.clicked(id); });
    // The window's own close button asks as the wizard's first back button does.
    window.onCloseButton([&] {
        if (window.message(text::kSignupQuit, WindowShell::Icon::Question, WindowShell::Buttons::YesNo)
            == WindowShell::Answer::Yes)
            window.closeWindow();
    });
    window.run(pageUri("Signup.htm"));
    // Only kSucceeded counts. Closing through the close button after a Yes leaves CSignup's
    // initial result, kCancelled, and a No keeps the wizard open.
    return signup.result() == CSignup::kSucceeded;
}

}  // namespace

CVLDeskTopApp::CVLDeskTopApp(Options options, UpdateService& updates)
    : m_options(std::move(options)), m_updates(updates)
{
}

int CVLDeskTopApp::run(int& argc, char**& argv)
{
    // Status 2 is returned both when no display variable is set and when GTK cannot open the
    // display.
    const auto noDisplay = [] {
        std::cerr << "velmoradesk: no display to show the desktop program on; run 'velmoradesk serve' for the "
                     "server alone, or 'velmoradesk --help'\n";
        return 2;
    };
    // Without a display named in the environment the toolkit is not started at all, so a
    // headless machine (a server, a CI job) gets the message and nothing else.
    const auto named = [](const char* variable) {
        const char* value = std::getenv(variable);
        return value != nullptr && *value != '\0';
    };
    if (!named("DISPLAY") && !named("WAYLAND_DISPLAY"))
        return noDisplay();
    // The windows' class is "VelmoraDesk", as their title, so the desktop can tell them apart.
    g_set_prgname("velmoradesk");
    gdk_set_program_class("VelmoraDesk");
    if (!gtk_init_check(&argc, &argv))
        return noDisplay();
    // With SIGPIPE ignored, writing to a closed socket or pipe fails with an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    AppLog& log = AppLog::instance();
    const AppPaths paths = AppPaths::resolve(m_options.profileDir);

    // One copy per profile: a second start raises the first copy's window and ends.
    SingleInstance instance(paths.profileFolder());
    if (!instance.acquire()) {
        log.write(kLogNormal, "Prevention of double start.");
        instance.raiseFirst();
        return 0;
    }

    Profile profile;
    profile.profilePath = paths.profileFile();
    profile.load();
    // The profile is rewritten only when the first-run defaults changed something.
    if (applyFirstRunDefaults(profile, paths))
        profile.save();
    ensureFolders(profile);
    // The log is kept in the storage folder, so it is opened only after the profile is loaded and
    // ensureFolders has run.
    log.open(AppPaths::appLogFile(profile.mappingDirMyStorage));
    log.setMask(profile.logMask);

    AccountClient accounts(profile.accountService);
    // Sign-up runs only when the account or the password is empty; a cancelled sign-up closes the
    // log and ends with status 0.
    if (profile.account.empty() || profile.password.empty()) {
        if (!runSignup(profile, accounts)) {
            log.write(kLogNormal, "SignUp canceled.");
            log.close();
            return 0;
        }
        log.write(kLogNormal, "SignUp Complete.");
    }

    log.write(kLogNormal, "Updater start.");
    // A started installer ends the program with status 0 before the main window is built.
    if (m_updates.checkAtStartup(profile, paths.programFolder()) == UpdateService::kInstallerStarted) {
        log.write(kLogNormal, "Updater found.");
        log.close();
        return 0;
    }
    log.write(kLogNormal, "Updater end.");

    HtmlWindow window({text::kAppTitle, 320, 460, true, true});
    // Stays null until the dialog exists, so a tray quit before then does nothing.
    CVLDeskTopDlg* logic = nullptr;
    TrayIcon tray([&window] { window.showWindow(); },
                  [&logic] {
                      if (logic)
                          logic->quitFromTray();
                  });
    window.setTray(&tray);
    const auto search = DesktopSearchEngine::system();
    const Autostart autostart(AppPaths::executableFolder() + "/velmoradesk");
    CVLDeskTopDlg::Options options;
    options.programFolder = paths.programFolder();
    options.localPort = m_options.localPort;
    CVLDeskTopDlg dialog(window.page(), window, profile, accounts, m_updates, *search, autostart, options);
    logic = &dialog;
    window.page().onLoaded([&] { dialog.pageLoaded(); });
    window.page().onClick(kMainWindowButtons, [&](const std::string& id) { dialog.clicked(id); });

    // Lives in this stack frame; the fd source that points to it is removed before run returns.
    struct Raise {
        SingleInstance* instance;
        HtmlWindow* window;
    } raise{&instance, &window};
    guint raiseSource = 0;
    // A negative socket means there is no listener, so no raise requests are watched.
    if (instance.listenSocket() >= 0) {
        raiseSource = g_unix_fd_add(instance.listenSocket(), G_IO_IN,
                                    [](gint, GIOCondition, gpointer data) -> gboolean {
                                        auto* raise = static_cast<Raise*>(data);
                                        if (raise->instance->takeRequest())
                                            raise->window->showWindow();
                                        return G_SOURCE_CONTINUE;
                                    },
                                    &raise);
    }
    // A termination signal is the quit request: stop the server, then close.
    const auto quit = +[](gpointer data) -> gboolean {
        static_cast<CVLDeskTopDlg*>(data)->quitRequest();
        return G_SOURCE_CONTINUE;
    };
    const guint termSource = g_unix_signal_add(SIGTERM, quit, &dialog);
    const guint intSource = g_unix_signal_add(SIGINT, quit, &dialog);

    // Runs before the page loads: it sets the local address that pageLoaded shows and starts the
    // update thread.
    dialog.opened();
    window.run(pageUri("VLDeskTop.htm"));

    // These sources point at dialog and raise, so they are removed before those objects go out of
    // scope.
    g_source_remove(termSource);
    g_source_remove(intSource);
    if (raiseSource)
        g_source_remove(raiseSource);
    log.close();
    return 0;
}

// Accepts "--profile-dir DIR" and "--profile-dir=DIR", and the last one given wins. A trailing
// "--profile-dir" with no value is ignored, and argv goes on unchanged to run.
int runDesktop(int argc, char** argv)
{
    CVLDeskTopApp::Options options;
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], "--profile-dir") == 0 && index + 1 < argc)
            options.profileDir = argv[++index];
        else if (std::strncmp(argv[index], "--profile-dir=", 14) == 0)
            options.profileDir = argv[index] + 14;
    }
    // Resolved here for the plug-ins and the update service; run resolves the same folder again
    // from the options.
    const AppPaths paths = AppPaths::resolve(options.profileDir);
    // Every server run of this process looks for the profile's plug-ins as it starts.
    installPluginLoader(paths.pluginFolder());
    ProgramUpdateService updates(UpdateSettings::forProgram(paths));
    return CVLDeskTopApp(options, updates).run(argc, argv);
}

}  // namespace velmora::ui
