#pragma once

#include <string>

namespace velmora {

class ServerParams;
class TicketTable;

// Brings back what earlier runs kept in the profile folder, once the run's parameters and
// built-in mappings are in place and before any listener serves:
//  - the folder mappings added through "sys.mapping" from mapping.db (the file the
//    parameter "path_dirmap" names); on a name clash the built-in entry wins;
//  - the access tickets from tickets.db beside it; the table then keeps that file up to
//    date with every change.
// A damaged store is reported in the application log and read as empty; a missing one is
// simply empty. Nothing here fails the start.
void loadPersistentTables(ServerParams& params, TicketTable& tickets);

// tickets.db in the folder of the mapping store; empty when the run has no mapping store.
std::string ticketStoreFile(const ServerParams& params);

}  // namespace velmora
