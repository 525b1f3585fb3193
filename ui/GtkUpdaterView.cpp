/*
 * Implements the update dialog on GTK as a window with a label and a progress bar, run modally by
 * a nested GMainLoop on the user-interface thread. showProgress and postMessage never touch
 * widgets. They store numbers or a handler and queue an idle callback, and each callback holds its
 * own reference to the shared state. On the main context, those callbacks check under the mutex
 * whether the view still lives (and, for handlers, whether runModal is inside its loop) before
 * drawing or running. endDialog records a code and quits the loop, and runModal then returns that
 * code.
 */
#include "ui/GtkUpdaterView.h"

#include <utility>

namespace velmora::ui {

namespace {

struct PostedHandler {
    std::shared_ptr<GtkUpdaterView::Shared> shared;
    std::function<void()> handler;
};

// The unique_ptr frees the PostedHandler on both return paths, including a dropped one. The
// handler runs after the lock is released, so it may call view methods such as showProgress that
// take the same non-recursive mutex without deadlocking.
gboolean runPosted(gpointer data)
{
    std::unique_ptr<PostedHandler> posted(static_cast<PostedHandler*>(data));
    {
        std::lock_guard lock(posted->shared->mutex);
        // Handlers that arrive once the modal loop has ended are dropped, as the view promises.
        if (!posted->shared->alive || !posted->shared->inModal)
            return G_SOURCE_REMOVE;
    }
    posted->handler();
    return G_SOURCE_REMOVE;
}

// The heap-held shared_ptr keeps Shared alive even after the view is gone. progressQueued is
// cleared first, so the next showProgress queues a new drawing even when this one finds the view
// destroyed.
gboolean drawProgress(gpointer data)
{
    std::unique_ptr<std::shared_ptr<GtkUpdaterView::Shared>> holder(
        static_cast<std::shared_ptr<GtkUpdaterView::Shared>*>(data));
    GtkUpdaterView::Shared& shared = **holder;
    std::lock_guard lock(shared.mutex);
    shared.progressQueued = false;
    if (!shared.alive || shared.progress == nullptr)
        return G_SOURCE_REMOVE;
    auto* bar = GTK_PROGRESS_BAR(shared.progress);
    // With position 30 and range 120 the bar shows 0.25. A missing or zero range makes it pulse
    // instead.
    if (shared.range && *shared.range > 0)
        gtk_progress_bar_set_fraction(bar, static_cast<double>(shared.position) / static_cast<double>(*shared.range));
    else
        gtk_progress_bar_pulse(bar);
    return G_SOURCE_REMOVE;
}

}  // namespace

GtkUpdaterView::GtkUpdaterView()
{
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(m_window), 360, 110);
    gtk_window_set_resizable(GTK_WINDOW(m_window), FALSE);
    gtk_window_set_position(GTK_WINDOW(m_window), GTK_WIN_POS_CENTER);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(box), 18);
    m_label = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(m_label), 0);
    GtkWidget* progress = gtk_progress_bar_new();
    gtk_box_pack_start(GTK_BOX(box), m_label, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), progress, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(m_window), box);
    // The bar is reachable only through the shared state, so drawProgress can find it and the
    // destructor can clear it under the lock.
    m_shared->progress = progress;
    // Closing the window ends the dialog like its close box: code 1.
    g_signal_connect(m_window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         // Returning TRUE stops GTK's default destroy, so the same window stays
                         // usable for later runModal calls.
                         static_cast<GtkUpdaterView*>(self)->endDialog(1);
                         return TRUE;
                     }),
                     this);
}

// alive and progress are cleared under the lock before the widgets go, so idle callbacks already
// queued find nothing to draw or run. Shared itself lives on through their references.
GtkUpdaterView::~GtkUpdaterView()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->alive = false;
        m_shared->progress = nullptr;
    }
    if (m_loop != nullptr)
        g_main_loop_unref(m_loop);
    gtk_widget_destroy(m_window);
}

void GtkUpdaterView::setTitle(const std::string& title)
{
    gtk_window_set_title(GTK_WINDOW(m_window), title.c_str());
}

void GtkUpdaterView::setStatusText(const std::string& text)
{
    gtk_label_set_text(GTK_LABEL(m_label), text.c_str());
}

// Runs a separate, unparented modal dialog with gtk_dialog_run, titled like the view. Any response
// other than yes, including closing the box, gives false.
bool GtkUpdaterView::askYesNo(const std::string& question)
{
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO,
                                               "%s", question.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), gtk_window_get_title(GTK_WINDOW(m_window)));
    const int answer = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return answer == GTK_RESPONSE_YES;
}

void GtkUpdaterView::showProgress(std::uint64_t position, std::optional<std::uint64_t> range)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->position = position;
    m_shared->range = range;
    // One drawing queued at a time: only the latest numbers matter.
    if (m_shared->progressQueued)
        return;
    m_shared->progressQueued = true;
    // drawProgress takes ownership of this heap shared_ptr and frees it.
    g_idle_add(drawProgress, new std::shared_ptr<Shared>(m_shared));
}

// The message number is not used; only the handler matters.
void GtkUpdaterView::postMessage(int, std::function<void()> handler)
{
    g_idle_add(runPosted, new PostedHandler{m_shared, std::move(handler)});
}

int GtkUpdaterView::runModal()
{
    // Resets the code so each run starts from the close-box code 1.
    m_code = 1;
    gtk_widget_show_all(m_window);
    if (m_loop == nullptr)
        m_loop = g_main_loop_new(nullptr, FALSE);
    {
        std::lock_guard lock(m_shared->mutex);
        // inModal is true only while the loop runs, so handlers posted outside that window are
        // dropped by runPosted.
        m_shared->inModal = true;
    }
    g_main_loop_run(m_loop);
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->inModal = false;
    }
    gtk_widget_hide(m_window);
    return m_code;
}

// Quits the loop only when one exists and is running; otherwise it just records the code.
void GtkUpdaterView::endDialog(int code)
{
    m_code = code;
    if (m_loop != nullptr && g_main_loop_is_running(m_loop))
        g_main_loop_quit(m_loop);
}

}  // namespace velmora::ui
