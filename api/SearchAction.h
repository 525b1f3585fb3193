#pragma once

#include "api/Action.h"

#include <memory>

namespace velmora {

class DesktopSearch;
class SearchSessionLocks;

// "vn.search.query": a desktop search of the node's files or mail, answered one page at a
// time. The account alone may search: the results reach the whole private folder and the
// mail. The session's last result is kept (see CachedSearch), so turning pages queries the
// engine no more; page 0 queries again.
//
// Parameters: "q" (every U+3000 ideographic space counts as a plain space), "type"
// ("email" for mail, anything else for files), "page" (0 or missing: 1, and a new query;
// below 0: 1).
//
// Answers:
//   200 a document of status 200 with "info" and "items"; 100 when the page lies beyond
//       the results; 101 when the search engine is not installed; 102 when the engine
//       refused the query (no usable configuration or index)
//   200 an empty body for another method
//   401 (403, 429) from the access check, with no body
class SearchAction final : public Action {
public:
    // Items per page when "DSResItemCount" holds 0 or less.
    static constexpr std::int64_t kDefaultPageSize = 15;
    // A new session made for a search without one lives this long while unused.
    static constexpr std::int32_t kSessionTimeout = 300;

    SearchAction(std::shared_ptr<DesktopSearch> engine, std::shared_ptr<SearchSessionLocks> locks);

    ActionResult handle(const HttpRequest& request, HttpResponse& response) override;

private:
    ActionResult query(const HttpRequest& request, HttpResponse& response);

    std::shared_ptr<DesktopSearch> m_engine;
    std::shared_ptr<SearchSessionLocks> m_locks;
};

}  // namespace velmora
