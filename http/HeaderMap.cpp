#include "http/HeaderMap.h"

#include "core/Text.h"

#include <algorithm>
#include <cstdint>

namespace velmora {

std::size_t HeaderMap::bucketOf(const std::string& name)
{
    std::uint32_t hash = 0;
    for (const char16_t unit : text::utf8ToUtf16(name))
        hash = hash * 33u + unit;
    return hash % kBucketCount;
}

void HeaderMap::set(const std::string& name, const std::string& value)
{
    auto& bucket = m_buckets[bucketOf(name)];
    for (auto& field : bucket) {
        if (field.first == name) {
            field.second = value;
            return;
        }
    }
    bucket.insert(bucket.begin(), {name, value});
}

const std::string* HeaderMap::find(const std::string& name) const
{
    for (const auto& [fieldName, value] : m_buckets[bucketOf(name)]) {
        if (fieldName == name)
            return &value;
    }
    return nullptr;
}

bool HeaderMap::remove(const std::string& name)
{
    auto& bucket = m_buckets[bucketOf(name)];
    const auto found = std::find_if(bucket.begin(), bucket.end(), [&](const auto& field) { return field.first == name; });
    if (found == bucket.end())
        return false;
    bucket.erase(found);
    return true;
}

void HeaderMap::clear()
{
    for (auto& bucket : m_buckets)
        bucket.clear();
}

bool HeaderMap::empty() const
{
    return std::all_of(m_buckets.begin(), m_buckets.end(), [](const auto& bucket) { return bucket.empty(); });
}

}  // namespace velmora
