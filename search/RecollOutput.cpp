/*
 * Turns the text that a search engine's command-line query prints into records. parse walks the
 * output line by line, skips everything up to a "<n> results" line, then starts a record at each
 * line parseHeadLine accepts and sends the lines after it, by the current Part, into the record's
 * fields, snippets or text. A line that is not a field continues the last field, and the markers
 * SNIPPETS, ABSTRACT and their closing forms move between parts. Output with no results line
 * yields no value, while a results line with no records yields an empty vector.
 */
#include "search/RecollOutput.h"

#include "core/Text.h"

#include <cctype>

namespace velmora {

namespace {

// The order of sections within one record: fields until SNIPPETS or ABSTRACT, those lines until a
// closing marker, then text; each new head line goes back to Fields.
enum class Part { Fields, Snippets, Abstract, Text };

// Empty text counts as no number here, so a line starting with " : " is not taken as a positioned
// snippet.
bool isDigits(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// "name = value": a field name is a lower-case word as the engine writes them.
bool splitField(std::string_view line, std::string& name, std::string& value)
{
    // Only the first " = " splits, so a value may itself contain " = "; a line starting with " = "
    // has no name and is refused.
    const std::size_t equals = line.find(" = ");
    if (equals == std::string_view::npos || equals == 0)
        return false;
    // Any other character in the name, a space for one, makes the line a continuation: "page count
    // = 3" is not a field.
    for (const char c : line.substr(0, equals)) {
        const auto byte = static_cast<unsigned char>(c);
        if (!std::isalnum(byte) && c != '_' && c != '-' && c != ':' && c != '.')
            return false;
    }
    name = std::string(line.substr(0, equals));
    value = std::string(line.substr(equals + 3));
    return true;
}

// Snippet lines begin with their page or line number: "12 : text".
std::string withoutPosition(std::string_view line)
{
    // "12 : some text" gives "some text"; "a : b" keeps its prefix since "a" is not all digits;
    // the result is then trimmed.
    const std::size_t mark = line.find(" : ");
    if (mark != std::string_view::npos && isDigits(line.substr(0, mark)))
        line.remove_prefix(mark + 3);
    return text::trim(line);
}

}  // namespace

std::string RecollOutput::Record::field(const std::string& name) const
{
    const auto found = fields.find(name);
    // A missing field gives an empty string, the same as a field present with an empty value.
    return found == fields.end() ? std::string() : found->second;
}

bool RecollOutput::parseHeadLine(std::string_view line, std::string& mimeType, std::string& url)
{
    // The type and the encoded url are read from the left, where nothing can be mistaken
    // for their ends; the size and "bytes" close the line on the right.
    const std::size_t urlStart = line.find("\t[");
    if (urlStart == std::string_view::npos || urlStart == 0)
        return false;
    const std::size_t urlEnd = line.find("]\t[", urlStart + 2);
    if (urlEnd == std::string_view::npos)
        return false;
    constexpr std::string_view kTail = "\tbytes\t";
    if (line.size() < kTail.size() || line.substr(line.size() - kTail.size()) != kTail)
        return false;
    std::string_view rest = line.substr(0, line.size() - kTail.size());
    const std::size_t sizeStart = rest.rfind('\t');
    // The size is the digits after the last tab and must follow the title's closing bracket; since
    // sizeStart is at least urlEnd, rest[sizeStart - 1] stays inside the line. Only the title's
    // two ends are looked at, so its inside may hold tabs or brackets.
    if (sizeStart == std::string_view::npos || sizeStart < urlEnd || !isDigits(rest.substr(sizeStart + 1))
        || rest[sizeStart - 1] != ']')
        return false;
    const std::string_view type = line.substr(0, urlStart);
    // A blank in the type part means the line is not a head line, which keeps a text line
    // containing "\t[" from starting a record.
    if (type.find_first_of(" \t") != std::string_view::npos)
        return false;
    // Percent escapes in the url are decoded, "%20" to a space; when decoding fails the line is
    // not a head line.
    const std::optional<std::string> decoded = text::percentUnescape(line.substr(urlStart + 2, urlEnd - urlStart - 2));
    if (!decoded)
        return false;
    mimeType = std::string(type);
    url = *decoded;
    return true;
}

std::optional<std::vector<RecollOutput::Record>> RecollOutput::parse(std::string_view output)
{
    std::vector<Record> records;
    bool answered = false;
    Part part = Part::Fields;
    std::string lastField;
    std::size_t start = 0;
    // Lines are split at '\n'; a last line without one is still read, and start moving past the
    // end stops the loop.
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos)
            end = output.size();
        std::string_view raw = output.substr(start, end - start);
        start = end + 1;
        // Text taken from documents and mail keeps their CR LF line ends.
        if (raw.ends_with('\r'))
            raw.remove_suffix(1);
        // Each line is made valid UTF-8 before any test, so matching and storing both work on the
        // sanitized text.
        const std::string line = text::sanitizeUtf8(raw);

        if (!answered) {
            // "<n> results" closes the preamble; the query echo before it is not ours.
            const std::size_t space = line.find(' ');
            // Only a line exactly "<digits> results" counts; "0 results" counts too and leads to
            // an empty vector.
            answered = space != std::string::npos && isDigits(std::string_view(line).substr(0, space))
                       && std::string_view(line).substr(space) == " results";
            continue;
        }
        Record next;
        // A head line anywhere, even inside text, starts a new record, so document text shaped
        // like one would split a record.
        if (parseHeadLine(line, next.mimeType, next.url)) {
            records.push_back(std::move(next));
            part = Part::Fields;
            lastField.clear();
            continue;
        }
        // Lines after the preamble but before the first head line belong to no record and are
        // dropped.
        if (records.empty())
            continue;
        Record& record = records.back();
        switch (part) {
        case Part::Fields: {
            if (line == "SNIPPETS") {
                part = Part::Snippets;
                break;
            }
            if (line == "ABSTRACT") {
                part = Part::Abstract;
                break;
            }
            std::string name;
            std::string value;
            if (splitField(line, name, value)) {
                record.fields[name] = value;
                lastField = name;
            } else if (!lastField.empty()) {
                // Lines that are neither markers nor fields join the last field after a newline;
                // before any field they are dropped.
                record.fields[lastField] += "\n" + line;
            }
            break;
        }
        case Part::Snippets:
        case Part::Abstract:
            // Either closing marker ends both sections, so "/ABSTRACT" after SNIPPETS also moves
            // on to text.
            if (line == "/SNIPPETS" || line == "/ABSTRACT") {
                part = Part::Text;
                break;
            }
            if (std::string snippet = withoutPosition(line); !snippet.empty())
                record.snippets.push_back(std::move(snippet));
            break;
        case Part::Text:
            // Empty lines before the first text line are skipped; later ones are kept, so
            // paragraphs stay apart.
            if (!record.text.empty() || !line.empty())
                record.text += line + "\n";
            break;
        }
    }
    // Without a results line the output is not an answer, and nullopt lets the caller tell that
    // apart from zero hits.
    if (!answered)
        return std::nullopt;
    for (Record& record : records) {
        // The newline added after each text line and any trailing spaces are cut only at the end;
        // field values lose trailing whitespace through trimRight.
        while (!record.text.empty() && (record.text.back() == '\n' || record.text.back() == ' '))
            record.text.pop_back();
        for (auto& [name, value] : record.fields)
            value = text::trimRight(value);
    }
    return records;
}

}  // namespace velmora
