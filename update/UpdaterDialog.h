#pragma once
// The update dialog of every start: checks for a published version, asks whether to
// update, downloads the installer on a worker thread while showing progress, starts it
// and tells start-up whether to end.

#include "update/InstallerLauncher.h"
#include "update/UpdateCheck.h"
#include "update/UpdateSettings.h"
#include "update/UpdaterView.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace velmora {

// End codes of the dialog.
inline constexpr int kUpdaterGoOn = 1;              // start the main window as usual
inline constexpr int kUpdaterInstallerStarted = 2;  // the installer runs: start-up ends
// The message the download thread posts when it has finished (the user message base
// plus 500).
inline constexpr int kDownloadFinishedMessage = 1524;

class UpdaterDialog final {
public:
    UpdaterDialog(UpdateSettings settings, UpdaterView& view, InstallerLauncher& launcher);
    // Cancels a download still running and waits for its thread.
    ~UpdaterDialog();
    UpdaterDialog(const UpdaterDialog&) = delete;
    UpdaterDialog& operator=(const UpdaterDialog&) = delete;

    // Runs the dialog on the calling thread (the view's) and returns its end code. The
    // version check runs on that thread before the question, bounded by
    // kPublishedVersionTimeLimit; only the download runs beside it.
    // End codes:
    // - no version.ini, no VersionURL, a failed fetch or equal versions: 1 at once,
    //   without a question;
    // - an update and the answer No: 1;
    // - Yes: the status line shows that the update is being fetched, the installer and
    //   the additional file are downloaded on a worker thread, and the dialog waits in
    //   the view's loop for kDownloadFinishedMessage. Then 2 when the download succeeded
    //   and the installer started, else 1. Closing the dialog during the download cancels
    //   it and gives 1.
    [[nodiscard]] int run();

    // How long to wait before starting the installer, so the dialog's last drawing and
    // the download's files settle first.
    void setInstallerDelay(std::chrono::milliseconds delay) { m_installerDelay = delay; }

    // The check of this run, for callers that report what was found.
    const UpdateCheck& check() const { return m_check; }

private:
    // Handler of kDownloadFinishedMessage, on the view's thread.
    void onDownloadFinished(bool succeeded);

    UpdaterView& m_view;
    InstallerLauncher& m_launcher;
    UpdateCheck m_check;
    std::chrono::milliseconds m_installerDelay{300};
    std::atomic<bool> m_cancel{false};
    std::jthread m_download;  // last member: joined before the others go
};

}  // namespace velmora
