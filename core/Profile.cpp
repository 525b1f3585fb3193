#include "core/Profile.h"

#include "core/IniFile.h"
#include "core/ProfileCipher.h"
#include "core/Text.h"

#include <array>
#include <cstdio>
#include <limits>
#include <type_traits>
#include <variant>

namespace velmora {

namespace {

enum class Kind {
    Text,         // as is
    Enciphered,   // through encryptProfileValue / decryptProfileValue
    Flag,         // profile integer, non-zero = on, written 0/1
    Integer,      // profile integer
    DecimalText,  // read as text, then converted like the C runtime's integer reader
    HexMask,      // hexadecimal text, written "%06x"
};

using Field = std::variant<std::string Profile::*, bool Profile::*, std::uint16_t Profile::*,
                           std::int32_t Profile::*, std::uint32_t Profile::*>;

struct KeyInfo {
    std::string_view section;
    std::string_view key;
    Kind kind;
    // The reader's buffer in characters (UTF-16 units), terminator included; a longer
    // value is cut to readSize - 1. Unused for the integer kinds.
    std::size_t readSize;
    std::string_view defaultText;
    Field field;
};

// In the order load reads the keys.
constexpr std::array kKeys = {
    KeyInfo{"VelmoraInfo", "Account", Kind::Text, 128, "", &Profile::account},
    KeyInfo{"VelmoraInfo", "Password", Kind::Enciphered, 2048, "", &Profile::password},
    KeyInfo{"VelmoraInfo", "NodeName", Kind::Text, 256, "", &Profile::nodeName},
    KeyInfo{"VelmoraInfo", "Location", Kind::Text, 32, "JP", &Profile::location},
    KeyInfo{"GeneralInfo", "MappingDirMyStorage", Kind::Text, 520, "", &Profile::mappingDirMyStorage},
    KeyInfo{"GeneralInfo", "MappingDirPublicHtml", Kind::Text, 520, "", &Profile::mappingDirPublicHtml},
    KeyInfo{"GeneralInfo", "ShareID", Kind::Text, 128, "", &Profile::shareId},
    KeyInfo{"GeneralInfo", "SharePass", Kind::Text, 128, "", &Profile::sharePass},
    KeyInfo{"GeneralInfo", "PublicAccess", Kind::Flag, 0, "0", &Profile::publicAccess},
    KeyInfo{"GeneralInfo", "SharePublic", Kind::Flag, 0, "0", &Profile::sharePublic},
    KeyInfo{"GeneralInfo", "AutoLogin", Kind::Flag, 0, "1", &Profile::autoLogin},
    KeyInfo{"GeneralInfo", "AutoTasktray", Kind::Flag, 0, "0", &Profile::autoTasktray},
    KeyInfo{"GeneralInfo", "UPnP", Kind::Flag, 0, "1", &Profile::upnp},
    KeyInfo{"GeneralInfo", "UseGoogleDesktopSearch", Kind::Flag, 0, "0", &Profile::useDesktopSearch},
    KeyInfo{"LimitInfo", "AuthID", Kind::Text, 256, "", &Profile::authId},
    KeyInfo{"LimitInfo", "AuthPass", Kind::Text, 128, "", &Profile::authPass},
    KeyInfo{"LimitInfo", "IsDisclosure", Kind::Flag, 0, "0", &Profile::isDisclosure},
    KeyInfo{"CVInfo", "Broker", Kind::Enciphered, 2048, "", &Profile::broker},
    KeyInfo{"CVInfo", "Account", Kind::Enciphered, 2048, "", &Profile::relayAccount},
    KeyInfo{"CVInfo", "Password", Kind::Enciphered, 2048, "", &Profile::relayPassword},
    KeyInfo{"ProxyInfo", "Proxy_Host", Kind::Text, 128, "", &Profile::proxyHost},
    KeyInfo{"ProxyInfo", "Proxy_Account", Kind::Text, 128, "", &Profile::proxyAccount},
    KeyInfo{"ProxyInfo", "Proxy_Password", Kind::Enciphered, 2048, "", &Profile::proxyPassword},
    KeyInfo{"ProxyInfo", "Proxy_Port", Kind::Integer, 0, "1", &Profile::proxyPort},
    KeyInfo{"ProxyInfo", "Proxy_Auth", Kind::Flag, 0, "1", &Profile::proxyAuth},
    KeyInfo{"AppInfo", "RootPath", Kind::Text, 520, "", &Profile::rootPath},
    KeyInfo{"AppInfo", "AuthPath", Kind::Text, 520, "", &Profile::authPath},
    KeyInfo{"AppInfo", "GDS_ID", Kind::DecimalText, 256, "0", &Profile::gdsId},
    KeyInfo{"AppInfo", "LogMask", Kind::HexMask, 128, "0000001", &Profile::logMask},
    KeyInfo{"AppInfo", "DSResItemCount", Kind::Integer, 0, "15", &Profile::dsResItemCount},
    KeyInfo{"AppInfo", "StartUp", Kind::Flag, 0, "1", &Profile::startUp},
    KeyInfo{"AppInfo", "AccessLog", Kind::Flag, 0, "1", &Profile::accessLog},
    KeyInfo{"CVInfo", "BrokerCA", Kind::Text, 520, "", &Profile::brokerCa},
    KeyInfo{"AppInfo", "MailDir", Kind::Text, 520, "", &Profile::mailDir},
    KeyInfo{"AppInfo", "AccountService", Kind::Text, 520, "", &Profile::accountService},
};

// The order save writes the keys in, as indices into kKeys. It differs from the load
// order; in a new file it decides the order of the keys within each section.
constexpr std::array<std::size_t, kKeys.size()> kSaveOrder = {
    0,  1,  2,  3,                        // VelmoraInfo: Account Password NodeName Location
    8,  10, 11, 12, 13, 4, 5, 9, 6, 7,    // GeneralInfo: PublicAccess AutoLogin AutoTasktray UPnP
                                          //   UseGoogleDesktopSearch MappingDirMyStorage
                                          //   MappingDirPublicHtml SharePublic ShareID SharePass
    16, 14, 15,                           // LimitInfo: IsDisclosure AuthID AuthPass
    17, 18, 19, 32,                       // CVInfo: Broker Account Password BrokerCA
    20, 23, 24, 21, 22,                   // ProxyInfo: Proxy_Host Proxy_Port Proxy_Auth
                                          //   Proxy_Account Proxy_Password
    27, 29, 25, 26, 28, 30, 31, 33, 34,   // AppInfo: GDS_ID DSResItemCount RootPath AuthPath
                                          //   LogMask StartUp AccessLog MailDir AccountService
};

constexpr bool writesEveryKeyOnce()
{
    std::array<bool, kKeys.size()> seen{};
    for (const std::size_t index : kSaveOrder) {
        if (index >= seen.size() || seen[index]) {
            return false;
        }
        seen[index] = true;
    }
    return true;
}
static_assert(writesEveryKeyOnce());

std::string fullName(const KeyInfo& info)
{
    return std::string(info.section) + "." + std::string(info.key);
}

const KeyInfo* findKey(std::string_view name)
{
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) {
        return nullptr;
    }
    const std::string_view section = name.substr(0, dot);
    const std::string_view key = name.substr(dot + 1);
    for (const KeyInfo& info : kKeys) {
        if (text::equalsIgnoreCase(info.section, section) && text::equalsIgnoreCase(info.key, key)) {
            return &info;
        }
    }
    return nullptr;
}

std::size_t utf16Length(std::string_view text)
{
    return text::utf8ToUtf16(text).size();
}

// Cuts valid UTF-8 text to at most maxUnits UTF-16 units, as a fixed buffer of wide
// characters would, but never inside a character.
std::string cutToUnits(std::string_view text, std::size_t maxUnits)
{
    std::size_t units = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::size_t width = bytes == 4 ? 2 : 1;
        if (units + width > maxUnits) {
            break;
        }
        units += width;
        at += bytes;
    }
    return std::string(text.substr(0, at));
}

