#include "search/RecollSearch.h"

#include "core/AppLog.h"
#include "core/Profile.h"
#include "core/Text.h"
#include "http/MetadataNames.h"
#include "http/ServerParams.h"
#include "search/ChildProcess.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

namespace velmora {

namespace {

namespace fs = std::filesystem;

// Files queries ask the engine for more than a list can hold: hits of the mail folder,
// duplicates and files removed since indexing are dropped afterwards.
constexpr int kFileQuerySlice = 400;
// Snippets asked for per item; they are joined into one.
constexpr const char* kSnippetsPerItem = "3";
constexpr const char* kMessageType = "message/rfc822";

// A folder named in recoll.conf: quoted, with the two characters that end or escape a
// quoted value escaped.
bool appendQuoted(std::string& out, const std::string& folder)
{
    if (folder.find_first_of("\r\n") != std::string::npos)
        return false;
    out += " \"";
    for (const char c : folder) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return true;
}

bool writeFile(const fs::path& path, const std::string& contents)
{
    const fs::path temporary = path.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << contents;
        if (!out.flush())
            return false;
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    return !error;
}

bool isUnder(const std::string& path, const std::string& folder)
{
    if (folder.empty())
        return false;
    std::string prefix = folder;
    while (prefix.size() > 1 && prefix.back() == '/')
        prefix.pop_back();
    return path == prefix || path.starts_with(prefix == "/" ? prefix : prefix + "/");
}

std::string lastComponent(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

// The folder a message belongs to: the Maildir folder around cur/new/tmp, or the mbox
// file for a message inside one.
std::string mailFolderName(const std::string& path, const std::string& ipath)
{
    if (!ipath.empty())
        return lastComponent(path);
    const fs::path parent = fs::path(path).parent_path();
    const std::string leaf = parent.filename().string();
    if (leaf == "cur" || leaf == "new" || leaf == "tmp")
        return parent.parent_path().filename().string();
    return leaf;
}

// "<id@host>" as the header carries it, without the brackets.
std::string messageId(const std::string& header)
{
    std::string id = text::trim(header);
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>')
        id = id.substr(1, id.size() - 2);
    return id;
}

std::string joinSnippets(const RecollOutput::Record& record)
{
    std::string joined;
    for (const std::string& snippet : record.snippets) {
        if (!joined.empty())
            joined += " ... ";
        joined += snippet;
    }
    return joined.empty() ? record.field("abstract") : joined;
}

std::int64_t timeField(const RecollOutput::Record& record, const char* first, const char* second)
{
    std::string value = record.field(first);
    if (value.empty())
        value = record.field(second);
    return value.empty() ? -1 : text::parseDecimal(value);
}

}  // namespace

RecollSearch::RecollSearch(Settings settings)
    : m_settings(std::move(settings))
{
}

RecollSearch::~RecollSearch() = default;

std::string RecollSearch::configurationFolder(const std::string& profileFolder, std::int32_t cookie)
{
    return (fs::path(profileFolder) / "search" / std::to_string(cookie)).string();
}

bool RecollSearch::writeConfiguration(const std::string& folder, const Settings& settings)
{
    std::string topdirs = "topdirs =";
    if (!appendQuoted(topdirs, settings.privateFolder))
        return false;
    if (!settings.mailFolder.empty() && !appendQuoted(topdirs, settings.mailFolder))
        return false;
    std::string skipped = "skippedPaths+ =";
    if (!appendQuoted(skipped, (fs::path(settings.profileFolder) / "search").string()))
        return false;
    const std::string conf = "# The desktop search of VelmoraDesk. Rewritten at every server start.\n" + topdirs
                             + "\n" + skipped
                             + "\n"
                               "# The server's own logs change all the time and are nobody's search.\n"
                               "skippedNames+ = vldsktop.log access.log\n"
                               "# Only failures reach the application log.\n"
                               "loglevel = 2\n"
                               "noaspell = 1\n"
                               "# Subjects and addresses are shown whole.\n"
                               "idxmetastoredlen = 1000\n";
    // Mail headers beyond those the engine keeps on its own: the message id names an item
    // for "vn.mail.get", and the reply address is one of its fields.
    const std::string fields = "[mail]\n"
                               "message-id = msgid\n"
                               "reply-to = replyto\n"
                               "[stored]\n"
                               "msgid =\n"
                               "replyto =\n";
    return writeFile(fs::path(folder) / "recoll.conf", conf) && writeFile(fs::path(folder) / "fields", fields);
}

int RecollSearch::RegisterSearchComponent(const Settings& settings, std::int32_t& cookie)
{
    cookie = 0;
    const fs::path root = fs::path(settings.profileFolder) / "search";
    std::error_code error;
    fs::create_directories(root, error);
    if (error)
        return error.value();
    // The lowest free number: a folder made here is ours alone, even with another
    // registration under way at the same time.
    for (std::int32_t candidate = 1; candidate < 100000; ++candidate) {
        const fs::path folder = root / std::to_string(candidate);
        if (!fs::create_directory(folder, error)) {
            if (error)
                return error.value();
            continue;
        }
        if (!writeConfiguration(folder.string(), settings)) {
            fs::remove_all(folder, error);
            return EINVAL;
        }
        cookie = candidate;
        return 0;
    }
    return ENOSPC;
}

int RecollSearch::UnregisterSearchComponent(const std::string& profileFolder, std::int32_t cookie)
{
    if (cookie <= 0)
        return ENOENT;
    std::error_code error;
    const auto removed = fs::remove_all(configurationFolder(profileFolder, cookie), error);
    if (error)
        return error.value();
    return removed == 0 ? ENOENT : 0;
}

std::vector<std::string> RecollSearch::queryArguments(const std::string& configurationFolder, SearchCategory category,
                                                      const std::string& query)
{
    // -e: the url of each head line percent-encoded, so it can be read back exactly;
    // -m: the stored fields; -A -g: snippets around the query's terms; -d: the text of
    // each message, which "vn.mail.get" answers.
    std::vector<std::string> arguments{"recollq", "-c", configurationFolder, "-e", "-m", "-A", "-g", kSnippetsPerItem};
    std::string text = query;
    if (category == SearchCategory::Mail) {
        arguments.push_back("-d");
        arguments.push_back("-n");
        arguments.push_back("0-" + std::to_string(ResultList::kMaxItems));
        // The clause joins the query with AND, whatever ORs it holds.
        text += " mime:" + std::string(kMessageType);
    } else {
        arguments.push_back("-n");
        arguments.push_back("0-" + std::to_string(kFileQuerySlice));
        text += " -mime:" + std::string(kMessageType);
    }
    // The query is the last argument; a leading "-" would be read as an option.
    if (text.starts_with('-'))
        text.insert(0, " ");
    arguments.push_back(text);
    return arguments;
}

std::string RecollSearch::formatTime(std::int64_t seconds)
{
    if (seconds < 0)
        return {};
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!::localtime_r(&when, &local))
        return {};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%d/%02d/%02d %d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min);
    return buffer;
}

