/*
 * Persists the private and public mapping tables through EncipheredStore as five-field text
 * records, and rebuilds them at load. save walks both tables under one process-wide lock and
 * rewrites the whole file. load takes whatever records the store yields and routes each one to a
 * table by its pubattr. isUsableMapping is the one filter that both directions apply.
 */
#include "api/MappingStore.h"

#include "core/Text.h"
#include "http/PathTarget.h"
#include "http/ServerParams.h"

#include <mutex>

namespace velmora {

namespace {

// Serialises snapshot and write of every mapping store of the process; taken before the
// mapping tables' own locks.
std::mutex g_saveMutex;

void appendRecords(const MappingTable& table, std::vector<EncipheredStore::Record>& records)
{
    for (const DirectoryItem& item : table.entries()) {
        // load applies the same test, so the file holds only entries that load would take back.
        if (item.isHidden() || !MappingStore::isUsableMapping(item.name, item.folder))
            continue;
        records.push_back({std::to_string(item.active), std::to_string(item.pubattr), item.name, item.displayname,
                           item.folder});
    }
}

}  // namespace

bool MappingStore::isUsableMapping(const std::string& name, const std::string& folder)
{
    const bool segment = !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
    return segment && !isWebApiEndpoint(name) && !folder.empty() && folder.front() == '/';
}

bool MappingStore::save(const std::string& file, const ServerParams& params)
{
    std::lock_guard lock(g_saveMutex);
    std::vector<EncipheredStore::Record> records;
    appendRecords(params.fullMappings(), records);
    appendRecords(params.publicMappings(), records);
    return EncipheredStore::write(file, records);
}

EncipheredStore::ReadResult MappingStore::load(const std::string& file, ServerParams& params)
{
    std::vector<EncipheredStore::Record> records;
    const auto result = EncipheredStore::read(file, records);
    for (const auto& record : records) {
        // Field 0 (active) is not read, and a record of any other length is skipped whole.
        if (record.size() != 5)
            continue;
        DirectoryItem item;
        item.pubattr = static_cast<int>(text::parseDecimal(record[1]));
        item.name = record[2];
        item.displayname = record[3];
        item.folder = record[4];
        if (!isUsableMapping(item.name, item.folder) || item.isHidden())
            continue;
        // Example: pubattr "2" parses to 2 and goes to the public map, while "0" goes to the
        // private map.
        MappingTable& table = item.pubattr != 0 ? params.publicMappings() : params.fullMappings();
        table.addMapping(item.name, item.pubattr, item.displayname, item.folder);
    }
    return result;
}

}  // namespace velmora
