#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// One condition of an "If" header list: a state token ("<opaquelocktoken:...>",
// "<DAV:no-lock>") or an entity tag ("[...]"), possibly negated.
struct IfCondition {
    bool negated = false;
    bool entityTag = false;
    std::string value;  // token without angle brackets, or the entity tag as written
};

// One parenthesised list; resourceTag is empty for an untagged list. The tag is kept as
// the client sent it (an absolute URL or a path, still percent-encoded): the reader of
// the list decodes it once, when it looks the resource up.
struct IfList {
    std::string resourceTag;
    std::vector<IfCondition> conditions;
};

// The "If" request header (RFC 4918 grammar: untagged lists, or resource tags each
// followed by lists).
class IfHeader {
public:
    // None for malformed text.
    static std::optional<std::vector<IfList>> parse(std::string_view value);

    // Every state token the lists name; these are the lock tokens the client submitted.
    static std::vector<std::string> stateTokensOf(const std::vector<IfList>& lists);
};

}  // namespace velmora
