/*
 * Drains the request body through RequestBody into text in 4096-byte pieces until the body reports
 * its end, stopping at a read error or at limit.
 */
#include "dav/BodyText.h"

#include "http/HttpConnection.h"
#include "http/RequestBody.h"

namespace velmora {

BodyTextResult readBodyText(HttpConnection& connection, std::size_t limit, std::string& text)
{
    text.clear();
    RequestBody body(connection);
    char piece[4096];
    for (;;) {
        const std::int64_t got = body.read(piece, sizeof piece);
        if (got < 0)
            return BodyTextResult::Broken;
        if (got == 0)
            return BodyTextResult::Read;
        // The limit is checked before appending, so text never exceeds limit. The rest of the body
        // stays unread, which is why the connection must close.
        if (text.size() + static_cast<std::size_t>(got) > limit) {
            connection.closeAfterResponse();
            return BodyTextResult::TooLarge;
        }
        text.append(piece, static_cast<std::size_t>(got));
    }
}

}  // namespace velmora
