/*
 * Runs the update dialog: the version check and the question happen on the calling thread, then
 * the download runs on a jthread whose result is posted back to the view's loop. m_cancel is
 * shared by both threads and is set whenever the dialog stops, so the download ends before the
 * thread is joined.
 */
#include "update/UpdaterDialog.h"

#include "core/AppLog.h"
#include "update/UpdateTexts.h"

namespace velmora {

UpdaterDialog::UpdaterDialog(UpdateSettings settings, UpdaterView& view, InstallerLauncher& launcher)
    : m_view(view),
      m_launcher(launcher),
      m_check(std::move(settings))
{
}

UpdaterDialog::~UpdaterDialog()
{
    // Set before the members are destroyed, so the jthread, which is destroyed first as the last
    // member, joins a download that is already stopping.
    m_cancel = true;
}

int UpdaterDialog::run()
{
    m_view.setTitle(kUpdaterTitle);
    if (!m_check.readLocalVersion() || !m_check.fetchPublishedVersion())
        return kUpdaterGoOn;
    AppLog::instance().write(kLogNormal, "Update: version %s is published (this is %s)",
                             m_check.publishedVersion()->currentVersion.c_str(),
                             m_check.localVersion()->currentVersion.c_str());
    if (!m_view.askYesNo(kUpdateQuestion))
        return kUpdaterGoOn;

    m_view.setStatusText(kUpdateCheckingText);
    m_download = std::jthread([this] {
        const bool succeeded = m_check.downloadUpdate(
            [this](std::uint64_t received, std::optional<std::uint64_t> length) { m_view.showProgress(received, length); },
            &m_cancel);
        // The result goes to the view's thread as a message, so onDownloadFinished ends the dialog
        // from the thread that runs its loop.
        m_view.postMessage(kDownloadFinishedMessage, [this, succeeded] { onDownloadFinished(succeeded); });
    });
    const int code = m_view.runModal();
    // The user may have closed the dialog while the download still runs.
    m_cancel = true;
    if (m_download.joinable())
        m_download.join();
    return code;
}

void UpdaterDialog::onDownloadFinished(bool succeeded)
{
    if (!succeeded || m_check.installerPath().empty()) {
        AppLog::instance().write(kLogNormal, "Update: the download failed: %s", m_check.failure().c_str());
        m_view.endDialog(kUpdaterGoOn);
        return;
    }
    std::this_thread::sleep_for(m_installerDelay);
    m_view.endDialog(m_launcher.start(m_check.installerPath()) ? kUpdaterInstallerStarted : kUpdaterGoOn);
}

}  // namespace velmora
