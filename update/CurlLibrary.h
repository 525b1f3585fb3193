#pragma once

#define CURL_DISABLE_TYPECHECK  // calls go through pointers, which the checking macros cannot wrap
#include <curl/curl.h>

#include <string>

namespace velmora {

// libcurl, loaded by the first download rather than with the program. The server never
// downloads, yet libcurl and what it pulls in (GnuTLS, Kerberos, LDAP, SSH, ...) would cost
// every velmoradesk process some 3.5 MB of memory and part of its start-up time.
class CurlLibrary {
public:
    // The library, loaded and globally initialised once for the process (safe on any thread);
    // nullptr when it cannot be, with the reason in error.
    static const CurlLibrary* load(std::string& error);
    // The library that load() has already returned.
    static const CurlLibrary& loaded();

    decltype(&::curl_easy_init) easyInit = nullptr;
    decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&::curl_easy_setopt) easySetopt = nullptr;
    decltype(&::curl_easy_perform) easyPerform = nullptr;
    decltype(&::curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&::curl_easy_strerror) easyStrerror = nullptr;
    decltype(&::curl_slist_append) slistAppend = nullptr;
    decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_cleanup) urlCleanup = nullptr;
    decltype(&::curl_url_set) urlSet = nullptr;
    decltype(&::curl_url_get) urlGet = nullptr;
    decltype(&::curl_free) free = nullptr;

private:
    CurlLibrary() = default;
};

}  // namespace velmora
