/*
 * Scans the plug-in folder and checks each library's bytes against the SHA-256 in the trust list.
 * It loads those exact bytes and calls the library's VNodePluginRegister with a registry whose
 * callback is addAction. addAction validates each requested action and gathers it in a
 * Registration for that library. Only when registration answers 0 with at least one action are the
 * gathered entries moved into the table and their keys added to the shared taken set. Each failure
 * logs a line and moves on to the next library.
 */
#include "plugins/PluginLoader.h"

#include "api/ActionRegistry.h"
#include "api/PluginActionTable.h"
#include "core/AppLog.h"
#include "plugins/PluginAction.h"
#include "plugins/PluginLibrary.h"
#include "plugins/PluginSettings.h"
#include "plugins/TrustList.h"
#include "plugins/WideText.h"
#include "server/PluginLoading.h"
#include "velmora/plugin.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

namespace velmora {

namespace {

// Names of the actions a plug-in registers: the namespace and object of
// "namespace.object.method", so neither may hold a "."; kept to characters that need no
// escaping anywhere they appear.
constexpr std::size_t kMaxNamePart = 64;

bool isNamePart(const std::string& part)
{
    // Only ASCII letters, digits, "_" and "-" pass, so "." cannot split a key, and any non-ASCII
    // character, being bytes of 0x80 and above in UTF-8, is refused.
    return !part.empty() && part.size() <= kMaxNamePart
           && std::all_of(part.begin(), part.end(), [](char c) {
                  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
                         || c == '-';
              });
}

// What one VNodePluginRegister call registered, kept apart until the call succeeded.
struct Registration {
    std::string library;
    std::set<std::string> taken;  // keys of the table before this library
    std::vector<std::pair<std::string, PluginActionEntry>> actions;
    std::shared_ptr<const PluginLibrary> code;
};

int addAction(void* host, const wchar_t* actionNamespace, const wchar_t* object, PluginHandler handler, int enabled)
{
    auto& registration = *static_cast<Registration*>(host);
    AppLog& log = AppLog::instance();
    // Reading one character past the limit lets isNamePart see an overlong name as too long and
    // refuse it, instead of a cut 64-character name passing.
    const std::string ns = utf8FromWide(boundedWide(actionNamespace, kMaxNamePart + 1));
    const std::string name = utf8FromWide(boundedWide(object, kMaxNamePart + 1));
    const std::string key = ns + "." + name;
    const char* refusal = nullptr;
    if (!isNamePart(ns) || !isNamePart(name))
        refusal = "not a plain namespace and object";
    else if (ActionRegistry::isReservedNamespace(ns))
        refusal = "the namespace belongs to the server";
    else if (!handler)
        refusal = "no handler";
    else if (registration.taken.count(key) != 0)
        refusal = "another plug-in registered it first";
    else if (std::any_of(registration.actions.begin(), registration.actions.end(),
                         [&](const auto& action) { return action.first == key; }))
        refusal = "registered twice";
    if (refusal) {
        log.write(kLogNormal, "Plugin %s: action %s refused: %s", registration.library.c_str(), key.c_str(), refusal);
        return 1;
    }
    PluginActionEntry entry;
    // Only exactly 1 enables an entry, so a plug-in passing a stray value serves nothing.
    entry.enabled = enabled == 1;
    // Each action made from this entry holds the library through code, so the library stays loaded
    // while the entry or any action it created lives.
    entry.factory = [handler, code = registration.code] { return std::make_unique<PluginAction>(handler, code); };
    registration.actions.emplace_back(key, std::move(entry));
    return 0;
}

std::optional<std::string> readLibrary(const std::filesystem::path& path, std::string& error)
{
    std::error_code code;
    const auto size = std::filesystem::file_size(path, code);
    if (code) {
        error = code.message();
        return std::nullopt;
    }
    if (size > PluginLoader::kMaxLibraryBytes) {
        error = "larger than any plug-in";
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    if (!file) {
        error = "cannot be read";
        return std::nullopt;
    }
    return bytes.str();
}

}  // namespace

PluginLoader::PluginLoader(std::string folder)
    : m_folder(std::move(folder))
{
}

std::vector<std::string> PluginLoader::load(PluginActionTable& table) const
{
    // Set before any VNodePluginRegister runs, so profile calls made while registering already see
    // this folder.
    PluginSettings::instance().setFolder(m_folder);
    AppLog& log = AppLog::instance();
    std::vector<std::string> loaded;

    std::error_code error;
    std::vector<std::filesystem::path> libraries;
    // A folder that cannot be opened sets error and yields no entries. Only the last extension
    // counts: "libx.so.1" has ".1" and is passed over.
    for (const auto& entry : std::filesystem::directory_iterator(m_folder, error)) {
        if (entry.path().extension() == ".so" && entry.is_regular_file(error))
            libraries.push_back(entry.path());
    }
    if (libraries.empty())
        return loaded;
    // Sorting by path fixes the loading order, which decides which library keeps a key that
    // several libraries register.
    std::sort(libraries.begin(), libraries.end());

    TrustList trusted;
    const std::string listPath = m_folder + "/" + TrustList::kFileName;
    if (!trusted.load(listPath))
        log.write(kLogNormal, "Plugin list %s cannot be read; no plug-in is trusted", listPath.c_str());

    std::set<std::string> taken;
    for (const auto& path : libraries) {
        const std::string name = path.filename().string();
        const std::optional<std::string> digest = trusted.digestFor(name);
        if (!digest) {
            log.write(kLogNormal, "Plugin %s not loaded: not trusted (not listed in %s)", name.c_str(),
                      TrustList::kFileName);
            continue;
        }
        std::string why;
        const std::optional<std::string> bytes = readLibrary(path, why);
        if (!bytes) {
            log.write(kLogNormal, "Plugin %s not loaded: %s", name.c_str(), why.c_str());
            continue;
        }
        // Compared as text with the listed digest; the same bytes are then handed to
        // PluginLibrary, not read again from disk.
        if (sha256Hex(*bytes) != *digest) {
            log.write(kLogNormal, "Plugin %s not loaded: changed since it was trusted (SHA-256 differs)",
                      name.c_str());
            continue;
        }
        auto library = std::make_shared<const PluginLibrary>(name, *bytes);
        if (!library->loaded()) {
            log.write(kLogNormal, "Plugin %s not loaded: %s", name.c_str(), library->error().c_str());
            continue;
        }
        using RegisterFunction = int (*)(const VNodePluginRegistry*);
        const auto registerPlugin = reinterpret_cast<RegisterFunction>(library->symbol("VNodePluginRegister"));
        if (!registerPlugin) {
            log.write(kLogNormal, "Plugin %s not loaded: it exports no VNodePluginRegister", name.c_str());
            continue;
        }

        // Registration copies the keys taken by earlier libraries: if "a.so" and "b.so" both
        // register "tools.list", a.so keeps it and b.so's attempt is refused.
        Registration registration{name, taken, {}, library};
        const VNodePluginRegistry registry{VNODE_PLUGIN_API_VERSION, &registration, &addAction};
        int result = 0;
        try {
            // A C++ exception thrown out of the registration is caught and logged, and the actions
            // gathered so far are discarded with registration.
            result = registerPlugin(&registry);
        } catch (...) {
            log.write(kLogNormal, "Plugin %s not loaded: VNodePluginRegister threw", name.c_str());
            continue;
        }
        if (result != 0) {
            log.write(kLogNormal, "Plugin %s not loaded: VNodePluginRegister answered %d", name.c_str(), result);
            continue;
        }
        // This is also true when every addAction call was refused, since refused actions are never
        // gathered.
        if (registration.actions.empty()) {
            log.write(kLogNormal, "Plugin %s not loaded: it registered no action", name.c_str());
            continue;
        }
        std::string keys;
        // Commit point: keys enter taken and entries move into the table only here, after the
        // whole registration succeeded.
        for (auto& [key, entry] : registration.actions) {
            keys += (keys.empty() ? "" : ", ") + key;
            taken.insert(key);
            table.add(key, std::move(entry));
        }
        log.write(kLogNormal, "Plugin %s loaded: %s", name.c_str(), keys.c_str());
        loaded.push_back(name);
    }
    return loaded;
}

void installPluginLoader(const std::string& folder)
{
    setPluginTableFiller([folder](PluginActionTable& table) { PluginLoader(folder).load(table); });
}

}  // namespace velmora
