#pragma once

#include <string>

namespace velmora {

// The three renderings of a response document. The numbers are those clients have always
// used for them; an action starts at Json and the query's "rformat" may move it to Jsonp.
enum class OutputFormat : int {
    Xml = 0,
    Json = 1,
    Jsonp = 2,
};

// The content type an answer in this format carries when its action chose none:
// "text/xml" for Xml, "text/javascript" for the two script formats.
std::string contentTypeFor(OutputFormat format);

}  // namespace velmora
