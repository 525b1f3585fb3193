// The functions the program exports to plug-ins (declared in velmora/plugin.h). They are
// plain C functions with undecorated names; the executable exports exactly these (see
// exports.list), and a plug-in's references to them are resolved when it is loaded.
//
// Every function takes whatever a plug-in passes: null pointers, negative sizes and texts
// without an end are answered with a failure value, never followed.

#include "velmora/plugin.h"

#include "http/MappingTable.h"
#include "http/OutputStream.h"
#include "http/HttpResponse.h"
#include "http/ServerParams.h"
#include "plugins/PluginCall.h"
#include "plugins/PluginMemory.h"
#include "plugins/PluginSettings.h"
#include "plugins/WideText.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace velmora {
namespace {

// Texts a plug-in passes in are read up to this many characters; a name, key or value that
// long is a mistake, and the bound keeps an unterminated one from being read on and on.
constexpr std::size_t kMaxArgumentCharacters = 32 * 1024;

// Where the account service keeps its web API, below the service's address.
constexpr std::string_view kAccountServiceApiPath = "/vn/vnode/api/";

// The account service's web API as plug-ins see it (parameter 2001): empty text where no
// account service is configured, or outside a plug-in request.
std::wstring accountServiceApi()
{
    PluginCall* call = PluginCall::current();
    if (!call)
        return {};
    std::string service = call->params().param("AccountService");
    if (service.empty())
        return {};
    while (!service.empty() && service.back() == '/')
        service.pop_back();
    return wideFromUtf8(service + std::string(kAccountServiceApiPath));
}

std::string argument(const wchar_t* text)
{
    return utf8FromWide(boundedWide(text, kMaxArgumentCharacters));
}

}  // namespace
}  // namespace velmora

using namespace velmora;

extern "C" {

wchar_t* VNodeAllocWchar(int count)
{
    return PluginMemory::instance().allocate(count);
}

int VNodeLog(const void* /*unused*/, const wchar_t* text)
{
    if (!text)
        return -1;
    const std::wstring_view wide = boundedWide(text, kMaxArgumentCharacters);
    std::string line = utf8FromWide(wide);
    line += '\n';
    // One write per line, so lines of plug-ins logging at once never interleave.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size())
        return -1;
    std::fflush(stdout);
    return static_cast<int>(wide.size() + 1);
}

int VNodeWriteProfile(const wchar_t* plugin, const wchar_t* key, const wchar_t* value)
{
    if (!plugin || !key || !value)
        return 1;
    return PluginSettings::instance().write(argument(plugin), argument(key), argument(value)) ? 0 : 1;
}

int VNodeReadProfile(const wchar_t* plugin, const wchar_t* key, wchar_t* buffer, int size)
{
    std::string value;
    if (plugin && key) {
        if (auto found = PluginSettings::instance().read(argument(plugin), argument(key)))
            value = std::move(*found);
    }
    copyToWideBuffer(wideFromUtf8(value), buffer, size);
    return value.empty() ? 1 : 0;
}

int VNodeDirLookup(const wchar_t* name, int publicSite, wchar_t* buffer, int size)
{
    PluginCall* call = PluginCall::current();
    if (!name || !call)
        return 1;
    const bool publicSelector = publicSite != 0;
    const MappingTable& table = call->params().mappingsFor(publicSelector);
    const std::optional<DirectoryItem> item = table.find(argument(name));
    // An entry counts only where its public mark matches the side asked about: ".auth" is
    // public and so never found on the private side.
    if (!item || item->active != 1 || item->isPublic() != publicSelector || item->folder.empty())
        return 1;
    return copyToWideBuffer(wideFromUtf8(item->folder), buffer, size) ? 0 : 1;
}

int VNodeGetServerParam(int number, wchar_t* buffer, int size)
{
    switch (number) {
    case 101: copyToWideBuffer(wideFromUtf8(PluginSettings::instance().folder()), buffer, size); break;
    case 1001: copyToWideBuffer(L"", buffer, size); break;
    case 2001: copyToWideBuffer(accountServiceApi(), buffer, size); break;
    default: break;
    }
    return 0;
}

int VNodeSendMsgToService(int /*message*/, const void* /*data*/)
{
    return 0;
}

int VNodeSendMsgToUI(int /*message*/, const void* /*data*/)
{
    return 0;
}

int VNodeWriter(const char* bytes, int count)
{
    PluginCall* call = PluginCall::current();
    if (!call || count < 0 || (count > 0 && !bytes))
        return -1;
    OutputStream* stream = call->takeOverStream();
    if (!stream)
        return -1;
    int written = 0;
    while (written < count) {
        const ssize_t sent = stream->write(bytes + written, static_cast<std::size_t>(count - written));
        if (sent <= 0)
            return written > 0 ? written : -1;
        written += static_cast<int>(sent);
    }
    // What the plug-in wrote is the answer's length in the request log.
    call->response().contentLength += written;
    return written;
}

}  // extern "C"
