/*
 * Keeps share-link tickets in a map keyed by code and mirrors that map to an enciphered store.
 * bindStore loads the file and remembers its name. Every later add or remove calls save, which
 * snapshots the map and rewrites the whole file. Each record holds four fields in a fixed order
 * that toRecord and fromRecord must agree on.
 */
#include "api/TicketTable.h"

#include "core/AppLog.h"
#include "core/Text.h"
#include "http/SecureRandom.h"

#include <chrono>

namespace velmora {

namespace {

std::int64_t systemNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One record per ticket: password, expiry (0 for none), code and path.
EncipheredStore::Record toRecord(const AccessTicket& ticket)
{
    return {ticket.password, std::to_string(ticket.hasExpiry ? ticket.expiry : 0), ticket.code, ticket.path};
}

std::optional<AccessTicket> fromRecord(const EncipheredStore::Record& record)
{
    // A record with the wrong field count or a malformed code is dropped, so a damaged entry loses
    // only itself.
    if (record.size() != 4 || !TicketTable::isWellFormedCode(record[2]))
        return std::nullopt;
    AccessTicket ticket;
    ticket.password = record[0];
    ticket.expiry = text::parseDecimal(record[1]);
    // An expiry of 0 reads back as no expiry, matching how toRecord writes tickets that have none.
    ticket.hasExpiry = ticket.expiry != 0;
    ticket.code = record[2];
    ticket.path = record[3];
    ticket.fileName = AccessTicket::lastComponent(ticket.path);
    return ticket;
}

}  // namespace

TicketTable::TicketTable() : TicketTable(systemNow) {}

TicketTable::TicketTable(Clock clock) : m_clock(std::move(clock)) {}

bool TicketTable::isWellFormedCode(const std::string& code)
{
    return code.size() == kCodeLength && code.find_first_not_of(SecureRandom::kCodeAlphabet) == std::string::npos;
}

std::string TicketTable::add(AccessTicket ticket)
{
    {
        std::lock_guard lock(m_mutex);
        // 61^16 codes make a collision all but impossible; should one happen, the new
        // ticket simply draws again.
        do {
            ticket.code = SecureRandom::code(kCodeLength);
        } while (m_tickets.contains(ticket.code));
        m_tickets.emplace(ticket.code, ticket);
    }
    // save runs only after m_mutex is released, because it takes m_storeMutex first and then
    // m_mutex; calling it inside the lock would break that order and block on the lock already
    // held.
    save();
    return ticket.code;
}

bool TicketTable::remove(const std::string& code)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_tickets.erase(code) == 0)
            return false;
    }
    save();
    return true;
}

std::optional<AccessTicket> TicketTable::find(const std::string& code) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_tickets.find(code);
    if (found == m_tickets.end())
        return std::nullopt;
    return found->second;
}

std::vector<AccessTicket> TicketTable::tickets() const
{
    std::lock_guard lock(m_mutex);
    std::vector<AccessTicket> all;
    all.reserve(m_tickets.size());
    for (const auto& [code, ticket] : m_tickets)
        all.push_back(ticket);
    return all;
}

std::size_t TicketTable::size() const
{
    std::lock_guard lock(m_mutex);
    return m_tickets.size();
}

EncipheredStore::ReadResult TicketTable::bindStore(const std::string& file)
{
    std::vector<EncipheredStore::Record> records;
    // The file is read before any lock is taken, so slow disk access does not hold up lookups.
    const auto result = EncipheredStore::read(file, records);
    std::lock_guard storeLock(m_storeMutex);
    std::lock_guard lock(m_mutex);
    m_storeFile = file;
    m_tickets.clear();
    for (const auto& record : records) {
        // Should the file hold one code twice, emplace keeps the first record.
        if (auto ticket = fromRecord(record))
            m_tickets.emplace(ticket->code, std::move(*ticket));
    }
    return result;
}

void TicketTable::save()
{
    std::lock_guard storeLock(m_storeMutex);
    std::string file;
    std::vector<EncipheredStore::Record> records;
    {
        std::lock_guard lock(m_mutex);
        // Until bindStore names a file, the table lives only in memory.
        if (m_storeFile.empty())
            return;
        file = m_storeFile;
        for (const auto& [code, ticket] : m_tickets)
            records.push_back(toRecord(ticket));
    }
    // The write happens outside m_mutex, so lookups can go on during it.
    if (!EncipheredStore::write(file, records))
        AppLog::instance().write(kLogNormal, "Ticket store %s could not be written", file.c_str());
}

}  // namespace velmora
