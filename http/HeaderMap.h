#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Response header fields in the order clients of this server have always seen them:
// 17 buckets by a hash of the name's UTF-16 code units, visited from 0 to 16, and within
// a bucket the most recently inserted name first. Replacing a value keeps its position.
//
// Names and values live in one text block and the fields are kept in composition order,
// so a response costs no allocation per field, and clear() keeps both for the next
// request of the connection.
class HeaderMap {
public:
    static constexpr std::size_t kBucketCount = 17;

    void set(std::string_view name, std::string_view value);
    // The value, borrowed from the map: valid until the next set() or clear().
    std::optional<std::string_view> find(std::string_view name) const;
    bool remove(std::string_view name);
    void clear();
    bool empty() const { return m_fields.empty(); }

    // Calls visit(name, value) for every field in composition order; both are views into
    // the map.
    template <typename Visitor>
    void forEach(Visitor&& visit) const
    {
        for (const Field& field : m_fields)
            visit(textOf(field.nameAt, field.nameSize), textOf(field.valueAt, field.valueSize));
    }

    static std::size_t bucketOf(std::string_view name);

private:
    struct Field {
        std::uint32_t nameAt;
        std::uint32_t nameSize;
        std::uint32_t valueAt;
        std::uint32_t valueSize;
        std::size_t bucket;
    };

    std::string_view textOf(std::uint32_t at, std::uint32_t size) const { return std::string_view(m_text).substr(at, size); }
    std::uint32_t store(std::string_view text);
    std::vector<Field>::iterator findField(std::string_view name, std::size_t bucket);

    // Sorted by bucket; within a bucket newest first.
    std::vector<Field> m_fields;
    // Every name and value set since the last clear(); a replaced value stays behind
    // unused until then.
    std::string m_text;
};

}  // namespace velmora
