/*
 * A plug-in for the tests: it reports what the exported functions answer, echoes the
 * request block, answers malformed blocks on purpose and writes slow raw answers.
 *
 *   probe.api.exports     "name=value" lines, one per call of an exported function
 *   probe.api.<other>     the request block: query, path information, method, session flag
 *   probe.garbage.<kind>  a malformed or unusual answer block (see garbage())
 *   probe.slow.write      waits "wait" milliseconds, then writes a whole answer whose body
 *                         is the query, through VNodeWriter
 *   probe.slow.misuse     calls VNodeWriter with bad arguments, then answers normally
 */
#include <velmora/plugin.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <wchar.h>

/* Capacity of a Report in wide characters, terminator included. */
#define REPORT_SIZE 8192

/* A growing text of name=value lines; length counts the characters written so far, and text stays
   terminated at text[length]. */
typedef struct Report {
    wchar_t text[REPORT_SIZE];
    size_t length;
} Report;

/* Appends one "name=value" line: swprintf writes the name and '=', vswprintf the formatted value,
   each bounded by the space left. A failed or truncated write returns a negative count and leaves
   length where it was, so the report stops growing instead of running past REPORT_SIZE; the
   newline is added only while a slot remains for the terminator. */
static void add(Report* report, const wchar_t* name, const wchar_t* format, ...)
{
    va_list arguments;
    int written = swprintf(report->text + report->length, REPORT_SIZE - report->length, L"%ls=", name);
    if (written > 0)
        report->length += (size_t)written;
    va_start(arguments, format);
    written = vswprintf(report->text + report->length, REPORT_SIZE - report->length, format, arguments);
    va_end(arguments);
    if (written > 0)
        report->length += (size_t)written;
    if (report->length + 1 < REPORT_SIZE)
        report->text[report->length++] = L'\n';
    report->text[report->length] = L'\0';
}

/* Fills response with a normal plain-text answer: the body is a copy of text in a buffer of wcslen
   + 1 wide characters from VNodeAllocWchar, with result 0 and status 200. */
static void answer(PluginResponse* response, const wchar_t* text)
{
    response->body = VNodeAllocWchar((int)wcslen(text) + 1);
    wcscpy(response->body, text);
    response->result = 0;
    response->status = 200;
    wcscpy(response->contentType, L"text/plain");
    wcscpy(response->charset, L"UTF-8");
}

/* The raw value of a query parameter as a number; 0 when absent. */
static long numberParameter(const wchar_t* query, const wchar_t* name)
{
    size_t length = wcslen(name);
    const wchar_t* at = query;
    /* Compares only at the start of the query and just after each '&', so name must be a whole
       parameter name: for "a=1&wait=250" and name "wait" the second step matches and returns 250,
       while "await=5" never matches "wait". */
    while (at && *at) {
        if (wcsncmp(at, name, length) == 0 && at[length] == L'=')
            return wcstol(at + length + 1, NULL, 10);
        at = wcschr(at, L'&');
        if (at)
            ++at;
    }
    return 0;
}

/* Calls each exported host function with ordinary and edge-case arguments and puts every return
   value into the report in call order; where a buffer is passed it is first set to a marker such
   as "stale" or "untouched" and printed in brackets afterwards, so the report shows whether a
   failing call wrote to it. */
