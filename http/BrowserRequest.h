#pragma once

namespace velmora {

struct HttpRequest;

// How a request that fails its credentials should be answered, told by the headers only
// browsers send.
//  - Navigation: a browser opening a page (Sec-Fetch-Mode "navigate"; from a browser that
//    does not send Sec-Fetch-Mode, a GET or POST that accepts text/html and has no
//    X-Requested-With). It gets the web interface's sign-in page.
//  - Script: a request made by a page's script (any other Sec-Fetch-Mode, or
//    X-Requested-With). The page shows its own sign-in form, so no dialog may pop up.
//  - Client: everything else (WebDAV clients, curl, other programs). They keep the Basic
//    challenge, which is how they learn to send credentials.
enum class BrowserRequest { Client, Script, Navigation };

BrowserRequest browserRequestOf(const HttpRequest& request);

}  // namespace velmora
