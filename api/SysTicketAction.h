#pragma once

#include "api/Action.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace velmora {

struct AccessTicket;
class TicketTable;

// "sys.ticket": the account lists, adds and deletes the node's share links. Every method
// needs the account's credentials, because the list shows the links' passwords.
class SysTicketAction final : public Action {
public:
    explicit SysTicketAction(std::shared_ptr<TicketTable> tickets);

    ActionResult handle(const HttpRequest& request, HttpResponse& response) override;

    // An expireday value further ahead than this many days is taken as this many.
    static constexpr std::int64_t kMaxExpiryDays = 365000;
    // A longer path cannot name anything on this system.
    static constexpr std::size_t kMaxPathBytes = 4096;

    // The "expiretime" text of a ticket at time now: "無期限" without expiry, "期限切れ"
    // once expired, otherwise the local date of its expiry as "%d年%d月%d日".
    static std::string expiryText(const AccessTicket& ticket, std::int64_t now);

private:
    void getList();
    void add(const HttpRequest& request);
    void del(const HttpRequest& request);

    std::shared_ptr<TicketTable> m_tickets;
};

}  // namespace velmora
