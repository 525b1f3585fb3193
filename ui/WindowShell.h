#pragma once

#include <functional>
#include <optional>
#include <string>

namespace velmora::ui {

// What the window logic needs of the desktop around its page: message boxes, the folder
// chooser, showing and hiding the window, balloons, and a way back onto the user-interface
// thread. The GTK window provides it; tests provide a fake that records and answers.
class WindowShell {
public:
    enum class Icon { Information, Error, Question };
    enum class Buttons { Ok, YesNo, YesNoCancel };
    enum class Answer { Ok, Yes, No, Cancel };

    virtual ~WindowShell() = default;

    // A modal message box; returns the button the user chose.
    virtual Answer message(const std::string& text, Icon icon = Icon::Information, Buttons buttons = Buttons::Ok) = 0;
    // A folder chooser starting at initial; empty when the user cancelled.
    virtual std::optional<std::string> chooseFolder(const std::string& title, const std::string& initial) = 0;
    // Opens a folder in the file manager or an address in the browser.
    virtual void openLocation(const std::string& folderOrUri) = 0;

    virtual void showWindow() = 0;  // shows the window and brings it to the front
    virtual void hideWindow() = 0;  // hides it; the program stays in the tray
    virtual void closeWindow() = 0; // ends the window's run
    virtual void removeTrayIcon() = 0;
    virtual void balloon(const std::string& title, const std::string& text) = 0;

    // Runs task on the user-interface thread, later; safe to call from any thread.
    virtual void post(std::function<void()> task) = 0;
};

}  // namespace velmora::ui
