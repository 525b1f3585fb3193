// Feeds arbitrary bytes to the request head parser as a client would send them, in two
// reads split where the first input byte says, then decodes the target of a parsed head.
// Every split must give the same result as the whole input at once.
#include "http/HttpRequest.h"
#include "http/RequestParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t cut = data[0] % size;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    const velmora::HeadParse whole = velmora::RequestHeadParser().parse(bytes);

    velmora::RequestHeadParser split;
    velmora::HeadParse pieces = split.parse(bytes.substr(0, cut));
    if (pieces.status == velmora::HeadParse::Status::Incomplete)
        pieces = split.parse(bytes);
    else if (pieces.status == velmora::HeadParse::Status::Parsed && pieces.length > cut)
        std::abort();  // a head cannot end beyond the bytes it was given
    if (pieces.status != whole.status || pieces.fault != whole.fault || pieces.head != whole.head
        || pieces.length != whole.length)
        std::abort();

    if (whole.status == velmora::HeadParse::Status::Parsed) {
        (void)velmora::bodyFramingOf(whole.head.fields);
        velmora::HttpRequest request;
        if (velmora::decodeTarget(whole.head.target, request)) {
            // A decoded path never carries a control byte.
            for (const char c : request.path) {
                if (static_cast<unsigned char>(c) < 0x20)
                    std::abort();
            }
        }
    }
    return 0;
}
