#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

// Response header fields in the order clients of this server have always seen them:
// 17 buckets by a hash of the name's UTF-16 code units, visited from 0 to 16, and within
// a bucket the most recently inserted name first. Replacing a value keeps its position.
class HeaderMap {
public:
    static constexpr std::size_t kBucketCount = 17;

    void set(const std::string& name, const std::string& value);
    const std::string* find(const std::string& name) const;
    bool remove(const std::string& name);
    void clear();
    bool empty() const;

    // Calls visit(name, value) for every field in composition order.
    template <typename Visitor>
    void forEach(Visitor&& visit) const
    {
        for (const auto& bucket : m_buckets) {
            for (const auto& [name, value] : bucket)
                visit(name, value);
        }
    }

    static std::size_t bucketOf(const std::string& name);

private:
    // Each bucket holds its fields newest first.
    std::array<std::vector<std::pair<std::string, std::string>>, kBucketCount> m_buckets;
};

}  // namespace velmora
