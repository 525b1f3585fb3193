/*
 * Keeps response header fields in a vector ordered by bucket, with all their text in one shared
 * string. set either points an existing field's value at newly appended text or inserts a new
 * field. find and remove match by bucket and exact name. clear empties both containers but keeps
 * their capacity.
 */
#include "http/HeaderMap.h"

#include "core/Text.h"

#include <algorithm>

namespace velmora {

std::size_t HeaderMap::bucketOf(std::string_view name)
{
    std::uint32_t hash = 0;
    // The hash multiplies by 33 and adds each UTF-16 unit, wrapping in 32 bits; for "ab" it is
    // 97*33+98 = 3299, and 3299 % 17 gives bucket 1.
    text::forEachUtf16Unit(name, [&hash](char16_t unit) { hash = hash * 33u + unit; });
    return hash % kBucketCount;
}

std::uint32_t HeaderMap::store(std::string_view text)
{
    const auto at = static_cast<std::uint32_t>(m_text.size());
    m_text.append(text);
    return at;
}

std::vector<HeaderMap::Field>::iterator HeaderMap::findField(std::string_view name, std::size_t bucket)
{
    return std::find_if(m_fields.begin(), m_fields.end(), [&](const Field& field) {
        return field.bucket == bucket && textOf(field.nameAt, field.nameSize) == name;
    });
}

void HeaderMap::set(std::string_view name, std::string_view value)
{
    const std::size_t bucket = bucketOf(name);
    if (const auto found = findField(name, bucket); found != m_fields.end()) {
        // The old value's text stays in m_text until clear(); only the offset and size change, so
        // the field keeps its place.
        found->valueAt = store(value);
        found->valueSize = static_cast<std::uint32_t>(value.size());
        return;
    }
    if (m_fields.capacity() == 0)
        m_fields.reserve(16);
    if (m_text.capacity() < 512)
        m_text.reserve(512);
    Field field{store(name), static_cast<std::uint32_t>(name.size()), 0, static_cast<std::uint32_t>(value.size()), bucket};
    field.valueAt = store(value);
    // Before the first field of the same or a later bucket: newest first within a bucket.
    const auto position = std::find_if(m_fields.begin(), m_fields.end(), [bucket](const Field& other) { return other.bucket >= bucket; });
    m_fields.insert(position, field);
}

std::optional<std::string_view> HeaderMap::find(std::string_view name) const
{
    const std::size_t bucket = bucketOf(name);
    for (const Field& field : m_fields) {
        if (field.bucket == bucket && textOf(field.nameAt, field.nameSize) == name)
            return textOf(field.valueAt, field.valueSize);
    }
    return std::nullopt;
}

bool HeaderMap::remove(std::string_view name)
{
    const auto found = findField(name, bucketOf(name));
    if (found == m_fields.end())
        return false;
    m_fields.erase(found);
    return true;
}

void HeaderMap::clear()
{
    m_fields.clear();
    m_text.clear();
}

}  // namespace velmora
