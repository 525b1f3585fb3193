#pragma once

#include "api/AccessTicket.h"
#include "api/EncipheredStore.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The access tickets of the node by code, shared by every connection thread. Once bound to
// its store file, the table writes itself there after every change, so tickets outlive
// the run.
//
// Locks: m_storeMutex is taken before m_mutex, never the other way round; both are
// leaves towards every other lock of the program.
class TicketTable {
public:
    // Seconds since 1970; injectable so tests can move time.
    using Clock = std::function<std::int64_t()>;

    static constexpr std::size_t kCodeLength = 16;

    // Uses the system clock.
    TicketTable();
    explicit TicketTable(Clock clock);
    TicketTable(const TicketTable&) = delete;
    TicketTable& operator=(const TicketTable&) = delete;

    std::int64_t now() const { return m_clock(); }

    // Inserts the ticket under a fresh unguessable code that no ticket of the table has,
    // and returns the code; the ticket's own code is ignored.
    std::string add(AccessTicket ticket);
    // False when no ticket has the code.
    bool remove(const std::string& code);
    std::optional<AccessTicket> find(const std::string& code) const;
    // Every ticket, ordered by code; expired ones included.
    std::vector<AccessTicket> tickets() const;
    std::size_t size() const;

    // Replaces the table's contents with the tickets stored in file and writes every later
    // change there. A missing or damaged file leaves the table empty; the caller reports
    // damage. Records that are no ticket (a code of another length or alphabet) are left
    // out.
    EncipheredStore::ReadResult bindStore(const std::string& file);

    // Whether a text could be a code this table hands out.
    static bool isWellFormedCode(const std::string& code);

private:
    // Writes the table to its file, when it has one. A failure is logged; the tickets stay
    // valid for this run.
    void save();

    Clock m_clock;
    std::mutex m_storeMutex;  // serialises writes of the file, so the last change wins
    mutable std::mutex m_mutex;  // guards m_tickets and m_storeFile
    std::map<std::string, AccessTicket> m_tickets;
    std::string m_storeFile;
};

}  // namespace velmora
