/*
 * Runs the updater for the desktop program: at start-up the update dialog in a GTK view with a
 * process launcher, and for the daily thread a read of the local version plus a fetch of the
 * published one; the profile and folder arguments are not used.
 */
#include "ui/ProgramUpdateService.h"

#include "ui/GtkUpdaterView.h"
#include "update/ProcessInstallerLauncher.h"
#include "update/UpdateCheck.h"
#include "update/UpdaterDialog.h"

namespace velmora::ui {

int ProgramUpdateService::checkAtStartup(const Profile&, const std::string&)
{
    GtkUpdaterView view;
    ProcessInstallerLauncher launcher;
    UpdaterDialog dialog(m_settings, view, launcher);
    // Only the dialog's installer-started code becomes kInstallerStarted; every other end code
    // becomes kUpdaterGoOn.
    return dialog.run() == kUpdaterInstallerStarted ? kInstallerStarted : kUpdaterGoOn;
}

bool ProgramUpdateService::checkDaily(const std::string&)
{
    UpdateCheck check(m_settings);
    return check.readLocalVersion() && check.fetchPublishedVersion();
}

}  // namespace velmora::ui
