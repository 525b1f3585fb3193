/*
 * Parses a WebDAV If header by hand into lists of conditions, each paired with the resource tag
 * last named before it ("" when untagged), and gathers the state tokens the lists name. Any text
 * the reader does not expect makes the whole header fail.
 */
#include "dav/IfHeader.h"

#include "core/Text.h"

namespace velmora {

namespace {

class IfHeaderReader {
public:
    explicit IfHeaderReader(std::string_view text) : m_text(text) {}

    std::optional<std::vector<IfList>> read()
    {
        std::vector<IfList> lists;
        std::string tag;
        // tagWaitsForList is set between a tag and its first list; tagged records that the header
        // uses tags at all, and a tag keeps applying to the lists that follow it.
        bool tagWaitsForList = false;
        bool tagged = false;
        for (skipSpace(); m_at < m_text.size(); skipSpace()) {
            if (m_text[m_at] == '<') {
                // Tagged and untagged lists do not mix in one header.
                if (tagWaitsForList || (!lists.empty() && !tagged))
                    return std::nullopt;
                auto resource = delimited('<', '>');
                if (!resource || resource->empty())
                    return std::nullopt;
                tag = std::move(*resource);
                tagWaitsForList = true;
                tagged = true;
            } else if (m_text[m_at] == '(') {
                auto list = readList();
                if (!list)
                    return std::nullopt;
                lists.push_back({tag, std::move(*list)});
                tagWaitsForList = false;
            } else {
                return std::nullopt;
            }
        }
        if (lists.empty() || tagWaitsForList)
            return std::nullopt;
        return lists;
    }

private:
    void skipSpace()
    {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t'))
            ++m_at;
    }

    // The text between open (at the current position) and close.
    std::optional<std::string> delimited(char open, char close)
    {
        if (m_at >= m_text.size() || m_text[m_at] != open)
            return std::nullopt;
        // There is no escaping: "<a>b>" gives "a" and leaves "b>" to be read next.
        const std::size_t end = m_text.find(close, m_at + 1);
        if (end == std::string_view::npos)
            return std::nullopt;
        std::string inside(m_text.substr(m_at + 1, end - m_at - 1));
        m_at = end + 1;
        return inside;
    }

    // "[" entity-tag "]", where the tag's quoted text may hold any character.
    std::optional<std::string> entityTag()
    {
        std::size_t at = m_at + 1;
        // Quoted text is skipped whole, so ["a]b"] ends at the last bracket; the quotes stay in
        // the returned tag.
        while (at < m_text.size() && m_text[at] != ']') {
            if (m_text[at] == '"') {
                const std::size_t closing = m_text.find('"', at + 1);
                if (closing == std::string_view::npos)
                    return std::nullopt;
                at = closing;
            }
            ++at;
        }
        if (at >= m_text.size())
            return std::nullopt;
        std::string tag = text::trim(m_text.substr(m_at + 1, at - m_at - 1));
        m_at = at + 1;
        return tag;
    }

    std::optional<std::vector<IfCondition>> readList()
    {
        // read calls this only at a "(", which is consumed here.
        ++m_at;  // "("
        std::vector<IfCondition> conditions;
        for (skipSpace(); m_at < m_text.size() && m_text[m_at] != ')'; skipSpace()) {
            IfCondition condition;
            // "not" is matched case-insensitively and needs no space after it, so "Not<x>" is a
            // negated token; near the end of the text, substr gives fewer than three characters
            // and cannot match.
            if (text::equalsIgnoreCase(m_text.substr(m_at, 3), "not")) {
                condition.negated = true;
                m_at += 3;
                skipSpace();
            }
            if (m_at >= m_text.size())
                return std::nullopt;
            std::optional<std::string> value;
            if (m_text[m_at] == '<') {
                value = delimited('<', '>');
            } else if (m_text[m_at] == '[') {
                condition.entityTag = true;
                value = entityTag();
            }
            // A condition that opens with neither "<" nor "[" leaves value unset and fails the
            // list.
            if (!value)
                return std::nullopt;
            condition.value = std::move(*value);
            conditions.push_back(std::move(condition));
        }
        // An unclosed list or an empty "()" fails.
        if (m_at >= m_text.size() || conditions.empty())
            return std::nullopt;
        ++m_at;  // ")"
        return conditions;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

}  // namespace

std::optional<std::vector<IfList>> IfHeader::parse(std::string_view value)
{
    return IfHeaderReader(value).read();
}

// Entity tags are left out; negated tokens are kept, in header order, duplicates included.
std::vector<std::string> IfHeader::stateTokensOf(const std::vector<IfList>& lists)
{
    std::vector<std::string> tokens;
    for (const IfList& list : lists) {
        for (const IfCondition& condition : list.conditions) {
            if (!condition.entityTag)
                tokens.push_back(condition.value);
        }
    }
    return tokens;
}

}  // namespace velmora