void RecollSearch::collect(const std::vector<RecollOutput::Record>& records, SearchCategory category,
                           const std::string& mailFolder, ResultList& list)
{
    std::set<std::string> seen;
    for (const RecollOutput::Record& record : records) {
        if (list.items.size() >= ResultList::kMaxItems)
            break;
        constexpr std::string_view kFileScheme = "file://";
        if (!record.url.starts_with(kFileScheme))
            continue;
        const std::string path = record.url.substr(kFileScheme.size());
        std::string ipath = record.field("ipath");
        if (ipath.empty()) {
            // The unique id is "path|ipath"; older indexes keep no ipath field.
            const std::string udi = record.field("rcludi");
            if (const std::size_t bar = udi.rfind('|'); bar != std::string::npos)
                ipath = udi.substr(bar + 1);
        }
        ResultItem item;
        if (category == SearchCategory::Files) {
            // A hit inside an archive names the archive; it is listed once.
            if (record.mimeType == kMessageType || isUnder(path, mailFolder) || !seen.insert(path).second)
                continue;
            item.name = lastComponent(path);
            if (item.name.empty() || isDesktopMetadataName(item.name))
                continue;
            std::error_code error;
            if (!fs::exists(path, error))
                continue;
            item.path = path;
            item.timestamp = formatTime(timeField(record, "fmtime", "mtime"));
        } else {
            if (record.mimeType != kMessageType)
                continue;
            item.mailId = messageId(record.field("msgid"));
            // A message without an id is still named uniquely, by where it is kept.
            if (item.mailId.empty())
                item.mailId = record.field("rcludi");
            item.subject = record.field("title");
            if (item.subject.empty())
                item.subject = record.field("caption");
            item.to = record.field("recipient");
            item.from = record.field("author");
            item.replyTo = record.field("replyto");
            item.folderName = mailFolderName(path, ipath);
            item.textContent = record.text;
            item.received = formatTime(timeField(record, "dmtime", "mtime"));
        }
        item.snippet = joinSnippets(record);
        list.items.push_back(std::move(item));
    }
}

