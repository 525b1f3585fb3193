#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Reads what `recollq -e -m -A -g N [-d]` prints: a preamble ending in "<n> results", then
// per result a head line "<mime type>\t[<url>]\t[<title>]\t<size>\tbytes\t", its stored
// fields as "name = value" lines, a "SNIPPETS" (or "ABSTRACT") block, and with -d the
// document's text up to the next head line.
//
// The url of the head line is percent-encoded (-e), so it is the one part that can never
// hold a tab or a line end; the path is taken from it. A field value that spans lines is
// kept whole: a line that is not "name = value" continues the field before it. All text
// is made valid UTF-8.
class RecollOutput {
public:
    struct Record {
        std::string mimeType;
        std::string url;  // decoded: "file:///home/..."
        std::map<std::string, std::string> fields;
        std::vector<std::string> snippets;  // without their line or page numbers
        std::string text;                   // the document's text, with -d only

        // The field's value, empty when the engine stored none.
        std::string field(const std::string& name) const;
        bool operator==(const Record&) const = default;
    };

    // The records in the order printed; nullopt when the output is not a query's answer at
    // all (no "<n> results" line), which means the engine did not run the query.
    static std::optional<std::vector<Record>> parse(std::string_view output);

    // Whether line is the head line of a result; on success fills the type and the url.
    static bool parseHeadLine(std::string_view line, std::string& mimeType, std::string& url);
};

}  // namespace velmora
