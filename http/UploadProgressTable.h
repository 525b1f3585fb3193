#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace velmora {

// Upload progress of browser uploads, kept for the web page to poll: the key is the local
// path of an upload's first file followed by ".progb", the value a percentage 0..100.
// Shared by every connection thread; one lock guards the whole table and is a leaf (no
// other lock is taken while it is held).
class UploadProgressTable {
public:
    // Seconds on any monotonic scale; tests inject their own.
    using Clock = std::function<std::int64_t()>;

    // A table that nobody has read for longer than this is emptied by the next record, so
    // the entries of pages that stopped polling do not pile up.
    static constexpr std::int64_t kUnreadSeconds = 10;

    explicit UploadProgressTable(Clock clock = steadySeconds);
    UploadProgressTable(const UploadProgressTable&) = delete;
    UploadProgressTable& operator=(const UploadProgressTable&) = delete;

    // The process-wide table.
    static UploadProgressTable& instance();

    // Records percent under key, replacing an earlier value.
    void setUploadProgress(const std::string& key, int percent);
    // The percentage under key. An unknown key reads as 100 (nothing in progress); a
    // finished upload (100) is reported once and then forgotten.
    int getUploadProgress(const std::string& key);

    static std::int64_t steadySeconds();

private:
    Clock m_clock;
    std::mutex m_mutex;
    std::map<std::string, int> m_percentages;
    std::int64_t m_lastRead;
};

}  // namespace velmora
