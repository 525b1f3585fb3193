#pragma once

#include "ui/CHtmlScript.h"
#include "ui/WindowShell.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GMainLoop GMainLoop;

namespace velmora::ui {

class TrayIcon;

// A window whose whole face is one HTML page, run modally: run() returns when
// closeWindow() is called. It provides the page (CHtmlScript) and the desktop around it
// (WindowShell) to the logic that drives it.
class HtmlWindow final : public WindowShell {
public:
    struct Look {
        std::string title;
        int width = 320;
        int height = 460;
        bool inTaskbar = true;
        // The window's close button hides it instead of ending its run.
        bool closeHides = false;
    };

    HtmlWindow(Look look, GtkWidget* owner = nullptr);
    ~HtmlWindow() override;
    HtmlWindow(const HtmlWindow&) = delete;
    HtmlWindow& operator=(const HtmlWindow&) = delete;

    CHtmlScript& page() { return *m_script; }
    GtkWidget* widget() const { return m_window; }
    void setTray(TrayIcon* tray) { m_tray = tray; }
    // What the close button does when closeHides is off (default: end the run).
    void onCloseButton(std::function<void()> handler) { m_closeHandler = std::move(handler); }

    // Loads the page and shows the window.
    void open(const std::string& pageUri);
    // open(), then runs until closeWindow().
    void run(const std::string& pageUri);

    Answer message(const std::string& text, Icon icon = Icon::Information, Buttons buttons = Buttons::Ok) override;
    std::optional<std::string> chooseFolder(const std::string& title, const std::string& initial) override;
    void openLocation(const std::string& folderOrUri) override;
    void showWindow() override;
    void hideWindow() override;
    void closeWindow() override;
    void removeTrayIcon() override;
    void balloon(const std::string& title, const std::string& text) override;
    void post(std::function<void()> task) override;

    // Saves what the window shows as a PNG; false when it could not.
    bool saveScreenshot(const std::string& path);

private:
    Look m_look;
    GtkWidget* m_window = nullptr;
    GtkWidget* m_view = nullptr;
    std::unique_ptr<CHtmlScript> m_script;
    GMainLoop* m_loop = nullptr;
    bool m_closed = false;
    TrayIcon* m_tray = nullptr;
    std::function<void()> m_closeHandler;
};

// The about box, shown by the windows on F1 (their counterpart of the system menu's
// "about" command).
void showAboutBox(GtkWidget* owner);
// The folder of the pages: the one set with setPageFolder, else the installed
// <prefix>/share/velmoradesk/Design/html, else Design/html beside the program (build tree).
std::string findPageFolder();
// Names the pages' folder outright (for a program that does not sit beside them).
void setPageFolder(std::string folder);
// The file:// address of a page of that folder.
std::string pageUri(const std::string& page);

}  // namespace velmora::ui
