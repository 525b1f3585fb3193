#include "api/SearchAction.h"

#include "api/CachedSearch.h"
#include "api/SearchSessionLocks.h"
#include "core/Text.h"
#include "http/AccessPolicy.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "http/MimeTypes.h"
#include "http/ServerParams.h"
#include "search/DesktopSearch.h"

#include <algorithm>
#include <limits>
#include <sys/stat.h>

namespace velmora {

namespace {

// U+3000 in UTF-8: the space of Japanese input methods, which the engine would take as
// part of a word.
constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";

std::string withPlainSpaces(std::string_view query)
{
    std::string plain;
    plain.reserve(query.size());
    for (std::size_t at = 0; at < query.size();) {
        if (query.substr(at, kIdeographicSpace.size()) == kIdeographicSpace) {
            plain += ' ';
            at += kIdeographicSpace.size();
        } else {
            plain += query[at++];
        }
    }
    return plain;
}

void appendFileItem(Element& items, const ResultItem& found)
{
    struct stat status{};
    // A file removed since the search is left out, and its place on the page stays empty.
    if (::stat(found.path.c_str(), &status) != 0)
        return;
    const bool folder = S_ISDIR(status.st_mode);
    Element& item = items.appendNew("item");
    item.appendNew("contenttype",
                   std::string(folder ? std::string_view("httpd/unix-directory") : mimeTypeFor(found.name)));
    // Drive access names a local path after "/_file".
    item.appendNew("href", text::encodeUrlPath("/_file" + found.path));
    item.appendNew("path", found.path, TextEscaping::Unicode);
    item.appendNew("timestamp", found.timestamp);
    item.appendNew("name", found.name, TextEscaping::Unicode);
    item.appendNew("snippet", found.snippet, TextEscaping::Unicode);
}

void appendMailItem(Element& items, const ResultItem& found, const std::string& newSessionId)
{
    Element& item = items.appendNew("item");
    item.appendNew("msgid", found.mailId);
    item.appendNew("sessid", newSessionId);
    item.appendNew("sub", found.subject, TextEscaping::Unicode);
    item.appendNew("from", found.from, TextEscaping::Unicode);
    item.appendNew("received", found.received);
    item.appendNew("folder_name", found.folderName, TextEscaping::Unicode);
    item.appendNew("snippet", found.snippet, TextEscaping::Unicode);
}

std::int32_t asInt32(std::int64_t value)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

SearchAction::SearchAction(std::shared_ptr<DesktopSearch> engine, std::shared_ptr<SearchSessionLocks> locks)
    : m_engine(std::move(engine))
    , m_locks(std::move(locks))
{
}

ActionResult SearchAction::handle(const HttpRequest& request, HttpResponse& response)
{
    if (request.actionMethod == "query")
        return query(request, response);
    // Another method runs no search; its document goes out as it is.
    answerWithDocument(response);
    return ActionResult::answered();
}

ActionResult SearchAction::query(const HttpRequest& request, HttpResponse& response)
{
    ServerParams& params = serverParams();
    if (!authorize(params, request, response, Area::Drive, Operation::Read))
        return ActionResult::refused(response.status, response.refusal);
    // Results name private files and mail: never readable by another site's script.
    markPrivate();

    std::shared_ptr<SessionTable::Session> session = params.sessions().findSession(request.sessionId);
    std::string newSessionId;
    if (!session) {
        session = params.sessions().createSessionWithNewId(kSessionTimeout);
        newSessionId = session->id();
    }

    const std::string text = withPlainSpaces(request.param("q"));
    const SearchCategory category = request.param("type") == "email" ? SearchCategory::Mail : SearchCategory::Files;
    // Pages are counted from 1; 0 (or none) asks for the first page of a new query.
    const std::int64_t askedPage = text::parseDecimal(request.param("page"));
    const std::int64_t page = std::clamp<std::int64_t>(askedPage, 1, std::numeric_limits<std::int32_t>::max());
    std::int64_t perPage = params.numericParam("DSResItemCount");
    if (perPage <= 0)
        perPage = kDefaultPageSize;
    perPage = std::min<std::int64_t>(perPage, std::numeric_limits<std::int32_t>::max());

    std::shared_ptr<const CachedSearch> cached;
    {
        // Deciding, querying and storing are one step per session, so a second request of
        // the session waits here and then reuses what the first one stored.
        const SearchSessionLocks::Hold hold = m_locks->lock(session->id());
        cached = std::dynamic_pointer_cast<const CachedSearch>(session->object(CachedSearch::kSessionKey));
        const bool reusable = cached && askedPage != 0 && cached->list().query == text
                              && cached->list().category == category;
        if (!reusable) {
            // The old result goes before the new query runs, whatever it answers.
            session->setObject(CachedSearch::kSessionKey, nullptr);
            cached.reset();
            ResultList list;
            const int code = m_engine ? m_engine->RunDesktopQuery(category, text, list,
                                                                  asInt32(params.numericParam("gglcookie")))
                                      : DesktopSearch::kEngineMissing;
            if (code != DesktopSearch::kQueryOk) {
                document().setStatus(code);
                document().setMessage("");
                answerWithDocument(response);
                return ActionResult::answered();
            }
            list.query = text;
            list.category = category;
            cached = std::make_shared<const CachedSearch>(std::move(list));
            session->setObject(CachedSearch::kSessionKey, cached);
        }
    }

    const ResultList& list = cached->list();
    const auto total = static_cast<std::int64_t>(list.total());
    const std::int64_t first = perPage * (page - 1);
    // A page that starts at the end of the results is beyond them too, unless there are
    // none at all: the first page of nothing is an empty page.
    if (first > total || (first == total && total > 0)) {
        document().setStatus(100);
        document().setMessage("");
        answerWithDocument(response);
        return ActionResult::answered();
    }

    Element& info = document().root().appendNew("info");
    Element& items = document().root().appendNew("items");
    items.makeArray();
    const std::int64_t end = std::min(total, first + perPage);
    for (std::int64_t index = first; index < end; ++index) {
        const ResultItem& found = list.items[static_cast<std::size_t>(index)];
        if (category == SearchCategory::Files)
            appendFileItem(items, found);
        else
            appendMailItem(items, found, newSessionId);
    }
    info.appendNew("page", asInt32(page));
    info.appendNew("pages", asInt32(std::max<std::int64_t>(1, (total + perPage - 1) / perPage)));
    info.appendNew("allitems", asInt32(total));
    info.appendNew("maxitemnum", asInt32(perPage));
    info.appendNew("type", static_cast<std::int32_t>(category));
    document().setStatus(200);
    document().setMessage("");
    answerWithDocument(response);
    return ActionResult::answered();
}

}  // namespace velmora
