/*
 * Renders locks as the lockdiscovery element, one activelock per lock in the order given, each
 * typed as a write lock and carrying its scope, depth, optional owner, remaining timeout, token
 * and root.
 */
#include "dav/LockDiscovery.h"

#include "core/Text.h"

namespace velmora {

std::string LockDiscovery::xml(const std::vector<ActiveLock>& locks)
{
    if (locks.empty())
        return "<D:lockdiscovery/>";
    std::string xml = "<D:lockdiscovery>";
    for (const ActiveLock& lock : locks) {
        xml += "<D:activelock><D:locktype><D:write/></D:locktype><D:lockscope>";
        xml += lock.scope == LockScope::Exclusive ? "<D:exclusive/>" : "<D:shared/>";
        xml += "</D:lockscope><D:depth>";
        xml += lock.depth == LockDepth::Zero ? "0" : "infinity";
        xml += "</D:depth>";
        if (!lock.ownerXml.empty())
            xml += "<D:owner>" + lock.ownerXml + "</D:owner>";
        // secondsLeft was fixed when the table made its copy, so the timeout shown already counts
        // down from the grant or the last refresh.
        xml += "<D:timeout>Second-" + std::to_string(lock.secondsLeft) + "</D:timeout>";
        xml += "<D:locktoken><D:href>" + text::escapeXml(lock.token) + "</D:href></D:locktoken>";
        xml += "<D:lockroot><D:href>" + text::escapeXml(lock.rootHref) + "</D:href></D:lockroot>";
        xml += "</D:activelock>";
    }
    xml += "</D:lockdiscovery>";
    return xml;
}

}  // namespace velmora
