/*
 * Builds the tray item when VELMORA_HAVE_TRAY is defined: an AppIndicator with a two-item GTK menu
 * whose items call the stored show and quit callbacks. Notifications go through libnotify in
 * either case. Without the macro the constructor only stores the callbacks, and remove() does
 * nothing.
 */
#include "ui/TrayIcon.h"

#include "core/AppPaths.h"
#include "ui/UiTexts.h"

#include <gtk/gtk.h>
#include <libnotify/notify.h>
#ifdef VELMORA_HAVE_TRAY
#include <libayatana-appindicator/app-indicator.h>
#endif

namespace velmora::ui {

TrayIcon::TrayIcon(std::function<void()> showWindow, std::function<void()> quit)
    : m_show(std::move(showWindow)), m_quit(std::move(quit))
{
#ifdef VELMORA_HAVE_TRAY
    m_menu = gtk_menu_new();
    // Sinks the floating reference so the menu stays owned by this object until the destructor's
    // unref.
    g_object_ref_sink(m_menu);
    GtkWidget* show = gtk_menu_item_new_with_label("VelmoraDesk を表示");
    GtkWidget* quitItem = gtk_menu_item_new_with_label(text::kTrayQuit);
    // The unary plus turns the capture-less lambda into a plain function pointer for G_CALLBACK;
    // this is passed as user data, so the object must outlive the menu's signals.
    g_signal_connect(show, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                         static_cast<TrayIcon*>(self)->m_show();
                     }),
                     this);
    g_signal_connect(quitItem, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                         static_cast<TrayIcon*>(self)->m_quit();
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), show);
    gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), quitItem);
    gtk_widget_show_all(m_menu);
    AppIndicator* indicator =
        app_indicator_new("velmoradesk", "velmoradesk", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    // In the build tree the icon sits beside the program rather than in the icon theme.
    const std::string icons = AppPaths::executableFolder() + "/icons/hicolor/scalable/apps";
    // Only an existing folder is added to the theme path; otherwise the icon name is looked up in
    // the installed icon theme.
    if (g_file_test(icons.c_str(), G_FILE_TEST_IS_DIR))
        app_indicator_set_icon_theme_path(indicator, icons.c_str());
    app_indicator_set_title(indicator, text::kAppTitle);
    app_indicator_set_menu(indicator, GTK_MENU(m_menu));
    // A middle click (where the tray passes it on) shows the window, as a left click would.
    app_indicator_set_secondary_activate_target(indicator, show);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    m_indicator = indicator;
#endif
}

TrayIcon::~TrayIcon()
{
    // Sets the indicator passive and releases it before the menu's own reference is dropped.
    remove();
    if (m_menu)
        g_object_unref(m_menu);
}

void TrayIcon::remove()
{
#ifdef VELMORA_HAVE_TRAY
    // The null check makes a second call harmless, as happens when the destructor follows an
    // explicit remove().
    if (m_indicator) {
        app_indicator_set_status(static_cast<AppIndicator*>(m_indicator), APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(m_indicator);
        m_indicator = nullptr;
    }
#endif
}

void showBalloon(const std::string& title, const std::string& text)
{
    // Initialises libnotify on first use; if initialisation fails, nothing is shown.
    if (!notify_is_initted() && !notify_init("VelmoraDesk"))
        return;
    NotifyNotification* note = notify_notification_new(title.c_str(), text.c_str(), "velmoradesk");
    GError* error = nullptr;
    // A failure is only logged at debug level, and only when an error was filled in.
    if (!notify_notification_show(note, &error) && error) {
        g_debug("no notification shown: %s", error->message);
        g_error_free(error);
    }
    // Drops this function's reference once the notification has been handed to the service.
    g_object_unref(note);
}

}  // namespace velmora::ui