// Optional blanks, an optional sign, then at least one digit.
bool startsWithNumber(std::string_view text)
{
    const std::string rest = text::trimLeft(text);
    std::size_t at = (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) ? 1 : 0;
    return at < rest.size() && rest[at] >= '0' && rest[at] <= '9';
}

// The whole text is an optional sign and digits, within [low, high].
std::optional<std::int64_t> parseStrictInteger(std::string_view text, std::int64_t low, std::int64_t high)
{
    std::size_t at = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (at == text.size() || text.find_first_not_of("0123456789", at) != std::string_view::npos) {
        return std::nullopt;
    }
    const std::int64_t value = text::parseDecimal(text);
    if (value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

std::int32_t clampToInt32(std::int64_t value)
{
    if (value < std::numeric_limits<std::int32_t>::min()) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (value > std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(value);
}

// A hexadecimal number, optionally with "0x", filling the whole text and fitting 32 bits.
std::optional<std::uint32_t> parseHexMask(std::string_view text)
{
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    if (text.empty() || text.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t significant = text.find_first_not_of('0');
    if (significant != std::string_view::npos && text.size() - significant > 8) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : text) {
        value = (value << 4) | static_cast<std::uint32_t>(text::hexDigitValue(c));
    }
    return value;
}

// Reads one key the way the platform's profile reader would; an absent raw value is a
// missing key.
void readKey(Profile& profile, const KeyInfo& info, const std::optional<std::string>& raw)
{
    const auto readText = [&] {
        const std::string value = raw ? text::sanitizeUtf8(*raw) : std::string(info.defaultText);
        return cutToUnits(value, info.readSize - 1);
    };
    // The profile-integer reader: a missing, empty or non-numeric value gives the default,
    // otherwise the leading number counts.
    const auto readInteger = [&] {
        return clampToInt32(text::parseDecimal(raw && startsWithNumber(*raw) ? std::string_view(*raw)
                                                                             : info.defaultText));
    };

    switch (info.kind) {
    case Kind::Text:
        profile.*std::get<std::string Profile::*>(info.field) = readText();
        break;
    case Kind::Enciphered:
        profile.*std::get<std::string Profile::*>(info.field) = decryptProfileValue(readText());
        break;
    case Kind::Flag:
        profile.*std::get<bool Profile::*>(info.field) = readInteger() != 0;
        break;
    case Kind::Integer:
        if (const auto* port = std::get_if<std::uint16_t Profile::*>(&info.field)) {
            // Held in 16 bits: larger or negative numbers wrap as the cast always did.
            profile.**port = static_cast<std::uint16_t>(readInteger());
        } else {
            profile.*std::get<std::int32_t Profile::*>(info.field) = readInteger();
        }
        break;
    case Kind::DecimalText:
        profile.*std::get<std::int32_t Profile::*>(info.field) = clampToInt32(text::parseDecimal(readText()));
        break;
    case Kind::HexMask:
        // Text after the number, and (our choice) text that does not begin with a
        // hexadecimal digit at all, leave only the ordinary events on.
        profile.*std::get<std::uint32_t Profile::*>(info.field) = parseHexMask(readText()).value_or(1);
        break;
    }
}

// The value in its plain form: what getByName shows and, but for encipherment, what
// save writes.
std::string formatKey(const Profile& profile, const KeyInfo& info)
{
    return std::visit(
        [&](auto member) -> std::string {
            const auto& value = profile.*member;
            using Value = std::remove_cvref_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, std::string>) {
                return value;
            } else if constexpr (std::is_same_v<Value, bool>) {
                return value ? "1" : "0";
            } else if constexpr (std::is_same_v<Value, std::uint32_t>) {
                char buffer[16];
                std::snprintf(buffer, sizeof buffer, "%06x", static_cast<unsigned>(value));
                return buffer;
            } else {
                return std::to_string(value);
            }
        },
        info.field);
}

std::string storedForm(const Profile& profile, const KeyInfo& info)
{
    std::string value = formatKey(profile, info);
    return info.kind == Kind::Enciphered ? encryptProfileValue(value) : value;
}

}  // namespace

Profile::Profile()
{
    for (const KeyInfo& info : kKeys) {
        readKey(*this, info, std::nullopt);
    }
}

bool Profile::load()
{
    IniFile file;
    const bool readable = file.load(profilePath);
    for (const KeyInfo& info : kKeys) {
        readKey(*this, info, file.get(info.section, info.key));
    }
    return readable;
}

bool Profile::save() const
{
    IniFile file;
    if (!file.load(profilePath)) {
        return false;
    }
    for (const std::size_t index : kSaveOrder) {
        const KeyInfo& info = kKeys[index];
        file.set(info.section, info.key, storedForm(*this, info));
    }
    return file.save(profilePath);
}

std::string Profile::setByName(std::string_view name, std::string_view rawValue)
{
    const KeyInfo* info = findKey(name);
    if (info == nullptr) {
        return "unknown profile key \"" + std::string(name) +
               "\" (expected Section.Key, for example VelmoraInfo.Account)";
    }
    const std::string label = fullName(*info);
    const std::string value = text::trim(rawValue);
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        return label + ": the value may not contain line breaks or zero bytes";
    }
    if (text::sanitizeUtf8(value) != value) {
        return label + ": the value is not valid UTF-8";
    }

    Profile changed = *this;
    switch (info->kind) {
    case Kind::Text:
    case Kind::Enciphered: {
        if (utf16Length(value) > info->readSize - 1) {
            return label + ": the value may be at most " + std::to_string(info->readSize - 1) +
                   " characters long";
        }
        if (info->kind == Kind::Enciphered && value.size() > kMaxEncipheredValueBytes) {
            return label + ": the value may be at most " + std::to_string(kMaxEncipheredValueBytes) +
                   " bytes long";
        }
        changed.*std::get<std::string Profile::*>(info->field) = value;
        break;
    }
    case Kind::Flag:
    case Kind::Integer:
    case Kind::DecimalText: {
        const bool port = std::holds_alternative<std::uint16_t Profile::*>(info->field);
        const std::int64_t low = port ? 0 : std::numeric_limits<std::int32_t>::min();
        const std::int64_t high = port ? 65535 : std::numeric_limits<std::int32_t>::max();
        const auto number = parseStrictInteger(value, low, high);
        if (!number) {
            return label + ": expected a whole number from " + std::to_string(low) + " to " +
                   std::to_string(high) + ", got \"" + value + "\"";
        }
        if (info->kind == Kind::Flag) {
            changed.*std::get<bool Profile::*>(info->field) = *number != 0;
        } else if (port) {
            changed.*std::get<std::uint16_t Profile::*>(info->field) = static_cast<std::uint16_t>(*number);
        } else {
            changed.*std::get<std::int32_t Profile::*>(info->field) = static_cast<std::int32_t>(*number);
        }
        break;
    }
    case Kind::HexMask: {
        const auto mask = parseHexMask(value);
        if (!mask) {
            return label + ": expected a hexadecimal number of at most 8 digits, got \"" + value + "\"";
        }
        changed.*std::get<std::uint32_t Profile::*>(info->field) = *mask;
        break;
    }
    }

    // The checks above are meant to be complete; this guard makes sure a value is never
    // accepted that a later load would read back differently.
    IniFile probe;
    probe.set(info->section, info->key, storedForm(changed, *info));
    Profile reread = changed;
    readKey(reread, *info, probe.get(info->section, info->key));
    if (reread != changed) {
        return label + ": the value cannot be stored exactly";
    }
    *this = std::move(changed);
    return {};
}

std::optional<std::string> Profile::getByName(std::string_view name) const
{
    const KeyInfo* info = findKey(name);
    if (info == nullptr) {
        return std::nullopt;
    }
    return formatKey(*this, *info);
}

std::vector<std::string> Profile::keyNames()
{
    std::vector<std::string> names;
    names.reserve(kKeys.size());
    for (const KeyInfo& info : kKeys) {
        names.push_back(fullName(info));
    }
    return names;
}

}  // namespace velmora
