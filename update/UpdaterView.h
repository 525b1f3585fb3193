#pragma once
// What the update dialog needs from a window: a title, a line of text, a progress bar, a
// Yes/No question, a modal loop and a way to run code on the window's thread. The desktop
// program implements it with its toolkit; tests implement it without one.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velmora {

class UpdaterView {
public:
    virtual ~UpdaterView() = default;

    // Called on the thread that runs UpdaterDialog::run.
    virtual void setTitle(const std::string& title) = 0;
    virtual void setStatusText(const std::string& text) = 0;
    // Asks with Yes and No and waits for the answer; true for Yes.
    virtual bool askYesNo(const std::string& question) = 0;

    // Called on the download thread after every block: the view hands the numbers to its
    // own thread (only the latest pair matters). range is nullopt when the server did not
    // say how long the file is.
    virtual void showProgress(std::uint64_t position, std::optional<std::uint64_t> range) = 0;

    // Called on the download thread: queues handler to run on the view's thread inside
    // runModal, after the handlers queued before it. message names it for logs and tests
    // (kDownloadFinishedMessage). Handlers that have not run when runModal returns are
    // dropped and never run later.
    virtual void postMessage(int message, std::function<void()> handler) = 0;

    // Shows the dialog and runs the view's loop until endDialog is called, and returns
    // the code given to it; when the user closes the dialog instead, returns 1.
    virtual int runModal() = 0;
    // Called by a handler inside runModal: ends the loop with code.
    virtual void endDialog(int code) = 0;
};

}  // namespace velmora
