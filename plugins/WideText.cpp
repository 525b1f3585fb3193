/*
 * Converts between UTF-8 strings and the one-code-point-per-wchar_t text of the plug-in interface,
 * and bounds and copies the raw wide buffers that plug-ins pass in and out.
 */
#include "plugins/WideText.h"

#include "core/Text.h"

#include <algorithm>
#include <wchar.h>

namespace velmora {

std::wstring wideFromUtf8(std::string_view bytes)
{
    std::wstring wide;
    // Each code point takes at least one byte, so the result never has more characters than the
    // input has bytes.
    wide.reserve(bytes.size());
    std::size_t position = 0;
    while (position < bytes.size())
        wide.push_back(static_cast<wchar_t>(text::decodeUtf8(bytes, position)));
    return wide;
}

std::string utf8FromWide(std::wstring_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (const wchar_t character : text) {
        // A negative wchar_t becomes a large char32_t here, so -1 reads as 0xFFFFFFFF and is
        // replaced as well.
        auto cp = static_cast<char32_t>(character);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            cp = 0xFFFD;
        text::appendUtf8(bytes, cp);
    }
    return bytes;
}

std::wstring_view boundedWide(const wchar_t* text, std::size_t limit)
{
    if (!text)
        return {};
    // wcsnlen looks at no more than limit characters, so a buffer without a NUL ends at limit.
    return std::wstring_view(text, ::wcsnlen(text, limit));
}

bool copyToWideBuffer(std::wstring_view text, wchar_t* buffer, int size)
{
    if (!buffer || size < 1)
        return false;
    const auto capacity = static_cast<std::size_t>(size);
    // Size 4 with "hello" gives "hel" and one NUL; "hi" gives "hi" and two NULs.
    const std::size_t length = std::min(text.size(), capacity - 1);
    std::copy_n(text.data(), length, buffer);
    std::fill(buffer + length, buffer + capacity, L'\0');
    return true;
}

}  // namespace velmora
