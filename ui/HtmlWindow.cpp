/*
 * Implements the program's windows on GTK, each with a WebKit view showing local HTML pages,
 * together with helpers that locate those pages. An HtmlWindow builds its window and view once.
 * open loads a page through CHtmlScript and shows it; run does the same, then blocks in a nested
 * GMainLoop until closeWindow quits it. The WindowShell services (message boxes, folder choice,
 * opening locations, tray, balloons and tasks posted from other threads) are built on GTK dialogs
 * and idle callbacks.
 */
#include "ui/HtmlWindow.h"

#include "core/AppPaths.h"
#include "ui/TrayIcon.h"
#include "ui/UiTexts.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace velmora::ui {

namespace {

struct PostedTask {
    std::function<void()> task;
};

// Returning G_SOURCE_REMOVE runs each task once. The destroy notify given in post frees it
// afterwards.
gboolean runPosted(gpointer data)
{
    static_cast<PostedTask*>(data)->task();
    return G_SOURCE_REMOVE;
}

// A function-local static is constructed on first use, so it is ready even when called during
// static initialisation. Empty means no folder was set.
std::string& chosenPageFolder()
{
    static std::string folder;
    return folder;
}

}  // namespace

void setPageFolder(std::string folder)
{
    chosenPageFolder() = std::move(folder);
}

std::string findPageFolder()
{
    if (!chosenPageFolder().empty())
        return chosenPageFolder();
    const std::string program = AppPaths::executableFolder();
    for (const std::string& candidate :
         {program + "/../share/velmoradesk/Design/html", program + "/Design/html"}) {
        if (g_file_test((candidate + "/VLDeskTop.htm").c_str(), G_FILE_TEST_IS_REGULAR)) {
            char* real = realpath(candidate.c_str(), nullptr);
            std::string folder = real ? real : candidate;
            free(real);
            return folder;
        }
    }
    return program + "/Design/html";
}

std::string pageUri(const std::string& page)
{
    // g_filename_to_uri fails on a relative path; the result is then an empty string.
    gchar* uri = g_filename_to_uri((findPageFolder() + "/" + page).c_str(), nullptr, nullptr);
    std::string text = uri ? uri : "";
    g_free(uri);
    return text;
}

HtmlWindow::HtmlWindow(Look look, GtkWidget* owner) : m_look(std::move(look))
{
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Takes a reference of its own so m_window stays valid until the destructor, which destroys
    // the window and only then drops this reference.
    g_object_ref_sink(m_window);
    gtk_window_set_title(GTK_WINDOW(m_window), m_look.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(m_window), m_look.width, m_look.height);
    gtk_window_set_resizable(GTK_WINDOW(m_window), FALSE);
    gtk_window_set_position(GTK_WINDOW(m_window), owner ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(m_window), !m_look.inTaskbar);
    gtk_window_set_icon_name(GTK_WINDOW(m_window), "velmoradesk");
    if (owner) {
        gtk_window_set_transient_for(GTK_WINDOW(m_window), GTK_WINDOW(owner));
        // With an owner, the window is placed over it and blocks input to it.
        gtk_window_set_modal(GTK_WINDOW(m_window), TRUE);
    }

    m_view = webkit_web_view_new();
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(m_view));
    // The pages are our own files; nothing of them needs the network.
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // Lets a page loaded from a file URL read other local files, such as its scripts and images.
    webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
    gtk_widget_set_size_request(m_view, m_look.width, m_look.height);
    gtk_container_add(GTK_CONTAINER(m_window), m_view);
    // The page has no menu of its own to offer.
    g_signal_connect(m_view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                             WebKitHitTestResult*, gpointer) -> gboolean {
                         return TRUE;
                     }),
                     nullptr);
    // Script failures surface as error message boxes over this window.
    m_script = std::make_unique<CHtmlScript>(WEBKIT_WEB_VIEW(m_view),
                                             [this](const std::string& text) { message(text, Icon::Error); });

    // Always returns TRUE so GTK never destroys the window itself. closeHides only hides it and
    // leaves run's loop going; otherwise a close handler takes over, or closeWindow ends run.
    g_signal_connect(m_window, "delete-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer self) -> gboolean {
                         auto* window = static_cast<HtmlWindow*>(self);
                         if (window->m_look.closeHides) {
                             gtk_widget_hide(widget);
                         } else if (window->m_closeHandler) {
                             window->m_closeHandler();
                         } else {
                             window->closeWindow();
                         }
                         return TRUE;
                     }),
                     this);
    // F1 opens the about box; Enter and Escape do not end the window, only its buttons do.
    g_signal_connect(m_window, "key-press-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventKey* event, gpointer) -> gboolean {
                         if (event->keyval == GDK_KEY_F1) {
                             showAboutBox(widget);
                             return TRUE;
                         }
                         // Other keys go on to the web view.
                         return FALSE;
                     }),
                     nullptr);
}

HtmlWindow::~HtmlWindow()
{
    // The script is dropped before the view it drives is destroyed.
    m_script.reset();
    gtk_widget_destroy(m_window);
    g_object_unref(m_window);
}

void HtmlWindow::open(const std::string& pageUri)
{
    // Clears a close left over from an earlier run, so this one is not cut short.
    m_closed = false;
    m_script->load(pageUri);
    gtk_widget_show_all(m_window);
}

