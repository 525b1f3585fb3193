// Feeds arbitrary bytes to the "If" header parser: it must never crash, hang or read out
// of bounds, and whatever it accepts must hold together.
#include "dav/IfHeader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto lists = velmora::IfHeader::parse(text);
    if (!lists)
        return 0;
    std::size_t conditions = 0;
    for (const velmora::IfList& list : *lists) {
        // Every accepted list has a condition, and no value can be longer than the header.
        if (list.conditions.empty() || list.resourceTag.size() > size)
            std::abort();
        conditions += list.conditions.size();
    }
    if (velmora::IfHeader::stateTokensOf(*lists).size() > conditions)
        std::abort();
    return 0;
}
