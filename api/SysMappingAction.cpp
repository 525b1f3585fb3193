/*
 * Lets the account view and change the published folder maps. handle dispatches by method, add and
 * del change a MappingTable held by the server parameters, and only a successful change calls
 * store to persist the maps. Lists and deletions work on the map of the listener the request
 * arrived on, while additions go to the map the entry's attribute picks.
 */
#include "api/SysMappingAction.h"

#include "api/MappingStore.h"
#include "core/AppLog.h"
#include "core/Text.h"
#include "http/HttpRequest.h"
#include "http/ResponseWriter.h"
#include "http/ServerParams.h"

namespace velmora {

ActionResult SysMappingAction::handle(const HttpRequest& request, HttpResponse& response)
{
    ServerParams& params = serverParams();
    const std::string& method = request.actionMethod;
    if (method == "getList") {
        getList(params.mappingsFor(request.publicSite));
    } else if (method == "add") {
        add(request);
    } else if (method == "del") {
        del(request);
    } else {
        // An unknown method is answered with an empty document of status 0.
        document().setStatus(0);
    }
    answerWithDocument(response);
    return ActionResult::answered();
}

void SysMappingAction::getList(const MappingTable& table)
{
    Element& items = document().root().appendNew("items");
    items.makeArray();
    for (const DirectoryItem& entry : table.entries()) {
        // Hidden entries stay in the map but are never listed.
        if (entry.isHidden())
            continue;
        Element& item = items.appendNew("item");
        item.appendNew("name", entry.name);
        // Unlike the names, the folder path is written with Unicode escaping.
        item.appendNew("path", entry.folder, TextEscaping::Unicode);
        item.appendNew("displayname", entry.displayname);
        item.appendNew("prop").appendNew("pubattr", static_cast<std::int32_t>(entry.pubattr));
    }
    document().setStatus(200);
    document().setMessage("");
}

void SysMappingAction::add(const HttpRequest& request)
{
    const std::string name = request.param("name");
    const std::string folder = request.param("path");
    // An unusable name or folder is refused with 400 before either map is touched.
    if (!MappingStore::isUsableMapping(name, folder)) {
        document().setStatus(400);
        document().setMessage("");
        return;
    }
    // The map follows the entry's own attribute, not the listener the request came in on.
    const int pubattr = static_cast<int>(text::parseDecimal(request.param("pubattr")));
    // For example, pubattr "1" puts the entry in the public map and "0" puts it in the full map.
    MappingTable& table = pubattr != 0 ? serverParams().publicMappings() : serverParams().fullMappings();
    // A refused addition answers 401 with a fixed message and writes nothing to the store.
    if (!table.addMapping(name, pubattr, request.param("displayname"), folder)) {
        document().setStatus(401);
        document().setMessage("同名のディレクトリがあります");
        return;
    }
    store();
    document().setStatus(200);
    document().setMessage("");
}

void SysMappingAction::del(const HttpRequest& request)
{
    MappingTable& table = serverParams().mappingsFor(request.publicSite);
    // A name the map lacks answers 404 and leaves the store file untouched.
    if (!table.remove(request.param("name"))) {
        document().setStatus(404);
        document().setMessage("削除できませんでした");
        return;
    }
    store();
    document().setStatus(200);
    document().setMessage("");
}

void SysMappingAction::store()
{
    const std::string file = serverParams().param("path_dirmap");
    // Without a configured file the maps live only for this run.
    if (file.empty())
        return;
    // The change holds for this run even when the file cannot be written.
    if (!MappingStore::save(file, serverParams()))
        AppLog::instance().write(kLogNormal, "Mapping store %s could not be written", file.c_str());
}

}  // namespace velmora
