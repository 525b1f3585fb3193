#pragma once

#include <functional>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace velmora::ui {

// The program's tray icon (an AppIndicator status item) with its menu: show the window
// and "アプリの終了". On a desktop without a tray the icon simply is not seen; the program
// goes on without it.
class TrayIcon {
public:
    TrayIcon(std::function<void()> showWindow, std::function<void()> quit);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    void remove();

private:
    std::function<void()> m_show;
    std::function<void()> m_quit;
    void* m_indicator = nullptr;
    GtkWidget* m_menu = nullptr;
};

// A desktop notification; nothing when no notification service runs.
void showBalloon(const std::string& title, const std::string& text);

}  // namespace velmora::ui
