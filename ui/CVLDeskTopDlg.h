#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velmora {
struct Profile;
class CVLMiniMain;
class PortMapper;
}

namespace velmora::ui {

class AccountService;
class Autostart;
class DesktopSearchEngine;
class HtmlPage;
class UpdateService;
class WindowShell;

// The main window's logic: the settings page and its save, the front page's state, the
// start and stop of the server, the tray's quit and the background update check. It reads
// and writes the page only through HtmlPage and reaches the desktop only through
// WindowShell, so it runs the same in the GTK window and in tests.
//
// Service states: stopped (no controller), starting or running (a controller), stopping
// (its stop requested), restarting (stopping with a restart pending). All members are
// used on the user-interface thread only; the server thread reaches the window through
// WindowShell::post.
class CVLDeskTopDlg {
public:
    struct Options {
        std::string programFolder;  // where the server finds version.ini
        std::uint16_t localPort = 8080;  // 0: any free port (tests)
        // Part of the address shown and sent to the relay; the machine's own by default.
        std::function<std::string()> findLocalAddress;
    };

    CVLDeskTopDlg(HtmlPage& page, WindowShell& shell, Profile& profile, AccountService& service,
                  UpdateService& updates, DesktopSearchEngine& search, const Autostart& autostart, Options options);
    // Stops a run still going and the update thread, removes the tray icon and brings the
    // autostart entry in line with the StartUp setting.
    ~CVLDeskTopDlg();
    CVLDeskTopDlg(const CVLDeskTopDlg&) = delete;
    CVLDeskTopDlg& operator=(const CVLDeskTopDlg&) = delete;

    // The window opened: finds the local address and starts the update thread.
    void opened();
    // The page finished loading: fills it, shows the account and, with AutoLogin, starts.
    void pageLoaded();
    void clicked(const std::string& elementId);

    // The tray menu's quit (asks while the server runs) and the quit request (does not).
    void quitFromTray();
    void quitRequest();
    // Starts the server, or asks a running one to stop.
    void startService();

    // What the server reports, on the user-interface thread.
    void serverState(int kind, const std::string& text);
    void serverAddress(const std::string& text);

    const std::string& localAddress() const { return m_localAddress; }
    bool running() const { return m_controller != nullptr; }
    bool starting() const { return m_starting; }
    bool restartPending() const { return m_restartPending; }
    bool closing() const { return m_closing; }
    const std::string& myStoragePath() const { return m_myStoragePath; }
    const std::string& publicHtmlPath() const { return m_publicHtmlPath; }

private:
    struct PageSettings;
    class Events;

    PageSettings readPage();
    void fillPage();
    void showInfo();
    [[nodiscard]] bool validate(const PageSettings& values);
    // Takes over what differs; true when anything did. checkOnly compares without
    // contacting the account service or the search engine and without touching the
    // autostart entry.
    bool applyChanges(const PageSettings& values, Profile& target, bool checkOnly);
    bool changeAtService(int which, const std::string& newValue, Profile& target);
    void save();
    void back();
    void restart();
    void chooseFolder(bool myStorage);
    void runEnded(int result);
    void stopRun();
    void updateLoop(const std::weak_ptr<CVLDeskTopDlg*>& window);

    HtmlPage& m_page;
    WindowShell& m_shell;
    Profile& m_profile;
    AccountService& m_service;
    UpdateService& m_updates;
    DesktopSearchEngine& m_search;
    const Autostart& m_autostart;
    Options m_options;

    std::string m_localAddress;
    std::string m_myStoragePath;
    std::string m_publicHtmlPath;
    bool m_starting = false;
    bool m_restartPending = false;
    bool m_closing = false;
    bool m_stopAsked = false;

    std::unique_ptr<Events> m_events;
    std::unique_ptr<PortMapper> m_mapper;
    std::unique_ptr<CVLMiniMain> m_controller;
    std::thread m_serverThread;
    // Lets tasks posted by the server thread find out that the window is gone.
    std::shared_ptr<CVLDeskTopDlg*> m_alive;

    std::mutex m_updateMutex;
    std::condition_variable m_updateWake;
    bool m_updateStop = false;
    std::thread m_updateThread;
};

}  // namespace velmora::ui
