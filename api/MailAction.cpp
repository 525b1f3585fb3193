/*
 * Answers one mail item's details from the mail search cached in the caller's session. After a
 * read check on the drive, the item whose mailId equals the "msgid" query is written into the
 * response document.
 */
#include "api/MailAction.h"

#include "api/CachedSearch.h"
#include "http/AccessPolicy.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "http/ServerParams.h"

namespace velmora {

ActionResult MailAction::handle(const HttpRequest& request, HttpResponse& response)
{
    if (request.actionMethod != "get")
        return ActionResult::refused(400, "unknown mail method");
    if (!authorize(serverParams(), request, response, Area::Drive, Operation::Read))
        return ActionResult::refused(response.status, response.refusal);
    markPrivate();

    const auto session = serverParams().sessions().findSession(request.sessionId);
    if (!session)
        return ActionResult::refused(400, "no search session");
    const auto cached = std::dynamic_pointer_cast<const CachedSearch>(session->object(CachedSearch::kSessionKey));
    // The session must hold a cached search, and that search must be of the Mail category.
    if (!cached || cached->list().category != SearchCategory::Mail)
        return ActionResult::refused(400, "no mail search in the session");
    const std::string msgid = request.param("msgid");
    const ResultItem* found = nullptr;
    // The search is linear, and the first item with a matching id wins.
    for (const ResultItem& item : cached->list().items) {
        if (item.mailId == msgid) {
            found = &item;
            break;
        }
    }
    if (!found)
        return ActionResult::refused(400, "no such mail item");

    Element& item = document().root().appendNew("item");
    item.appendNew("sub", found->subject, TextEscaping::Unicode);
    item.appendNew("to", found->to, TextEscaping::Unicode);
    item.appendNew("from", found->from, TextEscaping::Unicode);
    item.appendNew("replyto", found->replyTo, TextEscaping::Unicode);
    item.appendNew("received", found->received);
    item.appendNew("folder_name", found->folderName, TextEscaping::Unicode);
    item.appendNew("content", found->textContent, TextEscaping::Unicode);
    // The document carries its own status of 200 and an empty message.
    document().setStatus(200);
    document().setMessage("");
    answerWithDocument(response);
    return ActionResult::answered();
}

}  // namespace velmora
