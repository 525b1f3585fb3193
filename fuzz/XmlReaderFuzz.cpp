// Feeds arbitrary bytes to the XML reader of request bodies. Whatever it accepts, written
// back inside a document that binds "D", must read again to the same text: that is what
// the dead properties and lock owners rely on.
#include "dav/XmlNode.h"
#include "dav/XmlReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto root = velmora::XmlReader(text).read();
    if (!root)
        return 0;
    std::string written;
    velmora::appendXml(*root, written);
    const std::string wrapped = "<D:w xmlns:D=\"DAV:\">" + written + "</D:w>";
    const auto again = velmora::XmlReader(wrapped).read();
    if (!again || again->children.size() != 1)
        std::abort();
    std::string rewritten;
    velmora::appendXml(again->children.front(), rewritten);
    if (rewritten != written)
        std::abort();
    return 0;
}
