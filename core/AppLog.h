#pragma once
// The application log (vldsktop.log): events of start-up, the server controller, UPnP and
// the updater. Every line carries one bit of a filter mask and is written only when the
// mask set from the profile's LogMask shares that bit; the mask is 0 until start-up sets
// it, so earlier lines are dropped.
//
// Mask bits:
//   0x000001 ordinary events (start, stop, failures, retries); on by default
//   0x000002 one line per answered request: client, method, target, status, body bytes and,
//            for a refusal, its reason; off by default (LogMask 3 turns it on)
//   0x100000 lines that show the relay account, broker and relay-assigned address

#include "core/LogWriter.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace velmora {

inline constexpr std::uint32_t kLogNormal = 0x000001;        // start, stop, failures, retries
inline constexpr std::uint32_t kLogRequests = 0x000002;      // one line per answered request
inline constexpr std::uint32_t kLogRelayDetails = 0x100000;  // relay account, broker, relay address

class AppLog final {
public:
    // The process-wide log. Other instances are independent; tests use them.
    static AppLog& instance();

    void open(std::string path);
    // Clears the path and the mask: nothing is written until the next open and setMask.
    void close();
    std::string path() const { return m_writer.path(); }

    void setMask(std::uint32_t mask) { m_mask.store(mask, std::memory_order_relaxed); }
    std::uint32_t mask() const { return m_mask.load(std::memory_order_relaxed); }
    bool isEnabled(std::uint32_t maskBit) const { return (mask() & maskBit) != 0; }

    // printf-style; the line is "YYYY/MM/DD hh:mm:ss 0x000001 [VelmoraWin] message".
    void write(std::uint32_t maskBit, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void write(std::uint32_t maskBit, const std::string& message);

private:
    void writePrepared(std::uint32_t maskBit, const std::string& message);

    std::atomic<std::uint32_t> m_mask{0};
    LogWriter m_writer;
};

}  // namespace velmora
