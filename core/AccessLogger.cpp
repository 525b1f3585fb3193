/*
 * Forwards the process-wide access log to a LogWriter: open and close set its path, and both write
 * forms drop the line while it is closed and otherwise write it with an empty tag.
 */
#include "core/AccessLogger.h"

#include <cstdarg>

namespace velmora {

AccessLogger& AccessLogger::instance()
{
    static AccessLogger log;
    return log;
}

void AccessLogger::open(std::string path)
{
    m_writer.open(std::move(path));
}

void AccessLogger::close()
{
    m_writer.close();
}

void AccessLogger::write(const char* format, ...)
{
    if (!isOpen() || format == nullptr) {
        return;
    }
    std::va_list args;
    va_start(args, format);
    const std::string message = LogWriter::formatMessage(format, args);
    va_end(args);
    m_writer.writeLine({}, message);
}

void AccessLogger::write(const std::string& message)
{
    if (!isOpen()) {
        return;
    }
    m_writer.writeLine({}, LogWriter::prepareMessage(message));
}

}  // namespace velmora
