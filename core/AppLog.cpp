#include "core/AppLog.h"

#include <cstdarg>
#include <cstdio>

namespace velmora {

AppLog& AppLog::instance()
{
    static AppLog log;
    return log;
}

void AppLog::open(std::string path)
{
    m_writer.open(std::move(path));
}

void AppLog::close()
{
    setMask(0);
    m_writer.close();
}

void AppLog::write(std::uint32_t maskBit, const char* format, ...)
{
    if (!isEnabled(maskBit) || format == nullptr) {
        return;
    }
    std::va_list args;
    va_start(args, format);
    const std::string message = LogWriter::formatMessage(format, args);
    va_end(args);
    writePrepared(maskBit, message);
}

void AppLog::write(std::uint32_t maskBit, const std::string& message)
{
    if (!isEnabled(maskBit)) {
        return;
    }
    writePrepared(maskBit, LogWriter::prepareMessage(message));
}

void AppLog::writePrepared(std::uint32_t maskBit, const std::string& message)
{
    // "%#08x" counts the "0x" in the width: bit 1 prints as 0x000001.
    char tag[48];
    std::snprintf(tag, sizeof tag, "%#08x [VelmoraWin]", static_cast<unsigned>(maskBit));
    m_writer.writeLine(tag, message);
}

}  // namespace velmora
