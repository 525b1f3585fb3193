/*
 * Administers share links on the run's TicketTable. handle dispatches by method: add builds an
 * AccessTicket from the query and lets the table pick its code, del removes a ticket by code, and
 * getList renders every ticket, expired ones too, with expiryText. The table saves itself after
 * each change, so nothing here writes files.
 */
#include "api/SysTicketAction.h"

#include "api/TicketTable.h"
#include "core/Text.h"
#include "http/HttpRequest.h"
#include "http/ResponseWriter.h"
#include "http/ServerParams.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace velmora {

SysTicketAction::SysTicketAction(std::shared_ptr<TicketTable> tickets) : m_tickets(std::move(tickets)) {}

std::string SysTicketAction::expiryText(const AccessTicket& ticket, std::int64_t now)
{
    if (!ticket.hasExpiry)
        return "無期限";
    if (ticket.isExpiredAt(now))
        return "期限切れ";
    const std::time_t expiry = static_cast<std::time_t>(ticket.expiry);
    std::tm fields{};
    // If the expiry cannot be turned into a local date, the ticket is shown as expired.
    if (localtime_r(&expiry, &fields) == nullptr)
        return "期限切れ";
    char text[64];
    // struct tm counts years from 1900 and months from 0, hence the corrections.
    std::snprintf(text, sizeof text, "%d年%d月%d日", fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday);
    return text;
}

ActionResult SysTicketAction::handle(const HttpRequest& request, HttpResponse& response)
{
    const std::string& method = request.actionMethod;
    if (method == "getList") {
        getList();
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

void SysTicketAction::getList()
{
    const std::int64_t now = m_tickets->now();
    Element& items = document().root().appendNew("items");
    items.makeArray();
    for (const AccessTicket& ticket : m_tickets->tickets()) {
        Element& item = items.appendNew("item");
        item.appendNew("expiretime", expiryText(ticket, now));
        item.appendNew("auth_required", std::string(ticket.password.empty() ? "0" : "1"));
        // The password is listed in clear; an empty one is shown as a fixed word instead.
        item.appendNew("password", ticket.password.empty() ? std::string("なし") : ticket.password);
        item.appendNew("ticketcode", ticket.code);
        item.appendNew("path", ticket.path, TextEscaping::Unicode);
    }
    document().setStatus(200);
    document().setMessage("");
}

void SysTicketAction::add(const HttpRequest& request)
{
    AccessTicket ticket;
    ticket.path = request.param("path");
    // An empty path, or one longer than kMaxPathBytes, is refused with 400 and no ticket is made.
    if (ticket.path.empty() || ticket.path.size() > kMaxPathBytes) {
        document().setStatus(400);
        document().setMessage("");
        return;
    }
    ticket.fileName = AccessTicket::lastComponent(ticket.path);
    if (const std::string days = request.param("expireday"); !days.empty()) {
        // A day count that is not a number, or lies in the past, makes a ticket that has
        // already expired; one too far ahead is kept within what a calendar date shows.
        const std::int64_t count = std::clamp<std::int64_t>(text::parseDecimal(days), 0, kMaxExpiryDays);
        // For example, expireday "7" gives now + 7 × 86400 = now + 604800 seconds, and "999999" is
        // cut to 365000 days.
        ticket.expiry = m_tickets->now() + count * 24 * 3600;
        ticket.hasExpiry = true;
    }
    ticket.password = request.param("password");

    // The table draws the code and stores the ticket before this returns, so the code in the
    // answer is already usable.
    const std::string code = m_tickets->add(std::move(ticket));
    document().root().appendNew("info").appendNew("ticketcode", code);
    document().setStatus(200);
    document().setMessage("");
}

void SysTicketAction::del(const HttpRequest& request)
{
    // Deleting an unknown code still answers 200, because the result of remove is not checked.
    m_tickets->remove(request.param("ticketcode"));
    document().setStatus(200);
    document().setMessage("");
}

}  // namespace velmora
