#pragma once
// The test exchange wired as the server wires a run: the parameters built from a profile
// over the exchange's folders and the server's own handlers, the web API included. Only
// test programs that link the server library include this.

#include "api/TicketTable.h"
#include "core/Profile.h"
#include "http/ServerParams.h"
#include "server/RequestHandlers.h"
#include "support/Exchange.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace velmora::testing {

struct ServerExchange : Exchange {
    // The test account owns RootDir with MyStorage and public_html, and the web interface
    // lives in "auth" beside it; adjust changes the profile before the run is built.
    Profile profile;

    explicit ServerExchange(const std::function<void(Profile&)>& adjust = {})
    {
        profile.account = kAccount;
        profile.password = kPassword;
        profile.nodeName = "node";
        profile.rootPath = rootDir;
        profile.mappingDirMyStorage = storage;
        profile.mappingDirPublicHtml = publicHtml;
        profile.authPath = temp.path() + "/auth";
        profile.profilePath = temp.path() + "/profile.ini";
        std::filesystem::create_directories(profile.authPath);
        if (adjust)
            adjust(profile);
        params = std::make_shared<ServerParams>();
        buildServerParams(*params, profile, temp.path(), UpnpMode::Off);
        params->setStatus(ServiceStatus::Available, "");
        handlers = makeRequestHandlers(std::make_shared<TicketTable>());
    }
};

}  // namespace velmora::testing
