#pragma once

#include "search/ResultItem.h"

#include <cstddef>
#include <string>
#include <vector>

namespace velmora {

// What a search looks in. The numbers are the category codes clients see.
enum class SearchCategory : int { Files = 0, Mail = 1 };

// The items one query collected, with what was asked.
struct ResultList {
    // No list holds more: a query stops collecting after this many items.
    static constexpr std::size_t kMaxItems = 101;

    std::string query;
    SearchCategory category = SearchCategory::Files;
    std::vector<ResultItem> items;

    std::size_t total() const { return items.size(); }
    void clear()
    {
        query.clear();
        category = SearchCategory::Files;
        items.clear();
    }
};

}  // namespace velmora