void HtmlWindow::run(const std::string& pageUri)
{
    open(pageUri);
    m_loop = g_main_loop_new(nullptr, FALSE);
    // Skips the loop when closeWindow already ran during open. The window is hidden afterwards,
    // not destroyed, so it can run again.
    if (!m_closed)
        g_main_loop_run(m_loop);
    g_main_loop_unref(m_loop);
    m_loop = nullptr;
    gtk_widget_hide(m_window);
}

WindowShell::Answer HtmlWindow::message(const std::string& text, Icon icon, Buttons buttons)
{
    const GtkMessageType type = icon == Icon::Error      ? GTK_MESSAGE_ERROR
                                : icon == Icon::Question ? GTK_MESSAGE_QUESTION
                                                         : GTK_MESSAGE_INFO;
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(m_window), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                               text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), text::kAppTitle);
    switch (buttons) {
    case Buttons::Ok:
        gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
        break;
    case Buttons::YesNo:
        // Buttons are added explicitly so that yes comes last.
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), "いいえ", GTK_RESPONSE_NO, "はい", GTK_RESPONSE_YES, nullptr);
        break;
    case Buttons::YesNoCancel:
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), "キャンセル", GTK_RESPONSE_CANCEL, "いいえ", GTK_RESPONSE_NO, "はい",
                               GTK_RESPONSE_YES, nullptr);
        break;
    }
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    switch (response) {
    case GTK_RESPONSE_YES:
        return Answer::Yes;
    case GTK_RESPONSE_NO:
        return Answer::No;
    case GTK_RESPONSE_OK:
        return Answer::Ok;
    // GTK_RESPONSE_DELETE_EVENT lands here. For example, closing a YesNo box gives No, and closing
    // an Ok box gives Cancel.
    default:
        // Closing the box is its cancel, or its "no" where there is no cancel.
        return buttons == Buttons::YesNo ? Answer::No : Answer::Cancel;
    }
}

// Returns nothing when the dialog is cancelled or closed, or when no filename comes back.
// Local-only mode keeps the answer a local path.
std::optional<std::string> HtmlWindow::chooseFolder(const std::string& title, const std::string& initial)
{
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), GTK_WINDOW(m_window),
                                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "キャンセル",
                                                    GTK_RESPONSE_CANCEL, "選択", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    if (!initial.empty())
        gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), initial.c_str());
    std::optional<std::string> chosen;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (gchar* folder = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = folder;
            g_free(folder);
        }
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

void HtmlWindow::openLocation(const std::string& folderOrUri)
{
    std::string uri = folderOrUri;
    if (!folderOrUri.empty() && folderOrUri.front() == '/') {
        gchar* converted = g_filename_to_uri(folderOrUri.c_str(), nullptr, nullptr);
        uri = converted ? converted : folderOrUri;
        g_free(converted);
    }
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(GTK_WINDOW(m_window), uri.c_str(), GDK_CURRENT_TIME, &error) && error) {
        message(error->message, Icon::Error);
        g_error_free(error);
    }
}

void HtmlWindow::showWindow()
{
    gtk_widget_show_all(m_window);
    // Presenting raises and focuses a window that was already shown.
    gtk_window_present(GTK_WINDOW(m_window));
}

void HtmlWindow::hideWindow()
{
    gtk_widget_hide(m_window);
}

void HtmlWindow::closeWindow()
{
    // Outside run, this only sets m_closed, which makes a run whose open triggers it skip its
    // loop.
    m_closed = true;
    if (m_loop)
        g_main_loop_quit(m_loop);
}

void HtmlWindow::removeTrayIcon()
{
    // Without a tray icon this does nothing.
    if (m_tray)
        m_tray->remove();
}

void HtmlWindow::balloon(const std::string& title, const std::string& text)
{
    showBalloon(title, text);
}

void HtmlWindow::post(std::function<void()> task)
{
    // g_idle_add_full may be called from any thread. At G_PRIORITY_DEFAULT the task is not held
    // back behind default-idle work, and the destroy notify frees it once the source is removed.
    g_idle_add_full(G_PRIORITY_DEFAULT, runPosted, new PostedTask{std::move(task)},
                    [](gpointer data) { delete static_cast<PostedTask*>(data); });
}

bool HtmlWindow::saveScreenshot(const std::string& path)
{
    // An unrealised window has no GdkWindow, so nothing can be captured.
    GdkWindow* window = gtk_widget_get_window(m_window);
    if (!window)
        return false;
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                                 gdk_window_get_height(window));
    if (!shot)
        return false;
    // Saves the whole window area as PNG; false on any failure.
    const bool saved = gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
    return saved;
}

void showAboutBox(GtkWidget* owner)
{
    // Parents the dialog on the owner's top-level window and blocks in gtk_dialog_run until it is
    // dismissed.
    GtkWidget* dialog = gtk_dialog_new_with_buttons(text::kAppTitle, GTK_WINDOW(gtk_widget_get_toplevel(owner)),
                                                    GTK_DIALOG_MODAL, "OK", GTK_RESPONSE_OK, nullptr);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
    gtk_container_set_border_width(GTK_CONTAINER(box), 16);
    GtkWidget* icon = gtk_image_new_from_icon_name("velmoradesk", GTK_ICON_SIZE_DIALOG);
    GtkWidget* lines = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    GtkWidget* version = gtk_label_new(text::kAboutVersion);
    GtkWidget* about = gtk_label_new(text::kAboutLine);
    gtk_label_set_xalign(GTK_LABEL(version), 0);
    gtk_label_set_xalign(GTK_LABEL(about), 0);
    gtk_box_pack_start(GTK_BOX(lines), version, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(lines), about, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), icon, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), lines, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), box);
    gtk_widget_show_all(dialog);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace velmora::ui