static void exports(PluginResponse* response)
{
    /* Static so the REPORT_SIZE wide characters are not on the stack; length and the first
       character are reset on each call, so nothing from an earlier request carries over. */
    static Report report;
    wchar_t buffer[300];
    wchar_t small[4];
    wchar_t* zero;
    int result;
    report.length = 0;
    report.text[0] = L'\0';

    add(&report, L"alloc_negative_is_null", L"%d", VNodeAllocWchar(-1) == NULL);
    zero = VNodeAllocWchar(0);
    add(&report, L"alloc_zero_is_null", L"%d", zero == NULL);

    wcscpy(buffer, L"stale");
    result = VNodeReadProfile(L"probe", L"missing", buffer, 300);
    add(&report, L"read_missing", L"%d[%ls]", result, buffer);

    add(&report, L"write", L"%d", VNodeWriteProfile(L"probe", L"colour", L"blue"));
    result = VNodeReadProfile(L"probe", L"colour", buffer, 300);
    add(&report, L"read_written", L"%d[%ls]", result, buffer);

    /* small is filled with 'x' and given as 4 characters to show how a value longer than the
       buffer is cut and whether it ends up terminated. */
    wmemset(small, L'x', 4);
    result = VNodeReadProfile(L"probe", L"colour", small, 4);
    add(&report, L"read_cut", L"%d[%ls]", result, small);
    add(&report, L"read_into_null", L"%d", VNodeReadProfile(L"probe", L"colour", NULL, 300));
    add(&report, L"read_size_zero", L"%d", VNodeReadProfile(L"probe", L"colour", buffer, 0));

    wcscpy(buffer, L"stale");
    /* Profile names with leading dots, a '/', or nothing at all, and a null value, are passed to
       record what the host returns for each. */
    result = VNodeReadProfile(L"..probe", L"colour", buffer, 300);
    add(&report, L"read_dotted", L"%d[%ls]", result, buffer);
    add(&report, L"write_dotted", L"%d", VNodeWriteProfile(L"../escaped", L"k", L"v"));
    add(&report, L"write_slashed", L"%d", VNodeWriteProfile(L"sub/escaped", L"k", L"v"));
    add(&report, L"write_empty_name", L"%d", VNodeWriteProfile(L"", L"k", L"v"));
    add(&report, L"write_null_value", L"%d", VNodeWriteProfile(L"probe", L"k", NULL));

    wcscpy(buffer, L"untouched");
    /* Parameter numbers 5, 101, 1001 and 2001 are read into the same buffer; "stale" is set again
       before 1001 so its bracketed value cannot be left over from 101. */
    result = VNodeGetServerParam(5, buffer, 300);
    add(&report, L"param_5", L"%d[%ls]", result, buffer);
    result = VNodeGetServerParam(101, buffer, 300);
    add(&report, L"param_101", L"%d[%ls]", result, buffer);
    wcscpy(buffer, L"stale");
    result = VNodeGetServerParam(1001, buffer, 300);
    add(&report, L"param_1001", L"%d[%ls]", result, buffer);
    result = VNodeGetServerParam(2001, buffer, 300);
    add(&report, L"param_2001", L"%d[%ls]", result, buffer);

    wcscpy(buffer, L"stale");
    /* Directory lookups for ".auth" and "MyStorage" with both values of the second argument, then
       an unknown and a null name. */
    result = VNodeDirLookup(L".auth", 0, buffer, 300);
    add(&report, L"dir_auth_private", L"%d", result);
    result = VNodeDirLookup(L".auth", 1, buffer, 300);
    add(&report, L"dir_auth_public", L"%d[%ls]", result, buffer);
    result = VNodeDirLookup(L"MyStorage", 0, buffer, 300);
    add(&report, L"dir_storage_private", L"%d[%ls]", result, buffer);
    add(&report, L"dir_storage_public", L"%d", VNodeDirLookup(L"MyStorage", 1, buffer, 300));
    add(&report, L"dir_unknown", L"%d", VNodeDirLookup(L"nothing", 0, buffer, 300));
    add(&report, L"dir_null_name", L"%d", VNodeDirLookup(NULL, 0, buffer, 300));

    /* The message and log calls are given null arguments; only their return values are recorded. */
    add(&report, L"message_service", L"%d", VNodeSendMsgToService(1, NULL));
    add(&report, L"message_ui", L"%d", VNodeSendMsgToUI(1, NULL));
    add(&report, L"log", L"%d", VNodeLog(NULL, L"probe: exports checked"));
    add(&report, L"log_null", L"%d", VNodeLog(NULL, NULL));

    answer(response, report.text);
}

/* Reports the request block's fields one per line: query, reserved0 as an integer, path
   information, method and the invalidSession flag. */
static void echo(PluginRequest* request, PluginResponse* response)
{
    static Report report;
    report.length = 0;
    report.text[0] = L'\0';
    add(&report, L"query", L"%ls", request->query);
    add(&report, L"reserved", L"%d", (int)request->reserved0);
    add(&report, L"pathinfo", L"%ls", request->pathInfo);
    add(&report, L"method", L"%ls", request->method);
    add(&report, L"invalid_session", L"%d", (int)request->invalidSession);
    answer(response, report.text);
}

/* probe.api dispatches on the method field: "exports" runs the host-function checks, anything else
   is echoed. */
static void api(PluginRequest* request, PluginResponse* response)
{
    if (wcscmp(request->method, L"exports") == 0)
        exports(response);
    else
        echo(request, response);
}

/* Starts from the normal "fine" answer and then alters one field according to the method, so each
   kind differs from a good answer in one respect only; an unknown kind gets the normal answer. */
