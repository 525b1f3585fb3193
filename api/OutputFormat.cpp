/*
 * Maps an output format to its default content type.
 */
#include "api/OutputFormat.h"

namespace velmora {

std::string contentTypeFor(OutputFormat format)
{
    return format == OutputFormat::Xml ? "text/xml" : "text/javascript";
}

}  // namespace velmora
