/*
 * Restores the mapping and ticket stores at start, finds both through the "path_dirmap" parameter,
 * and logs a damaged one.
 */
#include "api/PersistentTables.h"

#include "api/MappingStore.h"
#include "api/TicketTable.h"
#include "core/AppLog.h"
#include "http/ServerParams.h"

#include <filesystem>

namespace velmora {

namespace {

void reportDamage(EncipheredStore::ReadResult result, const std::string& file)
{
    // Only a damaged store is logged; a missing or readable one passes silently.
    if (result == EncipheredStore::ReadResult::Damaged)
        AppLog::instance().write(kLogNormal, "Store %s is damaged and was read as empty", file.c_str());
}

}  // namespace

std::string ticketStoreFile(const ServerParams& params)
{
    const std::string mappingFile = params.param("path_dirmap");
    if (mappingFile.empty())
        return {};
    // Example: "/prof/mapping.db" gives "/prof/tickets.db", and a bare file name gives plain
    // "tickets.db".
    return (std::filesystem::path(mappingFile).parent_path() / "tickets.db").string();
}

void loadPersistentTables(ServerParams& params, TicketTable& tickets)
{
    // Mappings load first, and the ticket store hangs on the same parameter, so without it neither
    // loads.
    if (const std::string file = params.param("path_dirmap"); !file.empty())
        reportDamage(MappingStore::load(file, params), file);
    if (const std::string file = ticketStoreFile(params); !file.empty())
        reportDamage(tickets.bindStore(file), file);
}

}  // namespace velmora
