#pragma once

#include "http/SessionTable.h"
#include "search/ResultList.h"

#include <utility>

namespace velmora {

// The last search of a session, kept among its values under "sresult" so that turning
// pages and opening a mail item need no new query. Never changed once stored: a new
// search stores a new object in its place.
class CachedSearch final : public SessionTable::Object {
public:
    static constexpr const char* kSessionKey = "sresult";

    explicit CachedSearch(ResultList list)
        : m_list(std::move(list))
    {
    }
    const ResultList& list() const { return m_list; }

private:
    const ResultList m_list;
};

}  // namespace velmora
