/*
 * Picks a content type from a file name's extension by a 16-bit sum of its lower-cased UTF-16
 * units plus the dot; the extension's first unit breaks some ties.
 */
#include "http/MimeTypes.h"

#include "core/Text.h"

#include <cstdint>
#include <cwctype>

namespace velmora {

std::string_view mimeTypeFor(std::string_view fileName)
{
    // A "." is never part of a multi-byte sequence, so the extension is found on the bytes;
    // only its units are counted as UTF-16.
    const auto dot = fileName.rfind('.');
    // A name with no dot, or one ending in the dot, has no extension to sum.
    if (dot == std::string_view::npos || dot + 1 == fileName.size())
        return "application/octet-stream";

    auto lower = [](char16_t unit) { return static_cast<char16_t>(std::towlower(unit)); };
    // Each addition is cast back to 16 bits, so the sum wraps at 65536 and a long extension can
    // land on any case.
    std::uint16_t sum = 0;
    char16_t decider = 0;
    bool first = true;
    text::forEachUtf16Unit(fileName.substr(dot + 1), [&](char16_t unit) {
        const char16_t lowered = lower(unit);
        sum = static_cast<std::uint16_t>(sum + lowered);
        // decider keeps only the first lowered unit; only the cases that share a sum compare it.
        if (first)
            decider = lowered;
        first = false;
    });
    sum = static_cast<std::uint16_t>(sum + u'.');

    // Only the sums listed give a type; any other sum falls to application/octet-stream.
    switch (sum) {
    case 267: return "text/javascript";
    case 312: return "video/3gpp";
    case 318: return "audio/mpeg";
    case 356: return decider == u'g' ? "image/gif" : "application/vnd.ms-word";
    case 360: return decider == u'p' ? "application/pdf" : "audio/midi";
    case 365: return "image/bmp";
    case 366: return "audio/x-pn-realaudio";
    case 367: return "image/jpeg";
    case 468: return "image/jpeg";
    case 370: return "video/mpeg";
    case 371: return decider == u'p' ? "image/png" : "audio/x-ms-wma";
    case 375: return decider == u'c' ? "text/css" : "text/html";
    case 380: return "application/x-lzh-compressed";
    case 385: return "application/x-zip-compressed";
    case 389: return "application/vnd.ms-excel";
    case 392: return "video/x-ms-wmv";
    case 398: return "text/plain";
    case 483: return "text/html";
    default: return "application/octet-stream";
    }
}

}  // namespace velmora
