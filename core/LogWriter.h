#pragma once
// One log file shared by every thread. Each line opens the file for appending, writes
// and closes it again under the writer's lock, so lines never interleave and the file
// can be read, moved or deleted while the program runs (the next line creates it
// again). A file that cannot be opened loses the line without a report: logging never
// fails for the caller.

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <string>
#include <string_view>

namespace velmora {

class LogWriter final {
public:
    // Messages are cut to this many characters (UTF-16 units, never inside a character).
    static constexpr std::size_t kMaxMessageChars = 511;

    void open(std::string path);
    // Clears the path; later lines are dropped. The lock stays usable, so threads that
    // still write after a close are safe.
    void close();
    bool isOpen() const { return m_open.load(std::memory_order_acquire); }
    std::string path() const;

    // Appends "YYYY/MM/DD hh:mm:ss " + tag + " " + message + "\n" in local time; without
    // a tag the message follows the time stamp directly. message must come from
    // prepareMessage or formatMessage.
    void writeLine(std::string_view tag, std::string_view message);

    // Makes a message fit for one line of a UTF-8 log: invalid UTF-8 becomes U+FFFD,
    // line breaks become spaces (a file name cannot forge a line), and the text is cut
    // to kMaxMessageChars. Callers do this before taking the lock.
    static std::string prepareMessage(std::string_view message);
    static std::string formatMessage(const char* format, std::va_list args) __attribute__((format(printf, 1, 0)));

private:
    mutable std::mutex m_mutex;  // guards m_path and the file
    std::string m_path;
    std::atomic<bool> m_open{false};
};

}  // namespace velmora