int RecollSearch::RunDesktopQuery(SearchCategory category, const std::string& query, ResultList& list,
                                  std::int32_t cookie)
{
    list.clear();
    list.query = query;
    list.category = category;
    // An empty query would list everything the engine holds; it finds nothing instead.
    if (text::trim(query).empty())
        return kQueryOk;

    AppLog& log = AppLog::instance();
    const std::vector<std::string> arguments =
        queryArguments(configurationFolder(m_settings.profileFolder, cookie), category, query);
    std::optional<std::vector<RecollOutput::Record>> records;
    int status = -1;
    std::string err;
    // A query that meets the indexer committing may find the index changed under it; the
    // engine then fails once and succeeds when asked again.
    for (int attempt = 0; attempt < 2 && !records; ++attempt) {
        ChildProcess recollq;
        const int error = recollq.start(arguments);
        if (error == ENOENT || error == EACCES || error == ENOTDIR) {
            log.write(kLogNormal, "Desktop search: recollq is not installed (%s).", std::strerror(error));
            return kEngineMissing;
        }
        if (error != 0) {
            log.write(kLogNormal, "Desktop search: recollq could not start (%s).", std::strerror(error));
            return kEngineRefused;
        }
        std::string out;
        err.clear();
        status = recollq.run(out, err, m_settings.queryTimeout);
        if (status == 0)
            records = RecollOutput::parse(out);
        // A query that ran out of time is not tried again.
        if (status < 0)
            break;
    }
    if (!records) {
        // The engine's own words say why: a missing configuration or index, most often.
        std::string reason = text::trim(err);
        if (const std::size_t end = reason.rfind('\n'); end != std::string::npos)
            reason = reason.substr(end + 1);
        log.write(kLogNormal, "Desktop search refused (registration %d, status %d): %s", static_cast<int>(cookie),
                  status, reason.c_str());
        return kEngineRefused;
    }
    collect(*records, category, m_settings.mailFolder, list);
    return kQueryOk;
}

bool RecollSearch::startIndexer(std::int32_t cookie)
{
    m_indexer = std::make_unique<DesktopIndexer>(configurationFolder(m_settings.profileFolder, cookie));
    if (m_indexer->start())
        return true;
    m_indexer.reset();
    return false;
}

std::shared_ptr<DesktopSearch> startDesktopSearch(const Profile& profile, ServerParams& params)
{
    RecollSearch::Settings settings;
    settings.profileFolder = fs::path(profile.profilePath).parent_path().string();
    settings.privateFolder = profile.mappingDirMyStorage;
    settings.mailFolder = profile.mailDir;
    auto search = std::make_shared<RecollSearch>(settings);
    if (!profile.useDesktopSearch)
        return search;

    AppLog& log = AppLog::instance();
    std::int32_t cookie = profile.gdsId;
    std::error_code error;
    if (cookie > 0 && fs::is_directory(RecollSearch::configurationFolder(settings.profileFolder, cookie), error)) {
        // The folders may have changed since the last run; the index is kept and follows.
        if (!RecollSearch::writeConfiguration(RecollSearch::configurationFolder(settings.profileFolder, cookie),
                                              settings))
            log.write(kLogNormal, "Desktop search: the configuration of registration %d could not be written.",
                      static_cast<int>(cookie));
    } else {
        const int failure = RecollSearch::RegisterSearchComponent(settings, cookie);
        if (failure != 0) {
            log.write(kLogNormal, "Desktop search registration failed: %s.", std::strerror(failure));
            return search;
        }
        log.write(kLogNormal, "Desktop search registered as %d.", static_cast<int>(cookie));
        // The cookie is kept for later runs; only this key of the file changes.
        Profile stored;
        stored.profilePath = profile.profilePath;
        if (stored.load()) {
            stored.gdsId = cookie;
            if (!stored.save())
                log.write(kLogNormal, "Desktop search: the registration could not be saved in the profile.");
        }
        params.setParam("gglcookie", std::to_string(cookie));
    }
    if (!search->startIndexer(cookie))
        log.write(kLogNormal, "Desktop search runs without an indexer: results follow the last index.");
    return search;
}

}  // namespace velmora
