// Feeds arbitrary bytes to the reader of the search engine's answers: it must never crash,
// hang or read out of bounds, and what it returns must be no longer than the input allows
// and valid UTF-8, except the url, which keeps a file name's bytes exactly.
#include "core/Text.h"
#include "search/RecollOutput.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void requireValid(const std::string& text, std::size_t size)
{
    // Every replaced byte grows to three, so nothing can be longer than that.
    if (text.size() > 3 * size || velmora::text::sanitizeUtf8(text) != text)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    const auto records = velmora::RecollOutput::parse(output);
    if (!records)
        return 0;
    for (const velmora::RecollOutput::Record& record : *records) {
        // Decoding only shrinks the url, but its line was made valid UTF-8 first, where an
        // invalid byte may have grown to three.
        if (record.url.size() > 3 * size)
            std::abort();
        requireValid(record.text, size);
        for (const auto& [name, value] : record.fields) {
            requireValid(name, size);
            requireValid(value, size);
        }
        for (const std::string& snippet : record.snippets)
            requireValid(snippet, size);
    }
    return 0;
}
