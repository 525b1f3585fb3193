/*
 * The interface between VelmoraDesk and its plug-ins.
 *
 * A plug-in is a shared object in the "plugins" folder of the profile that exports one
 * function, VNodePluginRegister. The server calls it once at every start and the plug-in
 * registers its web API actions there: each action is named by its namespace and object
 * ("hello" and "world" answer "/do?action=hello.world.<method>") and answered by a handler.
 * The server only loads a plug-in that the user trusted with
 *     velmoradesk plugin trust FILE.so
 * and only for as long as the file stays byte for byte the one that was trusted.
 *
 * The functions declared below are exported by the program; a plug-in links against them
 * without any library (they are resolved when the server loads it).
 *
 * Texts are NUL-terminated wide strings (wchar_t, one code point per character). Copies into
 * a caller's buffer never write more than the buffer's size in characters, always end with
 * a NUL and fill the rest of the buffer with NULs; a text that does not fit is cut.
 *
 * This header is plain C so that plug-ins can be written in C or C++.
 */
#ifndef VELMORA_PLUGIN_H
#define VELMORA_PLUGIN_H

#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Raised when the registry or the blocks below change in a way an older plug-in would
 * misread. */
#define VNODE_PLUGIN_API_VERSION 1

/* The request handed to a handler. The server owns it and every text it points to; they
 * are valid until the handler returns. */
typedef struct PluginRequest {
    /* The query text after "?", as the client sent it (not decoded). */
    const wchar_t* query;
    /* Always 0. */
    int32_t reserved0;
    /* "PATHINFO=" followed by the query parameter "_pathinfo" (the rest of the path of a
     * request to "/@<action>/<rest>"); just "PATHINFO=" when there is none. At most 249
     * characters; longer path information is cut. */
    const wchar_t* pathInfo;
    /* Not set by the server; do not rely on it. */
    unsigned char reserved1[8];
    /* The method: what follows the second "." of the action name, at most 31 characters. */
    wchar_t method[32];
    /* 1 when the request names no live session (also when it names none at all), else 0.
     * Looking the session up keeps it alive. */
    unsigned char invalidSession;
} PluginRequest;

/* The answer a handler fills. The server clears the block before the call. */
typedef struct PluginResponse {
    /* 0: answer with status, contentType, charset and body. Anything else: answer with
     * status alone and an empty body. */
    int32_t result;
    /* The HTTP status, 200 to 599. Anything else is answered with 500. */
    int32_t status;
    /* For example L"text/plain"; empty: the server's default. NUL-terminated within the
     * array; a type that fills it, or holds a control character, is answered with 500. */
    wchar_t contentType[64];
    /* For example L"UTF-8"; the same rules as contentType. */
    wchar_t charset[34];
    /* The body, allocated with VNodeAllocWchar, or NULL for an empty body. The server
     * sends it as UTF-8 and frees it. A body that VNodeAllocWchar did not allocate is
     * answered with 500 and left alone. */
    wchar_t* body;
} PluginResponse;

/* Answers one request. Handlers run on the connection's thread; several may run at once,
 * each with its own request. */
typedef void (*PluginHandler)(PluginRequest* request, PluginResponse* response);

/* What VNodePluginRegister receives. */
typedef struct VNodePluginRegistry {
    /* VNODE_PLUGIN_API_VERSION of the server. */
    int apiVersion;
    /* Pass back to addAction. */
    void* host;
    /* Registers handler for the action "<actionNamespace>.<object>.<any method>". enabled
     * must be 1 for the action to be served. The namespaces "vn" and "sys" belong to the
     * server; names hold letters, digits, "_" and "-" only. Yields 0 when registered, 1
     * when refused (the application log says why). */
    int (*addAction)(void* host, const wchar_t* actionNamespace, const wchar_t* object, PluginHandler handler,
                     int enabled);
} VNodePluginRegistry;

/* Exported by the plug-in, called once per server start. Yields 0 when the plug-in is
 * ready; anything else unloads it and drops the actions it registered. */
int VNodePluginRegister(const VNodePluginRegistry* registry);

/* Memory for count wide characters, uninitialised; NULL for a negative count or when
 * memory is short. Used for answer bodies, which the server frees. */
wchar_t* VNodeAllocWchar(int count);

/* Writes text and a line break to the server's standard output. unused is ignored. Yields
 * the number of characters written, the line break included; -1 for a NULL text. */
int VNodeLog(const void* unused, const wchar_t* text);

/* Writes key = value into section "Plugin" of "<plug-in folder>/<plugin>.ini". Yields 0
 * when written; 1 when refused (a plug-in name that is empty or holds "." or "/", a
 * missing argument) or when the file cannot be written. */
int VNodeWriteProfile(const wchar_t* plugin, const wchar_t* key, const wchar_t* value);

/* Reads key from section "Plugin" of the plug-in's ini file into buffer (size characters).
 * Yields 0 when the value is not empty; 1 when it is empty or missing, or the plug-in name
 * is refused (the buffer then holds empty text). */
int VNodeReadProfile(const wchar_t* plugin, const wchar_t* key, wchar_t* buffer, int size);

/* The folder of a mapping ("MyStorage", "public_html", ".auth", "/") of the current
 * request's server. publicSite 0 looks in the mappings of the private side, where
 * ".auth" is not found; 1 in those of the public site, where only ".auth" and
 * "public_html" are. Yields 0 and copies the path when found, else 1 (also outside a
 * handler). */
int VNodeDirLookup(const wchar_t* name, int publicSite, wchar_t* buffer, int size);

/* Server parameters by number:
 *   101   the plug-in folder
 *   1001  empty text
 *   2001  the base address of the account service's web API
 * Any other number copies nothing. Yields 0. */
int VNodeGetServerParam(int number, wchar_t* buffer, int size);

/* Kept for plug-ins written against older servers: no effect; yield 0. */
int VNodeSendMsgToService(int message, const void* data);
int VNodeSendMsgToUI(int message, const void* data);

/* Writes raw bytes to the connection of the request whose handler is running on this
 * thread. The first call takes the whole answer over: the server then sends nothing of its
 * own for the request, so the plug-in writes the status line, the header fields (with a
 * Content-Length) and the body. Yields the bytes written, or a negative value when the
 * write failed, count is negative, or no handler of this thread is running. */
int VNodeWriter(const char* bytes, int count);

#ifdef __cplusplus
}
#endif

#endif
