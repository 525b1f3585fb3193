/*
 * Opens libcurl at run time with dlopen, fills one static CurlLibrary with each function the
 * program calls, and runs curl_global_init once. load() does all of this under std::call_once and
 * keeps the outcome. Later calls from any thread therefore get the same table or the same failure
 * text, without a second attempt.
 */
#include "update/CurlLibrary.h"

#include <dlfcn.h>
#include <mutex>

namespace velmora {

namespace {

// The name every libcurl since 7.16 answers to; the library stays loaded until the end.
constexpr const char* kLibraryName = "libcurl.so.4";

// Stores the symbol cast to the pointer type. Only the first missing name is written to error, so
// the message names the earliest one.
template <typename Function>
bool resolve(void* library, const char* name, Function& function, std::string& error)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    if (function == nullptr && error.empty())
        error = std::string(kLibraryName) + " has no " + name;
    return function != nullptr;
}

}  // namespace

const CurlLibrary* CurlLibrary::load(std::string& error)
{
    // curl_global_init is not safe to run on two threads at once; the daily check and the
    // start-up dialog may both be the first to download.
    static std::once_flag once;
    static CurlLibrary library;
    static const CurlLibrary* ready = nullptr;
    static std::string failure;
    std::call_once(once, [] {
        // RTLD_NOW resolves every symbol at load, so a broken library fails here rather than at a
        // later call; RTLD_LOCAL keeps curl's symbols out of the lookup of libraries loaded
        // afterwards.
        void* handle = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* reason = ::dlerror();
            failure = reason != nullptr ? reason : std::string("cannot load ") + kLibraryName;
            return;
        }
        decltype(&::curl_global_init) globalInit = nullptr;
        // Bitwise & rather than && makes every lookup run, so each pointer is either set or left
        // null even after an earlier name is missing.
        const bool complete = resolve(handle, "curl_global_init", globalInit, failure)
                              & resolve(handle, "curl_easy_init", library.easyInit, failure)
                              & resolve(handle, "curl_easy_cleanup", library.easyCleanup, failure)
                              & resolve(handle, "curl_easy_setopt", library.easySetopt, failure)
                              & resolve(handle, "curl_easy_perform", library.easyPerform, failure)
                              & resolve(handle, "curl_easy_getinfo", library.easyGetinfo, failure)
                              & resolve(handle, "curl_easy_strerror", library.easyStrerror, failure)
                              & resolve(handle, "curl_slist_append", library.slistAppend, failure)
                              & resolve(handle, "curl_slist_free_all", library.slistFreeAll, failure)
                              & resolve(handle, "curl_url", library.url, failure)
                              & resolve(handle, "curl_url_cleanup", library.urlCleanup, failure)
                              & resolve(handle, "curl_url_set", library.urlSet, failure)
                              & resolve(handle, "curl_url_get", library.urlGet, failure)
                              & resolve(handle, "curl_free", library.free, failure);
        if (!complete)
            return;
        // Runs only once every pointer is found; when it fails, ready stays null and each call
        // returns that failure.
        if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            failure = "libcurl could not initialise";
            return;
        }
        ready = &library;
    });
    // A failed load writes error on every call; a successful one leaves error as it was.
    if (ready == nullptr)
        error = failure;
    return ready;
}

const CurlLibrary& CurlLibrary::loaded()
{
    std::string ignored;
    // Valid only after load() has returned non-null, since the result is dereferenced without a
    // check; the error text is dropped.
    return *load(ignored);
}

}  // namespace velmora
