#pragma once
// The access log (access.log): one line per file downloaded, uploaded or deleted through
// the server. It is open only while a server run with the access log on is going; closed
// (no path), every line is dropped. Connection threads may write after their run has
// ended, which is why close only clears the path and the lock lives as long as the
// process.

#include "core/LogWriter.h"

#include <string>

namespace velmora {

class AccessLogger final {
public:
    // The process-wide log. Other instances are independent; tests use them.
    static AccessLogger& instance();

    void open(std::string path);
    void close();
    bool isOpen() const { return m_writer.isOpen(); }
    std::string path() const { return m_writer.path(); }

    // printf-style; the line is "YYYY/MM/DD hh:mm:ss message".
    void write(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void write(const std::string& message);

private:
    LogWriter m_writer;
};

}  // namespace velmora
