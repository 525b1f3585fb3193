#pragma once

#include "search/ResultList.h"

#include <cstdint>
#include <string>

namespace velmora {

// The desktop search engine as the web API sees it. Implementations are shared by every
// connection thread and must allow queries from several threads at once.
class DesktopSearch {
public:
    static constexpr int kQueryOk = 0;
    static constexpr int kEngineMissing = 101;  // the engine is not installed
    static constexpr int kEngineRefused = 102;  // its configuration or index cannot be used

    virtual ~DesktopSearch() = default;

    // Empties list, runs query in category under the registration cookie and fills list
    // with at most ResultList::kMaxItems items. Returns one of the codes above; on a
    // failure the list is left empty.
    [[nodiscard]] virtual int RunDesktopQuery(SearchCategory category, const std::string& query, ResultList& list,
                                              std::int32_t cookie) = 0;
};

}  // namespace velmora
