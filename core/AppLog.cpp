/*
 * Filters and writes the application log: each write is checked against the atomic mask before any
 * formatting, and writePrepared builds the hexadecimal bit tag that precedes the message on the
 * LogWriter line.
 */
#include "core/AppLog.h"

#include <cstdarg>
#include <string_view>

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
    // With the mask at 0, isEnabled fails for every bit, so writes return before formatting until
    // setMask runs again.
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
    // The bit in six hexadecimal digits after "0x" (bit 1 prints as 0x000001), then the
    // program's name; a bit past six digits prints all of its digits.
    static constexpr std::string_view kProgram = " [VelmoraWin]";
    static constexpr char kDigits[] = "0123456789abcdef";
    char tag[48] = {'0', 'x'};
    // Worked: 0x000002 keeps six digits and prints 0x000002; 0x1000000 needs seven, 0x10000000
    // needs eight, and the loop stops at eight so the shift never reaches 32.
    int digits = 6;
    while (digits < 8 && (maskBit >> (4 * digits)) != 0)
        ++digits;
    for (int place = 0; place < digits; ++place)
        tag[2 + place] = kDigits[(maskBit >> (4 * (digits - 1 - place))) & 0xF];
    std::size_t length = 2 + static_cast<std::size_t>(digits);
    kProgram.copy(tag + length, kProgram.size());
    length += kProgram.size();
    m_writer.writeLine(std::string_view(tag, length), message);
}

}  // namespace velmora