static void garbage(PluginRequest* request, PluginResponse* response)
{
    /* Static storage, so the "foreign-body" answer points at memory that outlives the call but was
       not handed out by VNodeAllocWchar. */
    static wchar_t notOurs[] = L"static text";
    const wchar_t* kind = request->method;
    answer(response, L"fine");
    if (wcscmp(kind, L"status-zero") == 0) {
        response->status = 0;
    } else if (wcscmp(kind, L"status-huge") == 0) {
        response->status = 1000;
    } else if (wcscmp(kind, L"status-informational") == 0) {
        response->status = 101;
    } else if (wcscmp(kind, L"declined") == 0) {
        response->result = 7;
        response->status = 404;
    } else if (wcscmp(kind, L"declined-ok") == 0) {
        response->result = 7;
    } else if (wcscmp(kind, L"null-body") == 0) {
        response->body = NULL;
    } else if (wcscmp(kind, L"long-type") == 0) {
        wmemset(response->contentType, L'a', 64);
    } else if (wcscmp(kind, L"long-charset") == 0) {
        wmemset(response->charset, L'u', 34);
    } else if (wcscmp(kind, L"split-type") == 0) {
        wcscpy(response->contentType, L"text/plain\r\nX-Injected: 1");
    } else if (wcscmp(kind, L"foreign-body") == 0) {
        response->body = notOurs;
    } else if (wcscmp(kind, L"unterminated-body") == 0) {
        /* Four characters in a four-character buffer, leaving no room for a terminator. */
        response->body = VNodeAllocWchar(4);
        wmemcpy(response->body, L"abcd", 4);
    } else if (wcscmp(kind, L"wide-body") == 0) {
        wcscpy(response->body, L"\u00e9");
    } else if (wcscmp(kind, L"no-type") == 0) {
        response->contentType[0] = L'\0';
        response->charset[0] = L'\0';
    } else if (wcscmp(kind, L"nothing") == 0) {
        /* Zeroes every field of the response block, the body pointer included. */
        memset(response, 0, sizeof *response);
    }
}

/* probe.slow writes its whole HTTP answer itself through VNodeWriter after sleeping, and only sets
   status 200 in the response block after that. */
static void slow(PluginRequest* request, PluginResponse* response)
{
    if (wcscmp(request->method, L"misuse") == 0) {
        wchar_t text[64];
        /* Reports the two VNodeWriter return values, for a null buffer and for a negative length,
           as "first,second". */
        swprintf(text, 64, L"%d,%d", VNodeWriter(NULL, 5), VNodeWriter("x", -1));
        answer(response, text);
        return;
    }
    long wait = numberParameter(request->query, L"wait");
    /* Splits the milliseconds into seconds and nanoseconds: wait=1500 gives 1 s and 500000000 ns;
       with no wait parameter the pause is zero. */
    struct timespec pause = {wait / 1000, (wait % 1000) * 1000000L};
    char answerText[512];
    char body[256];
    int length;
    nanosleep(&pause, NULL);
    /* %ls converts the wide query to a multibyte string; body keeps at most 255 bytes of it plus
       the terminator, and Content-Length is the byte length after that conversion. */
    snprintf(body, sizeof body, "%ls", request->query);
    length = snprintf(answerText, sizeof answerText,
                      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %u\r\n\r\n%s",
                      (unsigned)strlen(body), body);
    VNodeWriter(answerText, length);
    response->status = 200;
}

/* Registers the handlers with the host. The first five calls try the prefixes vn and sys, a dotted
   prefix, a null handler and a last argument of 2; their return values are not checked, so the
   three probe actions are added whatever became of them. */
int VNodePluginRegister(const VNodePluginRegistry* registry)
{
    /* Refused registrations do not stop the plug-in. */
    registry->addAction(registry->host, L"vn", L"file", echo, 1);
    registry->addAction(registry->host, L"sys", L"probe", echo, 1);
    registry->addAction(registry->host, L"pro.be", L"x", echo, 1);
    registry->addAction(registry->host, L"probe", L"nohandler", NULL, 1);
    registry->addAction(registry->host, L"probe", L"off", echo, 2);

    registry->addAction(registry->host, L"probe", L"api", api, 1);
    registry->addAction(registry->host, L"probe", L"garbage", garbage, 1);
    registry->addAction(registry->host, L"probe", L"slow", slow, 1);
    return 0;
}
