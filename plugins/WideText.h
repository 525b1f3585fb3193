#pragma once
// Conversions between the program's UTF-8 text and the wide text of the plug-in interface
// (wchar_t holds one code point on this platform).

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

static_assert(sizeof(wchar_t) == 4, "plug-in texts carry one code point per wchar_t");

// Invalid UTF-8 becomes U+FFFD.
std::wstring wideFromUtf8(std::string_view bytes);
// Characters that are no code point (surrogates, values beyond U+10FFFF) become U+FFFD.
std::string utf8FromWide(std::wstring_view text);

// The text at text up to its NUL, reading at most limit characters; empty for null.
std::wstring_view boundedWide(const wchar_t* text, std::size_t limit);

// Copies text into a plug-in's buffer of size characters: cut to size - 1 characters when
// longer, the rest of the buffer filled with NULs, so the buffer always holds a terminated
// text. False, with nothing written, for a null buffer or a size below 1.
bool copyToWideBuffer(std::wstring_view text, wchar_t* buffer, int size);

}  // namespace velmora
