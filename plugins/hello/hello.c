/*
 * A sample plug-in. It adds three actions:
 *
 *   /<node>/do?action=hello.world.greet&name=Ann
 *       answers "Hello, Ann!" as text/plain; the greeting word comes from the plug-in's
 *       settings (see hello.settings.set), "Hello" until one is set.
 *   /<node>/do?action=hello.world.raw
 *       writes the whole HTTP answer itself through VNodeWriter.
 *   /<node>/do?action=hello.settings.set&greeting=Howdy
 *   /<node>/do?action=hello.settings.get
 *       write and read the key "greeting" of the plug-in's settings file hello.ini.
 *
 * Any other method answers 404.
 */
#include <velmora/plugin.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#define PLUGIN_NAME L"hello"

/* The raw value of parameter name in the query (not decoded), copied into value. */
static void queryParameter(const wchar_t* query, const wchar_t* name, wchar_t* value, size_t size)
{
    size_t nameLength = wcslen(name);
    const wchar_t* at = query;
    value[0] = L'\0';
    while (at && *at) {
        const wchar_t* end = wcschr(at, L'&');
        size_t length = end ? (size_t)(end - at) : wcslen(at);
        if (length > nameLength && wcsncmp(at, name, nameLength) == 0 && at[nameLength] == L'=') {
            size_t valueLength = length - nameLength - 1;
            if (valueLength >= size)
                valueLength = size - 1;
            wmemcpy(value, at + nameLength + 1, valueLength);
            value[valueLength] = L'\0';
            return;
        }
        at = end ? end + 1 : NULL;
    }
}

/* Fills a successful text answer. */
static void answerText(PluginResponse* response, const wchar_t* text)
{
    size_t length = wcslen(text);
    response->body = VNodeAllocWchar((int)length + 1);
    if (!response->body) {
        response->result = 1;
        response->status = 500;
        return;
    }
    wcscpy(response->body, text);
    response->result = 0;
    response->status = 200;
    wcscpy(response->contentType, L"text/plain");
    wcscpy(response->charset, L"UTF-8");
}

static void notFound(PluginResponse* response)
{
    response->result = 1;
    response->status = 404;
}

static void world(PluginRequest* request, PluginResponse* response)
{
    if (wcscmp(request->method, L"greet") == 0) {
        wchar_t greeting[64];
        wchar_t name[64];
        wchar_t text[160];
        if (VNodeReadProfile(PLUGIN_NAME, L"greeting", greeting, 64) != 0)
            wcscpy(greeting, L"Hello");
        queryParameter(request->query, L"name", name, 64);
        swprintf(text, 160, L"%ls, %ls!", greeting, name[0] ? name : L"world");
        answerText(response, text);
        return;
    }
    if (wcscmp(request->method, L"raw") == 0) {
        /* Everything the client receives comes from here: status line, fields and body. */
        static const char body[] = "written by the plug-in\n";
        char answer[256];
        int length = snprintf(answer, sizeof answer,
                              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %u\r\n\r\n%s",
                              (unsigned)strlen(body), body);
        if (VNodeWriter(answer, length) != length)
            VNodeLog(NULL, L"hello: the raw answer could not be written");
        response->status = 200;
        return;
    }
    notFound(response);
}

static void settings(PluginRequest* request, PluginResponse* response)
{
    if (wcscmp(request->method, L"set") == 0) {
        wchar_t greeting[64];
        queryParameter(request->query, L"greeting", greeting, 64);
        if (!greeting[0] || VNodeWriteProfile(PLUGIN_NAME, L"greeting", greeting) != 0) {
            response->result = 1;
            response->status = 400;
            return;
        }
        answerText(response, greeting);
        return;
    }
    if (wcscmp(request->method, L"get") == 0) {
        wchar_t greeting[64];
        VNodeReadProfile(PLUGIN_NAME, L"greeting", greeting, 64);
        answerText(response, greeting);
        return;
    }
    notFound(response);
}

int VNodePluginRegister(const VNodePluginRegistry* registry)
{
    if (registry->apiVersion < VNODE_PLUGIN_API_VERSION)
        return 1;
    if (registry->addAction(registry->host, L"hello", L"world", world, 1) != 0)
        return 1;
    if (registry->addAction(registry->host, L"hello", L"settings", settings, 1) != 0)
        return 1;
    return 0;
}
