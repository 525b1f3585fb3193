/*
 * FakePage keeps every field in one map keyed by element id, with select indexes under a separate
 * key, and logs every script call by name; FakeShell logs message boxes, chosen folders, opened
 * locations and balloons into public fields. Posted tasks are the only part guarded by a lock:
 * post() queues under the mutex and wakes runUntil, which runs the tasks one at a time on the
 * test's own thread, so work posted by the window takes effect only while the test waits in
 * runUntil.
 */
#pragma once
// A page and a desktop that record what the window logic does to them, answer message
// boxes from a script, and run posted tasks when the test says so.

#include "ui/HtmlPage.h"
#include "ui/WindowShell.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

class FakePage final : public ui::HtmlPage {
public:
    struct Call {
        std::string name;
        std::vector<std::string> arguments;
    };

    // operator[] inserts and returns an empty string, so a field the test never set reads as "".
    std::string value(const std::string& elementId, Kind kind) override
    {
        return values[key(elementId, kind)];
    }
    void setValue(const std::string& elementId, const std::string& value, Kind kind) override
    {
        values[key(elementId, kind)] = value;
    }
    // Every call succeeds with an empty result, so no page function ever fails in a test.
    bool call(const std::string& name, const std::vector<std::string>& arguments, std::string* result) override
    {
        calls.push_back({name, arguments});
        if (result)
            result->clear();
        return true;
    }

    // The arguments of every call of name, in order.
    std::vector<std::vector<std::string>> callsOf(const std::string& name) const
    {
        std::vector<std::vector<std::string>> found;
        for (const Call& call : calls)
            if (call.name == name)
                found.push_back(call.arguments);
        return found;
    }
    std::vector<std::string> callNames() const
    {
        std::vector<std::string> names;
        for (const Call& call : calls)
            names.push_back(call.name);
        return names;
    }

    std::map<std::string, std::string> values;
    std::vector<Call> calls;

private:
    // A select index gets its own key: element "gdsrespitemnum" read as SelectIndex is stored
    // under "gdsrespitemnum#index", apart from its text value.
    static std::string key(const std::string& id, Kind kind) { return kind == Kind::SelectIndex ? id + "#index" : id; }
};

class FakeShell final : public ui::WindowShell {
public:
    // Scripted answers are used first-in, first-out; once they run out, a box with only Ok returns
    // Ok and any other set of buttons returns Cancel.
    Answer message(const std::string& text, Icon, Buttons buttons) override
    {
        messages.push_back(text);
        if (!answers.empty()) {
            const Answer answer = answers.front();
            answers.pop_front();
            return answer;
        }
        return buttons == Buttons::Ok ? Answer::Ok : Answer::Cancel;
    }
    // Every call returns the same chosenFolder; an empty optional stands for a cancelled dialog.
    std::optional<std::string> chooseFolder(const std::string& title, const std::string&) override
    {
        folderTitles.push_back(title);
        return chosenFolder;
    }
    void openLocation(const std::string& location) override { opened.push_back(location); }
    void showWindow() override { visible = true; }
    void hideWindow() override { visible = false; }
    void closeWindow() override { closed = true; }
    void removeTrayIcon() override { trayRemoved = true; }
    void balloon(const std::string& title, const std::string& text) override { balloons.push_back(title + "|" + text); }
    // May be called from another thread, hence the lock and the wake-up of a waiting runUntil.
    void post(std::function<void()> task) override
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        m_posted.notify_all();
    }

    // Runs posted tasks, waiting for more, until done() holds; false after the timeout.
    bool runUntil(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(20))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            std::unique_lock lock(m_mutex);
            // done() is checked before each wait, so a condition already true returns at once; the
            // wait gives false only when the queue is still empty at the deadline.
            if (!m_posted.wait_until(lock, deadline, [this] { return !m_tasks.empty(); }))
                return false;
            auto task = std::move(m_tasks.front());
            m_tasks.pop_front();
            // The lock is released before the task runs, so a task that posts again does not block
            // on the mutex.
            lock.unlock();
            task();
        }
        return true;
    }

    std::deque<Answer> answers;
    std::vector<std::string> messages;
    std::optional<std::string> chosenFolder;
    std::vector<std::string> folderTitles;
    std::vector<std::string> opened;
    std::vector<std::string> balloons;
    bool visible = true;
    bool closed = false;
    bool trayRemoved = false;

private:
    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_tasks;
};

}  // namespace velmora::testing
