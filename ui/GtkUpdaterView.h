#pragma once

#include "update/UpdaterView.h"

#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velmora::ui {

// The update dialog's window: a small GTK window with a line of text and a progress bar.
// Its modal loop is a nested GMainLoop on the user-interface thread; the download thread
// reaches it only through idle callbacks, which hold a shared state so that a callback
// arriving after the dialog has gone does nothing.
class GtkUpdaterView final : public UpdaterView {
public:
    GtkUpdaterView();
    ~GtkUpdaterView() override;
    GtkUpdaterView(const GtkUpdaterView&) = delete;
    GtkUpdaterView& operator=(const GtkUpdaterView&) = delete;

    void setTitle(const std::string& title) override;
    void setStatusText(const std::string& text) override;
    bool askYesNo(const std::string& question) override;
    void showProgress(std::uint64_t position, std::optional<std::uint64_t> range) override;
    void postMessage(int message, std::function<void()> handler) override;
    int runModal() override;
    void endDialog(int code) override;

    // What the idle callbacks share with the view; alive turns false when the view goes.
    struct Shared {
        std::mutex mutex;
        bool alive = true;
        bool inModal = false;
        GtkWidget* progress = nullptr;
        std::uint64_t position = 0;
        std::optional<std::uint64_t> range;
        bool progressQueued = false;
    };

private:
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    GtkWidget* m_window = nullptr;
    GtkWidget* m_label = nullptr;
    GMainLoop* m_loop = nullptr;
    int m_code = 1;
};

}  // namespace velmora::ui
