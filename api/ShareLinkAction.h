#pragma once

#include "api/Action.h"

#include <memory>
#include <optional>
#include <string>

namespace velmora {

class TicketTable;
struct AccessTicket;
struct PathTarget;

// "vn.ticket": opens a share link. "/<node>/@vn.ticket.get/<code>" reaches "get" with the
// query parameter "_pathinfo" = "/<code>", optionally followed by a path inside a shared
// folder ("/<code>/sub/file.txt"). A file ticket answers the file as "vn.file.get" would,
// a folder ticket the listing "vn.file.getList" would give, with hrefs of the form
// "/@vn.ticket.get/<code>/name" that stay inside the link.
//
// A browser that opens a folder link itself (a navigation, not a page's script) gets the web
// interface's page with g_path naming the link, and the page lists the folder through the
// same address.
//
// An unknown and an expired code are answered alike: 404 without a body. A ticket with a
// password takes it as Basic credentials (the user name is ignored) or, from the web
// interface's page, as the percent-encoded cookie kPasswordCookie, which the page limits to
// the link's path. Without it, a browser navigation gets the page with 401 (the page asks
// for the password), a page's script a bare 401, and anything else 401 with the challenge
// kRealm.
// Wrong codes and passwords count as failures of the client address in the run's
// FailureThrottle, the one the account's credentials use too; an address that must wait is
// answered 429 at once. No credentials of the account are involved: the code is the
// permission.
class ShareLinkAction final : public Action {
public:
    static constexpr const char* kRealm = "Basic realm=\"Enter Ticket Password\"";
    static constexpr const char* kPasswordCookie = "ticketpass";

    explicit ShareLinkAction(std::shared_ptr<TicketTable> tickets);

    ActionResult handle(const HttpRequest& request, HttpResponse& response) override;

    // The password part of Basic credentials in the "authorization" header, or without that
    // header the cookie kPasswordCookie; none when neither is offered or the header is of
    // another scheme.
    static std::optional<std::string> offeredPassword(const HttpRequest& request);

private:
    // The web interface's page for a share link, resolved through the account's mappings.
    ActionResult interfacePage(const HttpRequest& request, HttpResponse& response, const PathTarget& folder,
                               const std::string& shownPath) const;
    // Resolves the ticket's path, with within (a path inside a shared folder, or empty)
    // appended, through the private directory map. The refusal when the target cannot be
    // served; none when it can.
    std::optional<ActionResult> resolveShared(const AccessTicket& ticket, const std::string& within,
                                              const HttpRequest& request, PathTarget& target) const;

    std::shared_ptr<TicketTable> m_tickets;
};

}  // namespace velmora
